// One file's upload carried by two SFTP sessions writing the same remote file. The copy
// loop runs against two OpenSSH sftp-server processes over pipes (one per writer), with
// the second writer wrapped to fail, stall or refuse (the whole command against real
// servers: tests/commands/striped_upload_test.cpp). Every case checks what the remote
// file holds: the source, or a leading part of it (never a gap of zeros).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "engine/transfer/striped_upload.h"
#include "support/pattern_file.h"
#include "support/temp_dir.h"
#include "util/unique_fd.h"
#include "xfer_test_util.h"

namespace pelko::test {
namespace {

namespace fs = std::filesystem;
using engine::RemoteFile;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The remote file is the source's first bytes, and shorter than the source.
void expect_leading_part(const std::string& src, const std::string& dst) {
  std::string a = read_all(src), b = read_all(dst);
  ASSERT_LT(b.size(), a.size());
  EXPECT_EQ(b.size() % xfer::kChunk, 0u);
  EXPECT_TRUE(a.compare(0, b.size(), b) == 0) << "the remote file must be a leading part of the source, size "
                                              << b.size();
}

// What a writer's writes saw, shared with the test thread.
struct WriterLog {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t writes = 0;
  uint64_t held = 0;          // writes kept unanswered
  uint64_t first_held = 0;    // offset of the first of them
  uint64_t highest_sent = 0;  // end of the furthest write passed on
};

// Passes calls through to a real file; from `hold_from` on, writes are kept unanswered and
// never reach the server (a writer whose server stopped answering).
class LoggedFile final : public RemoteFile {
 public:
  LoggedFile(std::unique_ptr<RemoteFile> inner, std::shared_ptr<WriterLog> log, uint64_t hold_from = UINT64_MAX)
      : inner_(std::move(inner)), log_(std::move(log)), hold_from_(hold_from) {}
  std::future<Result<std::string>> read_async(uint64_t offset, uint32_t len) override {
    return inner_->read_async(offset, len);
  }
  std::future<Status> write_async(uint64_t offset, std::string data) override {
    std::lock_guard<std::mutex> lock(log_->mu);
    ++log_->writes;
    if (offset >= hold_from_) {
      if (log_->held++ == 0) log_->first_held = offset;
      held_.emplace_back();
      log_->cv.notify_all();
      return held_.back().get_future();
    }
    log_->highest_sent = std::max(log_->highest_sent, offset + data.size());
    log_->cv.notify_all();
    return inner_->write_async(offset, std::move(data));
  }
  std::future<Status> truncate_async(uint64_t size) override { return inner_->truncate_async(size); }
  Status flush() override { return inner_->flush(); }
  Status close() override { return inner_->close(); }
  std::future<Status> finish_async() override { return inner_->finish_async(); }

 private:
  std::unique_ptr<RemoteFile> inner_;
  std::shared_ptr<WriterLog> log_;
  uint64_t hold_from_;
  std::deque<std::promise<Status>> held_;
};

// What a second writer relies on: open_write keeps the content and creates nothing, a
// write lands where it is addressed, and truncate_async cuts the file.
TEST(SecondWriter, OpenWriteKeepsContentAndTruncateCuts) {
  TempDir dir{"pelko-writer"};
  std::string path = (dir.path() / "f.bin").string();
  auto fs1 = pipe_fs(kSftpServer), fs2 = pipe_fs(kSftpServer);
  auto missing = fs2->open_write((dir.path() / "none").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("SSH 错误: 打开远端文件失败: ", 0), 0u) << missing.error();
  EXPECT_FALSE(fs::exists(dir.path() / "none"));

  auto first = fs1->create(path);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE((*first)->write_async(0, std::string(1000, 'a')).get().ok());
  auto second = fs2->open_write(path);
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_TRUE((*second)->write_async(1000, std::string(1000, 'b')).get().ok());
  EXPECT_EQ(read_all(path), std::string(1000, 'a') + std::string(1000, 'b'));
  ASSERT_TRUE((*second)->truncate_async(1500).get().ok());
  EXPECT_EQ(read_all(path), std::string(1000, 'a') + std::string(500, 'b'));
  EXPECT_TRUE((*second)->close().ok());
  EXPECT_FALSE((*second)->truncate_async(10).get().ok()) << "a closed file refuses";
  EXPECT_TRUE((*first)->close().ok());
  EXPECT_EQ(fs::file_size(path), 1500u);
}

// Two sftp-server processes writing one file through upload_file.
class StripedLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    src = (dir.path() / "src.bin").string();
    dst = (dir.path() / "dst.bin").string();
  }

  // The second writer: `dst` opened for writing on a fresh sftp-server (started by argv).
  std::function<std::future<std::optional<xfer::ExtraWriter>>()> second_writer(std::vector<std::string> argv,
                                                                             uint64_t hold_from = UINT64_MAX) {
    return [this, argv, hold_from] {
      ++second_opens;
      std::promise<std::optional<xfer::ExtraWriter>> p;
      xfer::ExtraWriter extra{pipe_fs(argv), nullptr};
      auto file = extra.fs->open_write(dst);
      if (!file) {
        p.set_value(std::nullopt);
      } else {
        extra.file = std::make_unique<LoggedFile>(std::move(*file), second, hold_from);
        p.set_value(std::move(extra));
      }
      return p.get_future();
    };
  }

