// StripedUpload: the copy loop of one file's upload. It keeps many 64 KiB writes in flight
// through RemoteFile, checks the cancel flag before every chunk and while waiting for the
// server, and, for a large file on a long link, brings in a second SFTP session of the
// same connection writing into the same file.
//
// Runs on the calling (worker) thread and blocks until the copy has ended and every
// request in flight has been answered (or, after a cancel, given up on). Used by the
// single-file and folder uploads of this module, and by tests and benchmarks that drive
// the loop against a file of their own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "engine/remote.h"
#include "engine/transfer/copy_limits.h"
#include "engine/transfer/stripe_policy.h"
#include "util/result.h"

namespace pelko::xfer {

// A second writer of an upload: a fresh SFTP session of the same connection, and the file
// opened on it for writing (RemoteFs::open_write) once the first writer has created it.
struct ExtraWriter {
  std::shared_ptr<engine::RemoteFs> fs;
  std::unique_ptr<engine::RemoteFile> file;
};

// What a future of an opening writer (Striping::open_second, open_extra_sessions) holds
// once ready; nothing when the opening job could not complete (its runner dropped it while
// shutting down), so the session is left out as a refused one is. Waits for it.
std::optional<ExtraWriter> opened_writer(std::future<std::optional<ExtraWriter>>& opening);

// How an upload may bring in a second writer. open_second starts opening it (the upload
// goes on meanwhile) and is called at most once; its future holds nothing when the server
// refused the session, which is then simply left out.
// The first writes' answers also carry the server's start (an SFTP process just started,
// a new file; on a loaded machine tens of milliseconds even on 127.0.0.1), so the link's
// own round trip, when known (SessionLink::round_trip), has the last word: below
// min_round_trip the link is short however slowly those answers came.
struct Striping {
  StripePolicy policy;
  uint64_t total = 0;  // size of the local file
  std::function<std::future<std::optional<ExtraWriter>>()> open_second;
  std::chrono::microseconds link_round_trip{0};  // zero: unknown
};

class StripedUpload {
 public:
  // Uploads the open local file `fd` from its start to its end into `dst`. on_progress
  // gets the bytes acknowledged so far from the start of the file (no gap before them).
  // Without `striping` (or with one that never opens a second writer) `dst` carries it all.
  // Every reference must outlive run().
  StripedUpload(int fd, engine::RemoteFile& dst, const std::atomic<bool>& cancel, const CopyTexts& texts,
                std::function<void(uint64_t done)> on_progress, const Striping* striping = nullptr);
  ~StripedUpload();
  StripedUpload(const StripedUpload&) = delete;
  StripedUpload& operator=(const StripedUpload&) = delete;

  // Copies, then flushes and closes `dst`, waiting for the server's answer to CLOSE.
  // Fails with "已取消" or a CopyTexts text (a failure seen once the cancel flag is set
  // answers "已取消": failure_seen); `dst` keeps what was written and is closed on
  // every path, except after a cancel that left requests unanswered (a stalled server):
  // then the caller's release of `dst` sends CLOSE. A cancel ends the wait for the server
  // within about half a second.
  // With a second writer, both take the next chunk from one shared offset, each with its
  // own requests in flight, so the file still fills front to back. Success waits for every
  // write of both, then flushes and closes both files. After a failure or cancel, a file
  // that holds acknowledged data beyond the first missing chunk is cut back to the part
  // without a gap (when a writer stalled, its unanswered writes may still land later: a
  // server that never answers cannot be ordered about). A second writer that stalled gives
  // up its own channel here. REQUIRES: called once.
  Status run();

  // After run(): requests on `dst` were left unanswered, so the caller gives up the
  // session's channel (RemoteFs::reopen_channel).
  bool left_unanswered() const;

 private:
  class Loop;
  std::unique_ptr<Loop> loop_;
};

// StripedUpload(...).run() in one call; `unanswered`, when given, gets left_unanswered().
Status upload_file(int fd, engine::RemoteFile& dst, const std::atomic<bool>& cancel, const CopyTexts& texts,
                   const std::function<void(uint64_t done)>& on_progress, bool* unanswered = nullptr,
                   const Striping* striping = nullptr);

}  // namespace pelko::xfer
