// An upload whose WRITE fails: the copy loop sends no new request once it has seen the
// failure (what was already in flight drains), keeps what was written and answers with the
// first failure. The server is OpenSSH's sftp-server over pipes under a file-size limit,
// so the kernel refuses every write past it, as a full disk would.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/transfer/striped_upload.h"
#include "support/pattern_file.h"
#include "support/temp_dir.h"
#include "util/unique_fd.h"
#include "xfer_test_util.h"

namespace pelko::test {

using engine::RemoteFile;

namespace {

namespace fs = std::filesystem;

// Passes every call through and counts the writes that start at or past `limit`.
class CountingFile final : public RemoteFile {
 public:
  CountingFile(std::unique_ptr<RemoteFile> inner, uint64_t limit) : inner_(std::move(inner)), limit_(limit) {}
  std::future<Result<std::string>> read_async(uint64_t offset, uint32_t len) override {
    return inner_->read_async(offset, len);
  }
  std::future<Status> write_async(uint64_t offset, std::string data) override {
    if (offset >= limit_) ++past_limit;
    return inner_->write_async(offset, std::move(data));
  }
  std::future<Status> truncate_async(uint64_t size) override { return inner_->truncate_async(size); }
  Status flush() override { return inner_->flush(); }
  Status close() override { return inner_->close(); }
  std::atomic<int> past_limit{0};

 private:
  std::unique_ptr<RemoteFile> inner_;
  uint64_t limit_;
};

TEST(UploadFailure, StopsSendingAfterTheFirstFailedWrite) {
  const uint64_t limit = 1 << 20;  // "ulimit -f 2048": 512-byte blocks
  const uint64_t size = 32ull << 20;
  TempDir dir{"pelko-upfail"};
  std::string src = (dir.path() / "src.bin").string(), dst = (dir.path() / "dst.bin").string();
  write_pattern_file(src, size, 7);

  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   "trap '' XFSZ; ulimit -f 2048; exec /usr/lib/openssh/sftp-server"};
  auto remote = pipe_fs(argv);
  auto created = remote->create(dst);
  ASSERT_TRUE(created.ok()) << created.error();
  CountingFile file(std::move(*created), limit);

  unique_fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(in);
  std::atomic<bool> cancel{false};
  xfer::CopyTexts texts{[](const std::string& c) { return "read: " + c; },
                            [](const std::string& c) { return "write: " + c; }};
  Status s = xfer::upload_file(in.get(), file, cancel, texts, [](uint64_t) {});

  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("write: ", 0), 0u) << s.error();
  // The write at the limit failed; besides it only the window already in flight was sent
  // (a loop that went on would send every chunk of the 31 MiB that follow).
  EXPECT_GE(file.past_limit.load(), 1);
  EXPECT_LE(file.past_limit.load(), static_cast<int>(xfer::kInFlight));
  // What was written before the failure is kept, from the first byte.
  EXPECT_EQ(fs::file_size(dst), limit);
}

}  // namespace
}  // namespace pelko::test
