#include "engine/transfer/folder_upload.h"

#include <fcntl.h>

#include <cerrno>

#include "engine/transfer/copy_wait.h"
#include "engine/transfer/extra_sessions.h"
#include "engine/transfer/local_file.h"
#include "engine/transfer/progress_clock.h"
#include "engine/transfer/striped_upload.h"
#include "util/text.h"
#include "util/utf.h"

namespace pelko::xfer {

namespace {

// Many small files are carried over several SFTP sessions of the connection, each with a
// server process of its own: a server handles one session's requests one after another,
// so with one session every file's fsync waits for the one before it, while the disk can
// commit several side by side. The session's own SFTP always takes part; the others are
// opened (in parallel) only for folders with many small files, and one the server refuses
// (a limit on channels) is simply left out. They close when the upload ends.
constexpr size_t kSessions = 4;
constexpr size_t kFilesPerSession = 6;
constexpr size_t kFilesForSessions = 32;
constexpr uint64_t kSmallFile = 256 * 1024;

}  // namespace

FolderUpload::FolderUpload(const TransferContext& ctx, TransferRequest req) : ctx_(ctx), req_(std::move(req)) {}

Status FolderUpload::run() {
  std::string name = folder_name(req_.local);
  Status scan = run_and_wait(ctx_.blocking, [&] { return walk_local_tree(req_.local, tree_); },
                             "扫描本地目录失败: {}");
  if (!scan) return scan;
  uint64_t total = 0;
  for (uint64_t s : tree_.sizes) total += s;

  if (Status s = ctx_.fs->mkdir(req_.remote); !s) {
    return Err(fill("创建远端目录 {} 失败（可能已存在）: {}", req_.remote, s.error()));
  }
  TransferRegistration reg(ctx_.registry, req_.task);
  if (Status planned = plan_remote_side(); !planned) return planned;
  const std::vector<std::shared_ptr<engine::RemoteFs>> sessions = sessions_for_files();
  ProgressClock clock(ctx_.events, req_.task, name, "up", total);
  Status s = upload_files(sessions, reg.flag(), clock);
  if (!s) return s;
  clock.finish(done_);
  return Status::Ok();
}

Result<std::string> FolderUpload::remote_of(const std::string& path) const {
  // Everything below the local folder was found by joining names onto it.
  const std::string& local = req_.local;
  size_t prefix = local.size() + ((!local.empty() && local.back() == '/') ? 0 : 1);
  if (path.size() <= prefix || path.compare(0, local.size(), local) != 0) return Err("路径解析失败");
  return req_.remote + "/" + utf8_lossy(std::string_view(path).substr(prefix));
}

Status FolderUpload::plan_remote_side() {
  for (const auto& folder : tree_.folders) {
    auto target = remote_of(folder);
    if (!target) return std::move(target).take_error();
    (void)ctx_.fs->mkdir(*target);  // an existing sub-folder is fine
  }
  targets_.reserve(tree_.files.size());
  for (const auto& path : tree_.files) {
    auto target = remote_of(path);
    if (!target) return std::move(target).take_error();
    targets_.push_back(std::move(*target));
  }
  return Status::Ok();
}

std::vector<std::shared_ptr<engine::RemoteFs>> FolderUpload::sessions_for_files() const {
  std::vector<std::shared_ptr<engine::RemoteFs>> sessions{ctx_.fs};
  size_t small_files = 0;
  for (uint64_t size : tree_.sizes) small_files += size <= kSmallFile ? 1 : 0;
  if (small_files < kFilesForSessions) return sessions;
  // Each extra session proves it answers (the target folder exists there).
  auto proves = [remote = req_.remote](engine::RemoteFs& fs) -> Result<std::unique_ptr<engine::RemoteFile>> {
    if (auto st = fs.stat(remote); !st) return std::move(st).take_error();
    return std::unique_ptr<engine::RemoteFile>();
  };
  for (auto& opening : open_extra_sessions(ctx_, kSessions - 1, proves)) {
    if (auto extra = opened_writer(opening)) sessions.push_back(std::move(extra->fs));
  }
  return sessions;
}

Status FolderUpload::upload_one(size_t i, engine::RemoteFs& fs, const std::atomic<bool>& cancel,
                                const std::function<void(uint64_t)>& on_bytes) const {
  const std::string& path = tree_.files[i];
  unique_fd file = open_local_file(path, O_RDONLY);
  if (file.get() < 0) return Err(failure_seen(cancel, fill("打开 {} 失败: {}", path, os_error_text(errno))));
  // A create still waiting on the session's channel when the cancel of another file of
  // this upload gives the channel up fails with it.
  auto dst = fs.create(targets_[i]);
  if (!dst) return Err(failure_seen(cancel, dst.error()));
  CopyTexts texts{
      [&](const std::string& cause) { return fill("读取 {} 失败: {}", path, cause); },
      [&](const std::string& cause) { return fill("写入 {} 失败: {}", req_.remote, cause); },
  };
  bool unanswered = false;
  Status s = upload_file(file.get(), **dst, cancel, texts, on_bytes, &unanswered);
  if (unanswered) fs.reopen_channel();  // later calls on this session get a fresh channel
  return s;
}

void FolderUpload::note_end(size_t i, std::string answer) {
  if (!end_ || i < *end_) end_ = i;
  if (answer == kCancelled) {
    cancelled_ = true;
    return;
  }
  if (!failure_ || i < failure_->first) failure_ = std::make_pair(i, std::move(answer));
}

void FolderUpload::settle_front(const std::atomic<bool>& cancel, ProgressClock& clock) {
  Running r = std::move(running_.front());
  running_.pop_front();
  // A file whose job the session's lane dropped (the program is ending) was not written.
  Status s = wait_job(r.result, [&](const std::string& cause) {
    return failure_seen(cancel, fill("写入 {} 失败: {}", req_.remote, cause));
  });
  if (!s) {
    note_end(r.index, s.error());
    return;
  }
  if (end_) return;  // the upload is ending: no more progress to report
  done_ += tree_.sizes[r.index];
  clock.tick(done_);
}

// Small files are carried several at a time: each one is mostly waiting for answers
// (create, acknowledgement, fsync, close), and those waits overlap. Every file checks the
// cancel flag before each chunk, and the loop checks it before each file. A large file
// has the link to itself. Small files go round the sessions, so each server process has
// several files to work on while another one waits for the disk.
// Files running side by side share their session's channel: a file cancelled on a server
// that stopped answering gives the channel up, and the others' requests waiting there fail.
// Each file's job therefore answers as it saw the cancel flag when it failed, and the files'
// outcomes are taken in as their jobs answered them, whatever order they are settled in.
Status FolderUpload::upload_files(const std::vector<std::shared_ptr<engine::RemoteFs>>& sessions,
                                  const std::atomic<bool>& cancel, ProgressClock& clock) {
  const size_t files_in_flight = kFilesPerSession * sessions.size();
  size_t next_session = 0;
  for (size_t i = 0; i < tree_.files.size() && !end_; ++i) {
    if (cancel.load(std::memory_order_relaxed)) {
      cancelled_ = true;
      break;
    }
    started_.push_back(i);
    if (tree_.sizes[i] <= kSmallFile) {
      if (running_.size() >= files_in_flight) settle_front(cancel, clock);
      std::shared_ptr<engine::RemoteFs> fs = sessions[next_session++ % sessions.size()];
      auto job = std::make_shared<std::packaged_task<Status()>>(
          [this, i, fs, &cancel] { return upload_one(i, *fs, cancel, [](uint64_t) {}); });
      running_.push_back({i, job->get_future()});
      // On the session's own runner: a file whose server stops answering must not hold a
      // thread of the shared blocking pool (local listings use it).
      ctx_.session([job] { (*job)(); });
      continue;
    }
    while (!running_.empty()) settle_front(cancel, clock);
    if (end_) break;
    const uint64_t base = done_;
    Status s = upload_one(i, *ctx_.fs, cancel, [&](uint64_t d) { clock.tick(base + d); });
    if (!s) {
      note_end(i, s.error());
      break;
    }
    done_ += tree_.sizes[i];
  }
  while (!running_.empty()) settle_front(cancel, clock);

  if (end_) {
    // Files after the failing (or cancelled) one were started alongside it; the upload
    // ends there, so they are taken away again (the target folder is this upload's own).
    for (size_t i : started_) {
      if (i > *end_) (void)ctx_.fs->remove(targets_[i], false);
    }
  }
  if (failure_) return Err(failure_->second);
  if (cancelled_) return Err(kCancelled);
  return Status::Ok();
}

}  // namespace pelko::xfer
