// Internal state of a Connection, shared by connection.cpp (the owner loop, channels,
// timers, keep-alive) and connect.cpp (resolution, TCP, handshake, login). Not for
// other modules.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/ssh/connection.h"

namespace pelko::ssh {

using Clock = std::chrono::steady_clock;

struct Channel {
  enum class State { Opening, Requesting, Open, Closed };
  Connection::Impl* owner = nullptr;
  ChannelId id = 0;
  ChannelSpec spec;
  ChannelCallbacks cb;
  ssh_channel ch = nullptr;
  ssh_channel_callbacks_struct cbs{};
  State state = State::Opening;
  int request_step = 0;  // shell: 0 = PTY, 1 = shell
  std::string out;       // bytes not yet handed to libssh
  size_t out_off = 0;
  bool eof_wanted = false;
  bool eof_sent = false;
  std::function<void()> on_drained;
  // What libssh reported during its callbacks, delivered after the poll returns.
  struct Chunk {
    bool is_stderr;
    std::string bytes;
  };
  // inbox[0, inbox_used) holds what arrived; the chunks past it are empty but keep their
  // buffers. Delivery swaps inbox with `delivering`, so both sets of buffers are reused
  // from poll to poll instead of being allocated and grown for every batch of output.
  std::vector<Chunk> inbox;
  size_t inbox_used = 0;
  std::vector<Chunk> delivering;
  bool got_eof = false;
  bool eof_delivered = false;
  bool got_close = false;
  std::optional<int> exit_status;
  uint64_t received_since_topup = 0;
  std::unique_ptr<char[]> scratch;  // read target for window top-ups (never filled)
  // Given up while the server had not yet confirmed it: the user has had on_close; the
  // channel is closed towards the server as soon as the open completes.
  bool abandoned = false;
  // Fresh channels opened because the server closed an earlier one before answering it.
  int reopened = 0;
};

struct Connection::Impl {
  ConnectOptions opts;
  ssh_session session = nullptr;
  ssh_event event = nullptr;
  int wake_fd = -1;
  // The TCP socket handed to libssh, and its inode, so it can be closed if libssh left it
  // open (a socket's inode is unique while it exists, so a reused number is never closed).
  int sock_fd = -1;
  unsigned long sock_ino = 0;
  void free_session();
  ssh_counter_struct counter{};

  std::thread thread;
  std::atomic<std::thread::id> owner_id{};
  std::weak_ptr<Connection> self;
  std::shared_ptr<Connection> keep;  // held by the owner thread while it runs

  std::mutex mu;
  std::deque<std::function<void()>> posted;
  bool accepting = true;
  std::string end_reason;
  bool exited = false;
  std::condition_variable exited_cv;

  std::atomic<bool> alive{false};
  std::atomic<bool> close_requested{false};

  // Owner thread only.
  std::map<ChannelId, std::unique_ptr<Channel>> channels;
  ChannelId next_channel = 1;
  struct Timer {
    Clock::time_point due;
    std::function<void()> fn;
  };
  std::map<TimerId, Timer> timers;
  std::multimap<Clock::time_point, TimerId> timer_order;
  TimerId next_timer = 1;
  uint64_t keepalive_seen_bytes = 0;
  int keepalive_missed = 0;
  bool dirty = false;
  bool shut_down = false;
  std::function<void(const std::string&)> on_end;

  ~Impl();
  void wake();
  void run();  // the owner loop, after login
  void step_channels();
  void progress_open(Channel& c);
  bool attach(Channel& c);  // a new libssh channel with our callbacks; false when none
  bool reopen(Channel& c);
  void flush_writes(Channel& c);
  void deliver(Channel& c);
  void top_up_window(Channel& c);
  void finish_channel(Channel& c, std::optional<std::string> open_error);
  void run_timers();
  int next_timeout_ms();
  void keepalive_tick();
  void shutdown(const std::string& reason);
};

}  // namespace pelko::ssh
