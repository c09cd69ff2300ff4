// Remote operations of a live SSH session: helper commands over exec channels
// (RemoteExec), the session's remote file system over its one SFTP session (RemoteFs)
// and open remote files with many requests in flight (RemoteFile).
//
// The session's SessionHandle holds one RemoteExec (ssh::make_remote_exec) and one
// RemoteFs (sftp::make_remote_fs); the command layer reaches them through the SessionManager.
// Every blocking call here may be made from any thread EXCEPT the connection's owner
// thread (it posts work to that thread and waits for the answer). Failure texts are
// the engine's display texts, kind prefix included ("SSH 错误: ...", "内部错误: ..."),
// ready to be answered to the page unchanged — except RemoteFile's, which are the SFTP
// client's bare descriptions (the transfer loops put "读取失败: " / "写入失败: " around them).
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace pelko::engine {

// One remote file or folder as the page sees it.
struct RemoteEntry {
  std::string name;                  // listing: the server's name; stat: text after the last "/"
  std::string path;                  // listing: folder joined with name; stat: the path as given
  bool is_dir = false;               // type bits == 040000
  bool is_symlink = false;           // type bits == 120000
  uint64_t size = 0;                 // 0 when the server sent none
  int64_t mtime = 0;                 // seconds since the epoch; 0 when the server sent none
  std::optional<std::string> perms;  // "rwxr-xr-x"; in listings empty when the mode bits are 0 / absent
};

// Compact JSON: {"name","path","isDir","isSymlink","size","mtime","perms"} in that order.
std::string remote_entry_to_json(const RemoteEntry& e);
// Compact JSON array of entries in the given order; "[]" when empty.
std::string remote_entries_to_json(const std::vector<RemoteEntry>& entries);

// Sorts a listing in place, stably: folders first, then by the full Unicode lower-case
// form of the name compared as UTF-8 bytes.
void sort_remote_entries(std::vector<RemoteEntry>& entries);

// "rwxr-xr-x" from the low nine permission bits (set-id and sticky bits not shown).
std::string perms_text(uint32_t mode);

// Runs one helper command on the session's server over its own exec channel.
class RemoteExec {
 public:
  virtual ~RemoteExec() = default;
  // Output (stdout and stderr interleaved as they came, stdout cut after the chunk that
  // crosses 256 KiB, stderr kept only while under 64 KiB; invalid UTF-8 replaced by
  // U+FFFD) once the command's output ends. The limit covers opening the channel too;
  // on expiry: "内部错误: 远端命令超时（N ms）" and the channel is closed towards the server.
  // Failures: "SSH 错误: 打开 exec 通道失败: ..." / "SSH 错误: 远端命令执行失败: ...".
  virtual Result<std::string> exec(const std::string& command, std::chrono::nanoseconds limit) = 0;
};

// An open remote file. Reads and writes address the file by offset, so one caller can
// keep many requests in flight: issue read_async/write_async calls back to back (each is
// queued without blocking; queued requests are handed to the owner thread in batches),
// then wait on the futures. Requests are sent in the order they were issued.
// Owned by one caller; it may be used from several threads, though transfers use one.
// The file does not hold the session's SFTP slot lock.
class RemoteFile {
 public:
  // Destroying a file that was not closed sends CLOSE for its handle without waiting.
  virtual ~RemoteFile() = default;

  // Reads up to len bytes at offset. Short replies from the server are topped up
  // internally, so the result holds exactly len bytes unless the end of the file lies
  // inside the range; the empty text means the offset is at or past the end.
  // REQUIRES: 0 < len <= 1 MiB (larger requests are split to the server's limit).
  virtual std::future<Result<std::string>> read_async(uint64_t offset, uint32_t len) = 0;

  // Writes data at offset; the future is ready once the server acknowledged it.
  virtual std::future<Status> write_async(uint64_t offset, std::string data) = 0;

  // Waits until every write issued so far is acknowledged, then, when the server offers
  // fsync@openssh.com, until an fsync of the file is answered. A write of this file that
  // failed earlier makes flush fail with that write's text.
  virtual Status flush() = 0;

  // Waits for every request of this file still in flight, sends CLOSE and waits for the
  // server's answer. A failed earlier write or a refused CLOSE is a failure.
  // Calling it twice returns the first outcome.
  virtual Status close() = 0;

  // flush() then close(), the first failure winning. A file may send the fsync and the
  // CLOSE behind its writes at once, without waiting for each answer in turn (a server
  // handles the requests of one handle in order), so a small file costs one round trip
  // here instead of three.
  virtual Status finish() {
    Status f = flush();
    Status c = close();
    return f ? c : f;
  }

  // Cuts the file to `size` bytes (SFTP FSETSTAT), behind the requests already sent; the
  // future is ready once the server answered. For a caller that wants no gap left in a
  // file whose writes stopped half-way.
  virtual std::future<Status> truncate_async(uint64_t size) = 0;

  // finish() for a caller whose writes are all answered, as a future it can stop waiting
  // for (a cancelled transfer on a server that never answers): the fsync and the CLOSE go
  // out at once; the file counts as closed either way.
  virtual std::future<Status> finish_async() {
    std::promise<Status> p;
    p.set_value(finish());
    return p.get_future();
  }
};

// The eight remote-file operations of a session. Operations of one session run one at
// a time; the first one opens the session's SFTP channel (up to 12 s), later ones reuse
// it; a failed opening is replayed for 60 s; a channel that has closed is reopened on
// next use. Paths are used exactly as given (no normalisation, no "~" expansion).
class RemoteFs {
 public:
  virtual ~RemoteFs() = default;
  virtual Result<std::vector<RemoteEntry>> list(const std::string& path) = 0;  // "读取目录失败: {}"
  virtual Result<RemoteEntry> stat(const std::string& path) = 0;               // "读取属性失败: {}"
  virtual Status mkdir(const std::string& path) = 0;                           // "创建目录失败: {}"
  virtual Status remove(const std::string& path, bool is_dir) = 0;             // "删除目录失败: {}" / "删除文件失败: {}"
  virtual Status rename(const std::string& from, const std::string& to) = 0;   // "重命名失败: {}"
  virtual Result<std::unique_ptr<RemoteFile>> open_read(const std::string& path) = 0;  // "打开远端文件失败: {}"
  virtual Result<std::unique_ptr<RemoteFile>> create(const std::string& path) = 0;     // "创建远端文件失败: {}"
  // Opens an existing file for writing, keeping its content (no create, no truncate): a
  // second writer of a file that create() made.
  virtual Result<std::unique_ptr<RemoteFile>> open_write(const std::string& path) = 0;  // "打开远端文件失败: {}"
  virtual Result<std::string> home() = 0;                                      // "解析登录目录失败: {}"
  // Gives up the SFTP channel in use without waiting: the next operation opens a fresh
  // one, and files open on the old one keep it until they are released. For a caller
  // that left requests unanswered on it (a transfer cancelled on a stalled server).
  virtual void reopen_channel() = 0;
};

}  // namespace pelko::engine
