// FolderUpload: the work of sftp_upload_dir. A whole local folder tree goes into a new
// remote folder as one transfer: one transfer id, one cancel flag and one stream of
// "sftp_progress" events for the whole folder.
//
// In order: the local tree is listed once (on the blocking runner); the remote folder is
// created (an existing one fails the upload); the transfer id is registered; every remote
// sub-folder is created; then the files go, small ones several at a time over the
// session's own SFTP and, for many small files, extra SFTP sessions of the connection.
// run() blocks its caller (a worker thread, never a connection's owner thread) until the
// upload has ended. Failure texts are the page's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/remote.h"
#include "engine/transfer/local_tree.h"
#include "engine/transfer/transfer_context.h"
#include "util/result.h"

namespace pelko::xfer {

class ProgressClock;

class FolderUpload {
 public:
  // req.local is the folder to send, req.remote the folder to create: it receives the
  // contents of req.local, not a sub-folder named after it.
  FolderUpload(const TransferContext& ctx, TransferRequest req);

  // The upload ends at the earliest file in list order that failed or saw the cancel: the
  // files before it are whole, it keeps what it received, and files after it that were
  // already started alongside are taken away again. It answers the failure a file saw
  // before the cancel (the earliest in list order, when several did), else "已取消" when
  // it was cancelled: a file that fails once the cancel is set counts as cancelled
  // (failure_seen). REQUIRES: called once.
  Status run();

 private:
  struct Running {
    size_t index;
    std::future<Status> result;
  };

  // Creates every remote sub-folder (an existing one is fine) and works out each file's
  // remote path; "路径解析失败" for a path that does not lie below the local folder.
  Status plan_remote_side();
  Result<std::string> remote_of(const std::string& path) const;
  // The SFTP sessions the small files go round: the session's own, and extra ones when
  // the folder has many small files.
  std::vector<std::shared_ptr<engine::RemoteFs>> sessions_for_files() const;
  Status upload_files(const std::vector<std::shared_ptr<engine::RemoteFs>>& sessions,
                      const std::atomic<bool>& cancel, ProgressClock& clock);
  // One file: open, create, copy, flush and close (waiting for the server's answer). Its
  // failure is the one it answers to the cancel flag as it sees it.
  Status upload_one(size_t i, engine::RemoteFs& fs, const std::atomic<bool>& cancel,
                    const std::function<void(uint64_t)>& on_bytes) const;
  // Waits for the oldest file still running and takes in its outcome.
  void settle_front(const std::atomic<bool>& cancel, ProgressClock& clock);
  // File i ended without completing, answering `answer` ("已取消" or its failure).
  void note_end(size_t i, std::string answer);

  const TransferContext& ctx_;
  const TransferRequest req_;
  LocalTree tree_;
  std::vector<std::string> targets_;  // the remote path of each file
  uint64_t done_ = 0;                 // the sizes of the files finished so far
  std::deque<Running> running_;       // small files under way, oldest first
  std::vector<size_t> started_;       // every file begun, in list order
  std::optional<size_t> end_;         // the earliest file that failed or saw the cancel
  std::optional<std::pair<size_t, std::string>> failure_;  // the earliest file that failed before the cancel
  bool cancelled_ = false;            // the loop or a file saw the cancel
};

}  // namespace pelko::xfer