  Status upload(uint64_t size, xfer::Striping striping, const std::function<void(uint64_t)>& on_progress = {}) {
    write_pattern_file(src, size, 11);
    auto created = first_fs->create(dst);
    if (!created) return Err(created.error());
    LoggedFile file(std::move(*created), first);
    unique_fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    xfer::CopyTexts texts{[](const std::string& c) { return "read: " + c; },
                              [](const std::string& c) { return "write: " + c; }};
    striping.total = size;
    return xfer::upload_file(
        in.get(), file, cancel, texts,
        [&](uint64_t done) {
          EXPECT_GE(done, last_done);
          last_done = done;
          if (on_progress) on_progress(done);
        },
        &unanswered, &striping);
  }

  // Forces the second writer from the first write on.
  static xfer::StripePolicy forced() { return {0, std::chrono::microseconds(0), 0}; }

  TempDir dir{"pelko-stripe"};
  std::string src, dst;
  std::shared_ptr<engine::RemoteFs> first_fs = pipe_fs(kSftpServer);
  std::shared_ptr<WriterLog> first = std::make_shared<WriterLog>(), second = std::make_shared<WriterLog>();
  std::atomic<bool> cancel{false};
  bool unanswered = false;
  uint64_t last_done = 0;
  int second_opens = 0;
};

TEST_F(StripedLoop, BothWritersCarryTheFileOrOneDoesWhenTheSecondIsMissing) {
  struct Case {
    const char* what;
    uint64_t size;
    xfer::StripePolicy policy;
    std::vector<std::string> second_server;  // a server that exits at once refuses the session
    bool both_writers;
  };
  const uint64_t odd = (20ull << 20) + 12345;  // not a multiple of the chunk
  const Case cases[] = {
      {"forced, both writers", odd, forced(), kSftpServer, true},
      {"second session refused", odd, forced(), {"/bin/false"}, false},
      {"file below the size limit", (4ull << 20) + 1, {16ull << 20, std::chrono::microseconds(0), 0}, kSftpServer, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    first = std::make_shared<WriterLog>();
    second = std::make_shared<WriterLog>();
    last_done = 0;
    second_opens = 0;
    xfer::Striping striping{c.policy, 0, second_writer(c.second_server)};
    Status s = upload(c.size, striping);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(file_sha256(dst), file_sha256(src));
    EXPECT_EQ(last_done, c.size);
    EXPECT_FALSE(unanswered);
    EXPECT_GT(first->writes, 0u);
    if (c.both_writers) {
      EXPECT_GT(second->writes, 0u) << "the second writer took part";
    } else {
      EXPECT_EQ(second->writes, 0u);
    }
    if (c.size < c.policy.min_size) EXPECT_EQ(second_opens, 0) << "no second session for a small file";
  }
}

// The second writer's server refuses writes past 6 MiB (a file-size limit, as a full disk
// would), while the first writer goes on writing further out: the upload fails with the
// failing write's text, and the remote file is cut back to its part without a gap.
TEST_F(StripedLoop, AFailedWriteOfOneWriterFailsTheUploadAndLeavesNoGap) {
  std::vector<std::string> limited = {"/bin/sh", "-c",
                                      "trap '' XFSZ; ulimit -f 12288; exec /usr/lib/openssh/sftp-server"};
  xfer::Striping striping{forced(), 0, second_writer(limited)};
  Status s = upload(40ull << 20, striping);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("write: ", 0), 0u) << s.error();
  expect_leading_part(src, dst);
  EXPECT_LE(last_done, fs::file_size(dst)) << "progress never claims more than the file holds";
}

// The second writer's server stops answering from 8 MiB on while the first writer's writes
// beyond it are answered; a cancel then ends the upload within its grace, the stalled writer
// is left behind, and the file is cut back to the part without a gap.
TEST_F(StripedLoop, CancelWithAStalledWriterLeavesALeadingPartOfTheSource) {
  const uint64_t stall_at = 8ull << 20;
  xfer::Striping striping{forced(), 0, second_writer(kSftpServer, stall_at)};
  std::thread canceller([&] {
    std::unique_lock<std::mutex> lock(second->mu);
    second->cv.wait(lock, [&] { return second->held > 0; });
    lock.unlock();
    // The first writer has sent writes past the stalled one: the gap the cut must remove.
    std::unique_lock<std::mutex> first_lock(first->mu);
    first->cv.wait(first_lock, [&] { return first->highest_sent > stall_at + xfer::kChunk; });
    cancel = true;
  });
  Status s = upload(64ull << 20, striping);
  canceller.join();
  EXPECT_EQ(s.error(), "已取消");
  EXPECT_FALSE(unanswered) << "the first writer's server answered everything";
  // Everything before the first unanswered write was answered; nothing after it stays.
  EXPECT_EQ(fs::file_size(dst), second->first_held);
  expect_leading_part(src, dst);
}

}  // namespace
}  // namespace pelko::test
