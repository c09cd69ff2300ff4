// Connection: one SSH connection and the owner thread that alone makes libssh calls for it.
//
// The owner thread runs a non-blocking poll loop over the socket and an eventfd. Other
// threads hand it work with post(); everything marked "owner thread only" must be called
// from inside posted work or from a callback (REQUIRES(owner_role_), checked by clang's
// thread-safety analysis; such code calls assert_owner_thread() first). Callbacks of
// channels and timers always run on the owner thread, outside any libssh call, so they
// may call the owner-thread members freely.
//
// Connection::open() connects, checks the host key and logs in; it blocks its caller and
// must not be called on an owner thread. The connection lives until close() is called, the
// server goes away or keep-alive gives up; after that alive() is false, post() refuses
// work, and every open channel has had on_close.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/known_hosts_access.h"
#include "engine/open_request.h"
#include "util/result.h"
#include "util/thread_annotations.h"

namespace pelko::ssh {

struct ChannelSpec {
  enum class Kind { Exec, Subsystem, Shell } kind;
  std::string what;    // the command line (Exec) or subsystem name (Subsystem, e.g. "sftp")
  uint32_t window = 0; // receive window to keep open for this channel; 0 = library default
  // Shell only: a PTY "xterm-256color" of this size (0 is sent as 1) and a login shell.
  uint16_t cols = 0;
  uint16_t rows = 0;
  // Shell only: environment variables asked for before the PTY ("env" requests). Their
  // answers only pace the next request: a server that refuses one changes nothing.
  std::vector<std::pair<std::string, std::string>> env{};
};

// end_reason() of a connection dropped because the server stopped answering keep-alives.
inline constexpr const char* kKeepaliveTimeout = "Timeout: the server stopped answering keep-alive requests";

struct ChannelCallbacks {  // all called on the owner thread, never after on_close
  // The server confirmed the channel itself (before the exec/subsystem request); optional.
  // Tells an open failure (no on_channel_opened before on_open's error) from a refused request.
  std::function<void()> on_channel_opened;
  // Exec/subsystem/shell accepted, or the failure text (the channel is then closed and
  // on_close follows). The text is the SSH library's description; for Shell channels it is
  // the whole message ("打开会话通道失败: …", "请求 PTY 失败: …", "启动 shell 失败: …").
  std::function<void(pelko::Status)> on_open;
  // Shell only. The shell request is not waited for: on_open reports the channel open once
  // the request is sent, and a refusal that comes later arrives here ("启动 shell 失败: …").
  // The channel and the connection stay open (a server may offer SFTP and no shell).
  std::function<void(std::string text)> on_refused;
  std::function<void(std::string_view data, bool is_stderr)> on_data;
  std::function<void()> on_eof;
  // The channel is fully closed (by either side, by channel_close or because the
  // connection ended).
  std::function<void(std::optional<int> exit_status)> on_close;
};

using ChannelId = uint64_t;
using TimerId = uint64_t;

struct ConnectOptions {
  std::string host;  // as the user typed it; also the known-hosts key's host
  uint16_t port = 22;
  std::string user;
  engine::AuthRequest auth;
  engine::KnownHostsAccess known_hosts;
  std::chrono::milliseconds connect_limit{15000};  // TCP connect + identification + key exchange
  std::chrono::milliseconds keepalive_interval{45000};
  // Keep-alive: one probe per interval; anything from the server answers the probes before
  // it. When keepalive_max probes in a row went unanswered, the next expiry ends the
  // connection (kKeepaliveTimeout) instead of probing again.
  int keepalive_max = 3;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  struct Opened {
    std::shared_ptr<Connection> connection;
    std::string fingerprint;  // "SHA256:..." of the server key
    bool newly_stored = false;
  };
  // Resolves, connects (every resolved address in turn, all within connect_limit), checks
  // the host key against the known hosts and logs in. The error is the display text of an
  // EngineError ("连接失败: ..." or "SSH 错误: ...").
  static Result<Opened> open(ConnectOptions options);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Any thread. Runs fn on the owner thread; false once the connection has ended (fn is
  // then dropped unrun).
  bool post(std::function<void()> fn);
  // Any thread. Like post(), for what a user waits on (a shell's keystrokes and output
  // acknowledgements): runs before work handed in with post(), as soon as the loop's
  // current poll ends, and the shell's channel is flushed right after it, ahead of bulk
  // transfers on the same connection. Urgent work runs in the order it was posted.
  bool post_urgent(std::function<void()> fn);
  bool on_owner_thread() const;
  // The owner thread as a capability for the thread-safety check: the owner-thread-only
  // members below REQUIRE it, and code running there (posted work, callbacks, timers)
  // claims it by calling assert_owner_thread() first (checked in debug builds).
  void assert_owner_thread() const ASSERT_CAPABILITY(owner_role_);
  // Any thread. Ends the connection: open channels are closed (each gets on_close), the
  // session is disconnected and the owner thread exits. Does not wait.
  void close();
  // Any thread. Blocks until the owner thread has exited (not on the owner thread).
  void wait_closed();

  // Owner thread only:
  ChannelId open_channel(ChannelSpec spec, ChannelCallbacks cb) REQUIRES(owner_role_);
  void channel_write(ChannelId id, std::string bytes) REQUIRES(owner_role_);  // queued, never blocks
  // Bytes handed to channel_write that libssh has not taken yet (0 for unknown ids).
  size_t channel_pending(ChannelId id) const REQUIRES(owner_role_);
  // Called whenever the channel's pending bytes drop to zero (owner thread).
  void set_on_drained(ChannelId id, std::function<void()> fn) REQUIRES(owner_role_);
  void channel_send_eof(ChannelId id) REQUIRES(owner_role_);
  // Closes towards the server; on_close follows.
  void channel_close(ChannelId id) REQUIRES(owner_role_);
  // Sends a window-change request for a shell channel (0 is sent as 1). Ignored when closed.
  void channel_resize(ChannelId id, uint16_t cols, uint16_t rows) REQUIRES(owner_role_);
  bool channel_open(ChannelId id) const REQUIRES(owner_role_);  // opened and not closed
  // Stops (true) or resumes (false) taking the channel's incoming data. While stopped the
  // data stays with libssh and the receive window is not renewed, so the server sends at
  // most one window more and then waits; other channels are unaffected. What was held is
  // delivered, in order, on resuming, and also when the server ends the channel (before
  // on_eof/on_close). Unknown ids are ignored.
  void channel_pause_reading(ChannelId id, bool paused) REQUIRES(owner_role_);
  TimerId add_timer(std::chrono::milliseconds after, std::function<void()> fn) REQUIRES(owner_role_);
  void cancel_timer(TimerId id) REQUIRES(owner_role_);
  // Called once when the connection ends, after every channel's on_close (owner thread).
  void set_on_end(std::function<void(const std::string& reason)> fn) REQUIRES(owner_role_);

  // Any thread.
  bool alive() const;
  // The shortest time the server took to confirm a channel this connection opened: the
  // link's round trip with next to no work at either end (no process started, no disk
  // touched). Zero until a channel has been confirmed.
  std::chrono::microseconds round_trip() const;
  // Keep-alive probes sent so far (diagnostics and tests).
  int keepalive_probes() const;
  // Why the connection ended (library error text, or kKeepaliveTimeout), empty while alive
  // or after close().
  std::string end_reason() const;

  struct Impl;

 private:
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  ThreadRole owner_role_;
};

}  // namespace pelko::ssh
