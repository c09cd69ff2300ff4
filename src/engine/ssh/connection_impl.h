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
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/ssh/channel_state.h"
#include "engine/ssh/connection.h"
#include "util/unique_fd.h"

namespace pelko::ssh {

using Clock = std::chrono::steady_clock;

struct Connection::Impl {
  ConnectOptions opts;
  ssh_session session = nullptr;
  ssh_event event = nullptr;
  unique_fd wake_fd;
  // The TCP socket handed to libssh, and its inode, so it can be closed if libssh left it
  // open (a socket's inode is unique while it exists, so a reused number is never closed).
  int sock_fd = -1;
  unsigned long sock_ino = 0;
  // Ends every channel, disconnects (once) and frees the session; closes the socket if
  // libssh left it open.
  void free_session();
  // Sends the disconnect message once, however often it is asked.
  void disconnect();
  bool disconnected = false;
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

  // Owner thread only. The channel steps are in channel_state.cpp.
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
  int keepalive_missed = 0;  // probes sent since the server last sent anything
  std::atomic<int> keepalive_probes{0};
  bool dirty = false;
  bool shut_down = false;
  std::function<void(const std::string&)> on_end;

  void wake();
  void run();  // the owner loop, after login
  void step_channels();
  void progress_open(Channel& c);
  void poll_shell_answer(Channel& c);
  bool attach(Channel& c);  // a new libssh channel with our callbacks; false when none
  bool reopen(Channel& c);
  void flush_writes(Channel& c);
  void deliver(Channel& c);
  void take_held(Channel& c);
  void top_up_window(Channel& c);
  void finish_channel(Channel& c, std::optional<std::string> open_error);
  void run_timers();
  int next_timeout_ms();
  void keepalive_tick();
  void shutdown(const std::string& reason);
};

}  // namespace pelko::ssh
