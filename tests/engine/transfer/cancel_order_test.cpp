// Which answer a copy loop gives when a failure and the cancel meet. A failure the loop sees
// once the cancel flag is set comes after the cancel, whatever it says: here its requests
// fail as the channel the cancel gave up closes, and the copy answers "已取消". A failure
// it saw before the cancel stays its answer. The remote file is a scripted one that sets
// the cancel flag itself, from the copy's own thread, so each order is certain.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "engine/transfer/download_loop.h"
#include "engine/transfer/striped_upload.h"
#include "support/pattern_file.h"
#include "support/temp_dir.h"
#include "util/unique_fd.h"

namespace pelko::test {
namespace {

// A remote file on a channel that the test's script closes. Either the cancel lands and the
// channel closes as the copy sends its first request, or at its end (the fsync and CLOSE)
// after every write was answered; from then on each request fails as a closed channel's
// do. Or the first write is refused and the rest answered, and close() waits for the test.
class ChannelFile final : public engine::RemoteFile {
 public:
  enum class Script { CancelAtFirstRequest, CancelAtEnd, FirstWriteRefused };
  ChannelFile(Script script, std::atomic<bool>& cancel) : script_(script), cancel_(cancel) {}

  std::future<Result<std::string>> read_async(uint64_t, uint32_t) override {
    std::lock_guard<std::mutex> l(mu_);
    if (script_ == Script::CancelAtFirstRequest) cancel_and_close();
    if (closed_) return ready<Result<std::string>>(Err(kClosed));
    return ready<Result<std::string>>(std::string());
  }
  std::future<Status> write_async(uint64_t offset, std::string) override {
    std::lock_guard<std::mutex> l(mu_);
    if (script_ == Script::CancelAtFirstRequest) cancel_and_close();
    if (closed_) return ready<Status>(Err(kClosed));
    if (script_ == Script::FirstWriteRefused && offset == 0) return ready<Status>(Err("写入被拒绝"));
    return ready<Status>(Status::Ok());
  }
  std::future<Status> truncate_async(uint64_t) override { return ready<Status>(Status::Ok()); }
  Status flush() override { return Status::Ok(); }
  std::future<Status> finish_async() override {
    std::lock_guard<std::mutex> l(mu_);
    if (script_ == Script::CancelAtEnd) cancel_and_close();
    if (closed_) return ready<Status>(Err(kClosed));
    return ready<Status>(Status::Ok());
  }
  // Waits until the test lets it end.
  Status close() override {
    std::unique_lock<std::mutex> l(mu_);
    closing_ = true;
    cv_.notify_all();
    cv_.wait(l, [&] { return close_released_; });
    return Status::Ok();
  }

  void wait_until_closing() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return closing_; });
  }
  void release_close() {
    std::lock_guard<std::mutex> l(mu_);
    close_released_ = true;
    cv_.notify_all();
  }

 private:
  static constexpr const char* kClosed = "SFTP 通道已关闭";
  template <typename T>
  static std::future<T> ready(T value) {
    std::promise<T> p;
    p.set_value(std::move(value));
    return p.get_future();
  }
  void cancel_and_close() {
    cancel_ = true;
    closed_ = true;
  }

  const Script script_;
  std::atomic<bool>& cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false, closing_ = false, close_released_ = false;
};

TEST(CancelOrder, AFailureSeenAfterTheCancelIsTheCancelOneSeenBeforeStays) {
  using Script = ChannelFile::Script;
  struct Case {
    const char* what;
    bool download;
    Script script;
    const char* expected;
  };
  const Case cases[] = {
      {"download: the cancel closes the channel under its reads", true, Script::CancelAtFirstRequest, "已取消"},
      {"upload: the cancel closes the channel under its writes", false, Script::CancelAtFirstRequest, "已取消"},
      {"upload: the cancel closes the channel under its fsync and close", false, Script::CancelAtEnd, "已取消"},
      {"upload: a write refused, then the cancel while the file closes", false, Script::FirstWriteRefused,
       "write: 写入被拒绝"},
  };
  const xfer::CopyTexts texts{[](const std::string& c) { return "read: " + c; },
                              [](const std::string& c) { return "write: " + c; }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir{"pelko-cancel-order"};
    const std::string local = (dir / "local.bin").string();
    std::atomic<bool> cancel{false};
    ChannelFile file(c.script, cancel);
    unique_fd fd;
    std::future<Status> copy;
    if (c.download) {
      fd = unique_fd(::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      ASSERT_TRUE(fd);
      copy = std::async(std::launch::async,
                        [&] { return xfer::download_file(file, fd.get(), cancel, texts, [](uint64_t) {}); });
    } else {
      write_pattern_file(local, 1 << 20, 9);
      fd = unique_fd(::open(local.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(fd);
      copy = std::async(std::launch::async,
                        [&] { return xfer::upload_file(fd.get(), file, cancel, texts, [](uint64_t) {}); });
    }
    if (c.script == Script::FirstWriteRefused) {
      // The copy closes its file only once it has seen the refused write.
      file.wait_until_closing();
      cancel = true;
      file.release_close();
    }
    Status s = copy.get();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.expected);
  }
}

}  // namespace
}  // namespace pelko::test
