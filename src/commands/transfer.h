// The copy loops of the file transfers (single-file upload and download, folder upload).
//
// Both loops keep many 64 KiB requests in flight through RemoteFile, check the cancel
// flag before every chunk and while waiting for the server, and report progress through a ProgressClock at most every
// 120 ms. They run on the calling (worker) thread and block until the copy has ended and
// every request in flight has been answered. Internal to src/commands.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "engine/remote.h"
#include "engine/session/session_manager.h"
#include "util/event_sink.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace pelko::commands {

inline constexpr uint32_t kChunk = 65536;
// Requests kept in flight per transfer at most (OpenSSH's client keeps 64 as well), and
// at least while the link's round trip is short (see pipeline_depth.h): on 127.0.0.1
// sixteen reads keep the server busy through a moment's scheduling delay on either side.
// A copy starts with the least in flight and grows from the rates it measures (within two
// or three round trips on a long link). Starting with the most put several megabytes ahead
// of the keystrokes on the same connection before anything was measured: a server just
// starting its SFTP process (a session's first transfer) took seconds to work through
// them, and every echo waited behind them.
inline constexpr size_t kInFlight = 64;
inline constexpr size_t kMinInFlight = 16;
// Writes are held to half a megabyte on a short link. Whatever the server's SFTP process
// has not taken yet waits in sshd's buffer for the channel, and sshd grows that buffer a
// packet at a time, copying all of it at every step: a session's first upload with a
// megabyte out kept sshd copying for a tenth of a second while the server's new SFTP
// process warmed up, and every keystroke of the shell waited behind those packets. Half
// a megabyte costs a quarter of that and keeps 127.0.0.1 as fast.
inline constexpr size_t kMinWritesInFlight = 8;
inline constexpr auto kReportInterval = std::chrono::milliseconds(120);

// "sftp_progress" events of one transfer, at most one per interval plus the final one.
class ProgressClock {
 public:
  // Where the interval is measured; tests pass a clock they move by hand.
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  ProgressClock(EventSink& events, std::string task, std::string name, std::string_view dir, uint64_t total,
                Now now = std::chrono::steady_clock::now);
  // Sends {done,total} when the interval has passed since the last report (or the start).
  void tick(uint64_t done);
  // The last event: total is raised to done when it fell short.
  void finish(uint64_t done);

 private:
  void send(uint64_t done, uint64_t total);
  EventSink& events_;
  std::string task_, name_, dir_;
  uint64_t total_;
  Now now_;
  std::chrono::steady_clock::time_point last_;
};

// Keeps a transfer id registered in the manager while it lives (the copy), so that
// sftp_cancel can reach it; removes it on every path.
class TransferRegistration {
 public:
  TransferRegistration(session::SessionManager& m, std::string task)
      : m_(m), task_(std::move(task)), flag_(m.register_task(task_)) {}
  ~TransferRegistration() { m_.remove_task(task_); }
  TransferRegistration(const TransferRegistration&) = delete;
  TransferRegistration& operator=(const TransferRegistration&) = delete;
  const std::atomic<bool>& flag() const { return *flag_; }

 private:
  session::SessionManager& m_;
  std::string task_;
  session::CancelFlag flag_;
};

// The cause texts a loop fills into its caller's templates.
struct CopyTexts {
  std::function<std::string(const std::string& cause)> read_failed;
  std::function<std::string(const std::string& cause)> write_failed;
};

// A second SFTP session ("lane") of the same connection writing into the same file: its
// remote file system and the file opened on it for writing (RemoteFs::open_write) once the
// first lane has created it.
struct UploadLane {
  std::shared_ptr<engine::RemoteFs> fs;
  std::unique_ptr<engine::RemoteFile> file;
};

