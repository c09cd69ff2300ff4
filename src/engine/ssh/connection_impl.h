// Internal state of a Connection, shared by connection.cpp (the owner loop, channels,
// timers, keep-alive) and connect.cpp (resolution, TCP, handshake, login). Not for
// other modules.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <atomic>
#include <cassert>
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
#include "util/thread_annotations.h"
#include "util/unique_fd.h"

namespace pelko::ssh {

using Clock = std::chrono::steady_clock;

// How long our own close waits for the server to close the connection after the goodbye.
inline constexpr std::chrono::milliseconds kCloseLinger{1000};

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
  void free_session() REQUIRES(owner);
  // Sends the disconnect message once, however often it is asked. With `linger` (a close
  // we asked for on a live connection) the socket is then read until the server closes it,
  // for at most kCloseLinger: closed at once, it would answer the output still on its way
  // with a reset, and the server would end on a broken pipe before it read the goodbye.
  void disconnect(bool linger = false);
  bool disconnected = false;
  ssh_counter_struct counter{};

  std::thread thread;
  std::atomic<std::thread::id> owner_id{};
  // The owner thread as a capability: what only it may touch is GUARDED_BY(owner), its
  // steps REQUIRE it, and code running there (the loop, posted work, callbacks, timers)
  // claims it with assert_owner().
  ThreadRole owner;
  void assert_owner() const ASSERT_CAPABILITY(owner) { assert(owner_id.load() == std::this_thread::get_id()); }
  std::weak_ptr<Connection> self;
  std::shared_ptr<Connection> keep;  // held by the owner thread while it runs

  std::mutex mu;
  std::deque<std::function<void()>> posted;
  std::deque<std::function<void()>> urgent;  // see Connection::post_urgent
  std::atomic<bool> urgent_waiting{false};   // urgent is not empty; read without the lock
  bool accepting = true;
  std::string end_reason;
  bool exited = false;
  std::condition_variable exited_cv;

  std::atomic<bool> alive{false};
  std::atomic<bool> close_requested{false};

  // Owner thread only. The channel steps are in channel_state.cpp.
  std::map<ChannelId, std::unique_ptr<Channel>> channels GUARDED_BY(owner);
  ChannelId next_channel GUARDED_BY(owner) = 1;
  struct Timer {
    Clock::time_point due;
    std::function<void()> fn;
  };
  std::map<TimerId, Timer> timers GUARDED_BY(owner);
  std::multimap<Clock::time_point, TimerId> timer_order GUARDED_BY(owner);
  TimerId next_timer GUARDED_BY(owner) = 1;
  uint64_t keepalive_seen_bytes GUARDED_BY(owner) = 0;
  int keepalive_missed GUARDED_BY(owner) = 0;  // probes sent since the server last sent anything
  std::atomic<int> keepalive_probes{0};       // any thread
  std::atomic<int64_t> round_trip_us{0};      // any thread; see Connection::round_trip
  void confirmed_in(Clock::duration took);    // owner thread: a channel open was confirmed
  bool dirty GUARDED_BY(owner) = false;
  bool shut_down GUARDED_BY(owner) = false;
  std::function<void(const std::string&)> on_end GUARDED_BY(owner);

  void wake();  // any thread
  void run();   // the owner loop, after login (on the owner thread)
  // Delivers input, flushes output and tops up windows of every channel, shells first;
  // with shells_only, of the shells alone.
  void step_channels(bool shells_only = false) REQUIRES(owner);
  // Runs the urgent work posted so far, then flushes the shells it wrote to. True when
  // there was any.
  bool run_urgent() REQUIRES(owner);
  void progress_open(Channel& c) REQUIRES(owner);
  void poll_shell_answer(Channel& c) REQUIRES(owner);
  bool attach(Channel& c) REQUIRES(owner);  // a new libssh channel with our callbacks; false when none
  bool reopen(Channel& c) REQUIRES(owner);
  void flush_writes(Channel& c) REQUIRES(owner);
  void deliver(Channel& c) REQUIRES(owner);
  void take_held(Channel& c) REQUIRES(owner);
  void top_up_window(Channel& c) REQUIRES(owner);
  void finish_channel(Channel& c, std::optional<std::string> open_error) REQUIRES(owner);
  void run_timers() REQUIRES(owner);
  int next_timeout_ms() REQUIRES(owner);
  void keepalive_tick() REQUIRES(owner);
  void shutdown(const std::string& reason) REQUIRES(owner);
};

}  // namespace pelko::ssh
