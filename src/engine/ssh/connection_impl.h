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

#include "engine/ssh/connection.h"
#include "util/unique_fd.h"

namespace pelko::ssh {

using Clock = std::chrono::steady_clock;

// One libssh channel with our callbacks installed, and the one place it is torn down
// (callbacks removed, CLOSE sent when asked, freed). Owner thread only; it must be ended
// before its session is freed (free_session ends every channel first).
class ChannelHandle {
 public:
  ChannelHandle() = default;
  ChannelHandle(const ChannelHandle&) = delete;
  ChannelHandle& operator=(const ChannelHandle&) = delete;
  ~ChannelHandle() { end(false); }

  // A new channel on `session` reporting to `cbs` (which must outlive it); false when
  // libssh could not make one. Ends a channel held before.
  bool attach(ssh_session session, ssh_channel_callbacks cbs) {
    end(false);
    ch_ = session ? ssh_channel_new(session) : nullptr;
    if (!ch_) return false;
    cbs_ = cbs;
    ssh_set_channel_callbacks(ch_, cbs_);
    return true;
  }
  ssh_channel get() const { return ch_; }
  explicit operator bool() const { return ch_ != nullptr; }
  // Removes our callbacks, sends CLOSE when close_remote, frees the channel (which also
  // answers a CLOSE from the server). Empty afterwards; does nothing when empty.
  void end(bool close_remote) {
    if (!ch_) return;
    ssh_remove_channel_callbacks(ch_, cbs_);
    if (close_remote) ssh_channel_close(ch_);
    ssh_channel_free(ch_);
    ch_ = nullptr;
    cbs_ = nullptr;
  }

 private:
  ssh_channel ch_ = nullptr;
  ssh_channel_callbacks cbs_ = nullptr;
};

struct Channel {
  enum class State { Opening, Requesting, Open, Closed };
  Connection::Impl* owner = nullptr;
  ChannelId id = 0;
  ChannelSpec spec;
  ChannelCallbacks cb;
  ssh_channel_callbacks_struct cbs{};  // before ch: the handle refers to it until it ends
  ChannelHandle ch;
  State state = State::Opening;
  int request_step = 0;  // shell: 0 = PTY, 1 = shell
  // Shell: the request is sent and the channel reported open; the server's answer is
  // collected by poll_shell_answer. A window change waits for it (libssh would take the
  // window change for a poll of the shell request).
  bool shell_answer_pending = false;
  std::optional<std::pair<uint16_t, uint16_t>> resize_after_answer;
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

  void wake();
  void run();  // the owner loop, after login
  void step_channels();
  void progress_open(Channel& c);
  void poll_shell_answer(Channel& c);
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