// When one file's upload is carried by a second lane too. Each session's server grants a
// channel a window of its own (OpenSSH's sshd: 2 MiB), and window ÷ round trip caps what
// one channel moves; on a long link two lanes carry twice that. On a short link one lane
// is as fast, so it is left alone.
struct StripePolicy {
  uint64_t min_size = 16ull << 20;  // smaller files are not worth a second session
  // The link counts as long when the fastest of the first `probe_answers` writes took at
  // least this long to be acknowledged. With probe_answers 0 the second lane is opened and
  // waited for before the first write, whatever the link (tests use it).
  // Thirty-two answers reach past the server's start: on a loaded machine the first few
  // writes, and even the channel's confirmation, took longer than the bound on 127.0.0.1,
  // and four of them took the link for a long one (a second SFTP process, and a second
  // backlog ahead of the keystrokes). On a long link they cost a few round trips.
  std::chrono::microseconds min_round_trip{8000};
  size_t probe_answers = 32;
};

// How an upload may bring in a second lane. open_second starts opening it (the upload goes
// on meanwhile) and is called at most once; its future holds nothing when the server
// refused the lane, which is then simply left out.
// The first writes' answers also carry the server's start (an SFTP process just started,
// a new file; on a loaded machine tens of milliseconds even on 127.0.0.1), so the link's
// own round trip, when known (ssh::Connection::round_trip), has the last word: below
// min_round_trip the link is short however slowly those answers came.
struct Striping {
  StripePolicy policy;
  uint64_t total = 0;  // size of the local file
  std::function<std::future<std::optional<UploadLane>>()> open_second;
  std::chrono::microseconds link_round_trip{0};  // zero: unknown
};

// Uploads the open local file `fd` from its start to its end into `dst`, then flushes and
// closes `dst`, waiting for the server's answer to CLOSE. on_progress gets the bytes
// acknowledged so far from the start of the file (no gap before them). Fails with
// "已取消" or a CopyTexts text; `dst` keeps what was written and is closed on every path,
// except after a cancel that left requests unanswered (a stalled server): then the
// caller's release of `dst` sends CLOSE.
// A cancel ends the wait for the server within about half a second.
// `unanswered`, when given, is set when requests on `dst` were left unanswered (then give
// up the session's channel: RemoteFs::reopen_channel).
//
// With `striping`, a second lane may join: both lanes take the next chunk from one shared
// offset, each with its own requests in flight, so the file still fills front to back.
// Success waits for every write of both lanes, then flushes and closes both files. After
// a failure or cancel, a file that holds acknowledged data beyond the first missing chunk
// is cut back to the part without a gap (when a lane stalled, its unanswered writes may
// still land later: a server that never answers cannot be ordered about).
Status upload_file(int fd, engine::RemoteFile& dst, const std::atomic<bool>& cancel, const CopyTexts& texts,
                   const std::function<void(uint64_t done)>& on_progress, bool* unanswered = nullptr,
                   const Striping* striping = nullptr);

// Downloads `src` from its start into the open local file `fd` (written sequentially).
// on_progress gets the bytes written so far. Fails with "已取消" or a CopyTexts text; the
// local file keeps what was written. Does not close `fd` or `src`; after a failure, reads
// may still be unanswered, so release `src` rather than close it.
// A cancel ends the wait for the server within about half a second.
Status download_file(engine::RemoteFile& src, int fd, const std::atomic<bool>& cancel, const CopyTexts& texts,
                     const std::function<void(uint64_t done)>& on_progress, bool* unanswered = nullptr);

// Opens a local file for a copy: the open itself does not wait (a FIFO found at the path
// cannot hang it), then the descriptor is put back into blocking mode for the copy loop.
// O_CLOEXEC is always added. On failure get() < 0 and errno tells why.
unique_fd open_local_file(const std::string& path, int flags, mode_t mode = 0);

// "No such file or directory (os error 2)" for an errno value.
std::string os_error_text(int err);

// The text after the last "/" of a remote path (all of it without "/"; empty after a final "/").
std::string remote_name(std::string_view remote);

}  // namespace pelko::commands
