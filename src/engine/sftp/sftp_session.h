// An SFTP session: the client core (sftp_core.h) driven on the owner thread of a byte
// channel (a libssh "sftp" subsystem channel in the program, a pipe pair to OpenSSH's
// sftp-server in tests), with blocking/future-returning calls for other threads.
//
// Calls from other threads are queued under a short lock; the first call of a batch
// posts one drain task to the owner thread, which encodes every queued request and
// hands the bytes to the channel in one go. Replies are decoded on the owner thread,
// which completes the futures. No lock is held across channel work.
// The session ends (every pending and later request fails) when its channel closes;
// closed() then tells the owner of the session to open a new one.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/sftp/sftp_core.h"
#include "util/result.h"

namespace pelko::sftp {

// Failure texts of opening a session (shown behind "SSH 错误: ").
inline constexpr char kOpenChannelFailed[] = "打开 SFTP 通道失败: {}";
inline constexpr char kSubsystemFailed[] = "请求 SFTP 子系统失败: {}";
inline constexpr char kHandshakeFailed[] = "SFTP 协商失败: {}";
inline constexpr char kNoAnswer[] = "SFTP 子系统无响应（服务端可能未启用 sftp）";
// Reason given to pending requests when the channel ends under them.
inline constexpr char kChannelClosed[] = "SFTP 通道已关闭";

// The byte channel under a session, driven by one owner thread.
class Port {
 public:
  virtual ~Port() = default;
  // Any thread: runs fn on the owner thread; false once the owner thread has ended.
  virtual bool post(std::function<void()> fn) = 0;
  virtual bool on_owner_thread() const = 0;
  // Owner thread only.
  virtual void write(std::string bytes) = 0;
  virtual void close() = 0;  // towards the server; the port reports on_closed afterwards
};

inline constexpr size_t kMaxListEntries = 200000;
inline constexpr size_t kMaxListBytes = size_t(64) << 20;
inline constexpr const char* kListTooLongText = "目录条目过多（超过 200000 个或 64 MiB），已停止读取";

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Op = std::function<void(Core* core, const std::string& error)>;  // core null: failed

  static std::shared_ptr<Session> create();
  // Closes the channel towards the server when it is still open.
  ~Session();
  // REQUIRES: called once, before start(); the port reports to this session through
  // on_data / on_closed (holding it weakly).
  void attach(std::shared_ptr<Port> port);

  // Owner thread: the channel is ready for bytes; sends INIT (version exchange).
  void start_on_owner();
  // Owner thread: bytes from the server / the channel has ended (reason for pending calls).
  void on_data(std::string_view bytes);
  void on_closed(std::string reason);
  // Owner thread: the server refused the channel or the subsystem; text is the whole
  // failure text of the opening (refused_text() gives it to the opener).
  void on_open_refused(std::string text);
  std::optional<std::string> refused_text();

  // Any thread except the owner's: the outcome of the version exchange (or of the channel
  // ending first), or nullopt when the deadline passed first (the channel is then closed).
  std::optional<Status> wait_ready(std::chrono::steady_clock::time_point deadline);

  bool closed() const { return closed_.load(); }
  bool has_fsync() const { return has_fsync_.load(); }
  // Closes the channel towards the server (any thread); pending calls fail.
  void shutdown();

  // Queues op for the owner thread (any thread). op runs with the core, or with a null
  // core and the failure text when the owner thread is gone.
  void submit(Op op);

  // Future-returning requests; failure texts are the client's descriptions.
  std::future<Result<std::string>> open(std::string path, uint32_t pflags);
  std::future<Status> close_handle(std::string handle);
  // The whole folder. A listing is bounded (kMaxListEntries names, kMaxListBytes of name
  // text) so a server that never ends it cannot exhaust memory: past either it fails with
  // kListTooLongText and the folder handle is closed. progress, when given, is raised by
  // one for every answer the server sends to the listing (so a waiter can tell a long
  // folder from a stalled one).
  std::future<Result<std::vector<Name>>> list_dir(std::string path,
                                                   std::shared_ptr<std::atomic<uint64_t>> progress = nullptr);
  std::future<Result<Attrs>> stat(std::string path);
  std::future<Status> remove(std::string path);
  std::future<Status> mkdir(std::string path);
  std::future<Status> rmdir(std::string path);
  std::future<Status> rename(std::string from, std::string to);
  std::future<Result<std::vector<Name>>> realpath(std::string path);

 private:
  Session() = default;
  void drain();
  void flush();

  std::shared_ptr<Port> port_;
  Core core_;  // owner thread only
  std::mutex mu_;
  std::vector<Op> queue_;
  bool drain_posted_ = false;
  std::atomic<bool> closed_{false};
  std::atomic<bool> has_fsync_{false};
  void set_ready(Status s);  // owner thread; first outcome wins
  bool ready_set_ = false;   // owner thread only
  std::mutex refused_mu_;
  std::optional<std::string> refused_;
  std::promise<Status> ready_promise_;
  std::shared_future<Status> ready_;
};

}  // namespace pelko::sftp
