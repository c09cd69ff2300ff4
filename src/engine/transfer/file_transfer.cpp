#include "engine/transfer/file_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "engine/transfer/copy_wait.h"
#include "engine/transfer/download_loop.h"
#include "engine/transfer/extra_sessions.h"
#include "engine/transfer/local_file.h"
#include "engine/transfer/progress_clock.h"
#include "engine/transfer/striped_upload.h"

namespace pelko::xfer {

namespace {

const CopyTexts kFileTexts{
    [](const std::string& cause) { return fill("读取失败: {}", cause); },
    [](const std::string& cause) { return fill("写入失败: {}", cause); },
};

}  // namespace

std::string remote_name(std::string_view remote) {
  auto slash = remote.rfind('/');
  return std::string(slash == std::string_view::npos ? remote : remote.substr(slash + 1));
}

Status upload(const TransferContext& ctx, const TransferRequest& req) {
  std::string name = remote_name(req.remote);
  // Only regular files are sent, and that is settled before anything is created on the
  // server (the open itself cannot hang on a FIFO).
  unique_fd file = open_local_file(req.local, O_RDONLY);
  if (file.get() < 0) return Err(fill("打开本地文件失败: {}", os_error_text(errno)));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return Err(fill("读取本地文件属性失败: {}", os_error_text(errno)));
  if (S_ISDIR(st.st_mode)) return Err(fill("打开本地文件失败: {}", os_error_text(EISDIR)));
  if (!S_ISREG(st.st_mode)) return Err(fill("打开本地文件失败: {}", "不是普通文件"));
  uint64_t total = static_cast<uint64_t>(st.st_size);

  auto dst = ctx.fs->create(req.remote);
  if (!dst) return std::move(dst).take_error();
  TransferRegistration reg(ctx.registry, req.task);
  ProgressClock clock(ctx.events, req.task, name, "up", total);
  uint64_t done = 0;
  // A large file on a long link is carried by a second SFTP session as well.
  Striping striping{ctx.registry.stripe_policy(), total, [&] { return open_second_writer(ctx, req.remote); }};
  if (ctx.link) striping.link_round_trip = ctx.link->round_trip();
  StripedUpload copy(
      file.get(), **dst, reg.flag(), kFileTexts,
      [&](uint64_t d) {
        done = d;
        clock.tick(d);
      },
      &striping);
  Status s = copy.run();
  // The server left requests unanswered (and answers in order): later calls of this
  // session get a fresh channel instead of queueing behind them.
  if (copy.left_unanswered()) ctx.fs->reopen_channel();
  if (!s) return s;
  clock.finish(done);
  return Status::Ok();
}

Status download(const TransferContext& ctx, const TransferRequest& req) {
  std::string name = remote_name(req.remote);
  uint64_t total = 0;
  if (auto st = ctx.fs->stat(req.remote); st) {
    // A folder cannot be downloaded as a file; refuse before the local file is touched.
    if (st->is_dir) return Err(fill("SSH 错误: 打开远端文件失败: {} 是文件夹", req.remote));
    total = st->size;
  }
  auto src = ctx.fs->open_read(req.remote);
  if (!src) return std::move(src).take_error();

  unique_fd file = open_local_file(req.local, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (file.get() < 0) return Err(fill("创建本地文件失败: {}", os_error_text(errno)));

  TransferRegistration reg(ctx.registry, req.task);
  ProgressClock clock(ctx.events, req.task, name, "down", total);
  uint64_t done = 0;
  bool unanswered = false;
  Status s = download_file(
      **src, file.get(), reg.flag(), kFileTexts,
      [&](uint64_t d) {
        done = d;
        clock.tick(d);
      },
      &unanswered);
  if (unanswered) ctx.fs->reopen_channel();
  int close_err = file.close_checked();
  // A failed or cancelled download releases the remote file without waiting for the
  // server (its reads may be left unanswered); the release sends CLOSE.
  if (!s) return s;
  (void)(*src)->close();
  if (close_err != 0) return Err(failure_seen(reg.flag(), fill("写入失败: {}", os_error_text(close_err))));
  clock.finish(done);
  return Status::Ok();
}

}  // namespace pelko::xfer
