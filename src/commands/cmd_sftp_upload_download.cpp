// sftp_upload / sftp_download: one file between the local disk and an open session.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "commands/handlers.h"
#include "commands/sftp_lanes.h"
#include "commands/transfer.h"
#include "engine/session/session_manager.h"
#include "engine/ssh/connection.h"
#include "util/text.h"

namespace pelko::commands {

namespace {

const CopyTexts kFileTexts{
    [](const std::string& cause) { return fill("读取失败: {}", cause); },
    [](const std::string& cause) { return fill("写入失败: {}", cause); },
};

}  // namespace

Outcome sftp_upload(Call& c) {
  PELKO_TRY(id, c.args.text("id"));
  PELKO_TRY(local, c.args.text("local"));
  PELKO_TRY(remote, c.args.text("remote"));
  PELKO_TRY(task, c.args.text("task"));
  PELKO_TRY(fs, c.ctx.manager.session_sftp(id));
  std::string name = remote_name(remote);

  // Only regular files are sent, and that is settled before anything is created on the
  // server (the open itself cannot hang on a FIFO).
  unique_fd file = open_local_file(local, O_RDONLY);
  if (file.get() < 0) return Err(fill("打开本地文件失败: {}", os_error_text(errno)));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return Err(fill("读取本地文件属性失败: {}", os_error_text(errno)));
  if (S_ISDIR(st.st_mode)) return Err(fill("打开本地文件失败: {}", os_error_text(EISDIR)));
  if (!S_ISREG(st.st_mode)) return Err(fill("打开本地文件失败: {}", "不是普通文件"));
  uint64_t total = static_cast<uint64_t>(st.st_size);

  PELKO_TRY(dst, fs->create(remote));
  TransferRegistration reg(c.ctx.manager, task);
  ProgressClock clock(c.ctx.events, task, name, "up", total);
  uint64_t done = 0;
  bool unanswered = false;
  // A large file on a long link is carried by a second SFTP session as well.
  Striping striping{stripe_policy(), total, [&] { return open_file_lane(c, id, remote); }};
  if (auto handle = c.ctx.manager.handle(id); handle && (*handle)->connection)
    striping.link_round_trip = (*handle)->connection->round_trip();
  Status s = upload_file(
      file.get(), *dst, reg.flag(), kFileTexts,
      [&](uint64_t d) {
        done = d;
        clock.tick(d);
      },
      &unanswered, &striping);
  // The server left requests unanswered (and answers in order): later calls of this
  // session get a fresh channel instead of queueing behind them.
  if (unanswered) fs->reopen_channel();
  if (!s) return std::move(s).take_error();
  clock.finish(done);
  return json_null();
}

Outcome sftp_download(Call& c) {
  PELKO_TRY(id, c.args.text("id"));
  PELKO_TRY(remote, c.args.text("remote"));
  PELKO_TRY(local, c.args.text("local"));
  PELKO_TRY(task, c.args.text("task"));
  PELKO_TRY(fs, c.ctx.manager.session_sftp(id));
  std::string name = remote_name(remote);

  uint64_t total = 0;
  if (auto st = fs->stat(remote); st) {
    // A folder cannot be downloaded as a file; refuse before the local file is touched.
    if (st->is_dir) return Err(fill("SSH 错误: 打开远端文件失败: {} 是文件夹", remote));
    total = st->size;
  }
  PELKO_TRY(src, fs->open_read(remote));

  unique_fd file = open_local_file(local, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (file.get() < 0) return Err(fill("创建本地文件失败: {}", os_error_text(errno)));

  TransferRegistration reg(c.ctx.manager, task);
  ProgressClock clock(c.ctx.events, task, name, "down", total);
  uint64_t done = 0;
  bool unanswered = false;
  Status s = download_file(
      *src, file.get(), reg.flag(), kFileTexts,
      [&](uint64_t d) {
        done = d;
        clock.tick(d);
      },
      &unanswered);
  if (unanswered) fs->reopen_channel();
  int close_err = file.close_checked();
  // A failed or cancelled download releases the remote file without waiting for the
  // server (its reads may be left unanswered); the release sends CLOSE.
  if (!s) return std::move(s).take_error();
  (void)src->close();
  if (close_err != 0) return Err(fill("写入失败: {}", os_error_text(close_err)));
  clock.finish(done);
  return json_null();
}

}  // namespace pelko::commands
