// The SFTP version 3 client as a sans-I/O state machine: fed the bytes that arrive
// from the server, it produces the bytes to send and completes requests by id, in
// whatever order the server answers. It knows nothing of threads, channels or pipes:
// the SftpSession drives it on a connection's owner thread, tests drive it over pipes
// to OpenSSH's sftp-server, and the fuzz target feeds it hostile packets.
//
// Not thread-safe: one thread (the driver's) makes every call. Callbacks run inside
// feed() or fail() on that thread, and may issue new requests.
// Failure texts are the client's descriptions (the server's status message when it
// sent one), without any engine prefix.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/sftp/sftp_wire.h"
#include "util/result.h"

namespace pelko::sftp {

class Core {
 public:
  using StatusCb = std::function<void(Status)>;
  using HandleCb = std::function<void(Result<std::string>)>;  // the server's handle
  using DataCb = std::function<void(Result<std::string>)>;    // bytes; "" at end of file
  using NamesCb = std::function<void(Result<std::vector<Name>>)>;  // readdir: empty at end
  using AttrsCb = std::function<void(Result<Attrs>)>;

  // Incoming packets larger than this are a protocol error (guards memory).
  static constexpr uint32_t kMaxPacket = 4u << 20;
  // Request sizes used until the server announces its own limits.
  static constexpr uint32_t kDefaultMaxRead = 32768;
  static constexpr uint32_t kDefaultMaxWrite = 32768;

  Core() = default;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Queues INIT (version 3, no extensions). on_ready runs once the server's VERSION
  // arrived and, when it offers limits@openssh.com, its limits were read; or with the
  // failure. REQUIRES: called once, before any request.
  void start(StatusCb on_ready);
  bool ready() const { return ready_; }

  // Bytes from the server, any split. A malformed packet fails the client.
  void feed(std::string_view data);
  // The transport is gone or unusable: every pending request, the start and every later
  // request complete with this text. Idempotent (the first text stays).
  void fail(std::string text);
  bool failed() const { return failed_; }
  const std::string& failure() const { return failure_; }

  // Bytes to send, in order, since the last call. Large write payloads come as their own
  // pieces so they are never copied.
  std::vector<std::string> take_output();
  bool has_output() const { return !out_.empty() || !cur_.empty(); }
  size_t pending() const { return pending_.size(); }

  bool has_fsync() const { return fsync_ext_; }
  uint32_t max_read() const { return max_read_; }
  uint32_t max_write() const { return max_write_; }

  void open(std::string_view path, uint32_t pflags, HandleCb cb);
  void opendir(std::string_view path, HandleCb cb);
  void close(std::string_view handle, StatusCb cb);
  // Reads len bytes at offset; short replies are topped up with further requests, so the
  // result is shorter than len only when the end of the file lies inside the range.
  void read(std::string_view handle, uint64_t offset, uint32_t len, DataCb cb);
  // Writes data at offset (split into max_write pieces when longer); done when all acked.
  void write(std::string_view handle, uint64_t offset, std::string data, StatusCb cb);
  void readdir(std::string_view handle, NamesCb cb);
  void stat(std::string_view path, AttrsCb cb);
  void remove(std::string_view path, StatusCb cb);
  void mkdir(std::string_view path, StatusCb cb);
  void rmdir(std::string_view path, StatusCb cb);
  void rename(std::string_view from, std::string_view to, StatusCb cb);
  void realpath(std::string_view path, NamesCb cb);
  // fsync@openssh.com; fails with "unsupported" when the server did not offer it.
  void fsync(std::string_view handle, StatusCb cb);
  // FSETSTAT with the size alone: the open file is cut (or extended) to `size` bytes.
  void set_size(std::string_view handle, uint64_t size, StatusCb cb);

 private:
  struct Reply {
    bool failed = false;     // the client failed locally: see error; type and body unset
    uint8_t type = 0;        // the server's packet type (any byte the server chose)
    Reader* body = nullptr;  // positioned after the request id
    const std::string* error = nullptr;
  };
  using ReplyFn = std::function<void(const Reply&)>;

  uint32_t begin(uint8_t type, ReplyFn fn);  // starts a packet in cur_, returns its id
  void finish();                             // patches the length of the packet begun last
  void send_simple_path(uint8_t type, std::string_view path, StatusCb cb);
  void read_piece(std::string handle, uint64_t offset, uint32_t want, std::string acc, DataCb cb);
  void on_version(Reader& r);
  void query_limits();
  void become_ready(Status s);
  size_t parse(std::string_view data);
  void packet(std::string_view body);
  void protocol_error(std::string what);

  static Status status_of(const Reply& r);
  static std::string status_text(uint32_t code, std::string_view msg);

  StatusCb on_ready_;
  bool started_ = false, ready_ = false, failed_ = false;
  std::string failure_;
  bool fsync_ext_ = false, limits_ext_ = false;
  uint32_t max_read_ = kDefaultMaxRead, max_write_ = kDefaultMaxWrite;
  uint32_t next_id_ = 1;
  std::unordered_map<uint32_t, ReplyFn> pending_;
  std::string in_;                // partial packet carried between feeds
  std::string cur_;               // packets being assembled
  size_t cur_start_ = 0;          // offset in cur_ of the packet begun last
  std::vector<std::string> out_;  // finished pieces
};

}  // namespace pelko::sftp
