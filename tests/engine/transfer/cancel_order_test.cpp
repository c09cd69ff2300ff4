// Which answer a copy loop gives when a failure and the cancel meet. A failure the loop sees
// once the cancel flag is set comes after the cancel, whatever it says: here the requests
// still waiting fail as the channel the cancel gave up closes, and the copy answers
// "已取消". A failure it saw before the cancel stays its answer. The remote file is a
// scripted one whose requests wait until the test answers them, so each order is certain.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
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

// A remote file whose reads, writes or end (fsync and CLOSE) wait for the test. Writes are
// all held, or all answered at once with the first one refused.
class ChannelFile final : public engine::RemoteFile {
 public:
  enum class Writes { Held, Answered, FirstRefused };
  explicit ChannelFile(Writes writes) : writes_(writes) {}

  std::future<Result<std::string>> read_async(uint64_t, uint32_t) override {
    std::lock_guard<std::mutex> l(mu_);
    ++sent_;
    cv_.notify_all();
    if (closed_) return ready<Result<std::string>>(Err(closed_text_));
    reads_.emplace_back();
    return reads_.back().get_future();
  }
  std::future<Status> write_async(uint64_t offset, std::string) override {
    std::lock_guard<std::mutex> l(mu_);
    ++sent_;
    cv_.notify_all();
    if (closed_) return ready<Status>(Err(closed_text_));
    if (writes_ == Writes::FirstRefused && offset == 0) return ready<Status>(Err("写入被拒绝"));
    if (writes_ != Writes::Held) return ready<Status>(Status::Ok());
    held_.emplace_back();
    return held_.back().get_future();
  }
  std::future<Status> truncate_async(uint64_t) override { return ready<Status>(Status::Ok()); }
  Status flush() override { return Status::Ok(); }
  // Waits until the test lets it end.
  Status close() override {
    std::unique_lock<std::mutex> l(mu_);
    closing_ = true;
    cv_.notify_all();
    cv_.wait(l, [&] { return close_released_; });
    return Status::Ok();
  }
  std::future<Status> finish_async() override {
    std::lock_guard<std::mutex> l(mu_);
    finishing_ = true;
    cv_.notify_all();
    if (closed_) return ready<Status>(Err(closed_text_));
    held_.emplace_back();
    return held_.back().get_future();
  }

  // Fails every request still waiting, and every later one, with `text` (a closing channel).
  void close_channel(const std::string& text) {
    std::lock_guard<std::mutex> l(mu_);
    closed_ = true;
    closed_text_ = text;
    for (auto& r : reads_) r.set_value(Err(text));
    for (auto& w : held_) w.set_value(Err(text));
    reads_.clear();
    held_.clear();
  }
  void wait_until_sent(size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return sent_ >= n; });
  }
  void wait_until_finishing() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return finishing_; });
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
  template <typename T>
  static std::future<T> ready(T value) {
    std::promise<T> p;
    p.set_value(std::move(value));
    return p.get_future();
  }

  const Writes writes_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t sent_ = 0;
  bool finishing_ = false, closing_ = false, close_released_ = false, closed_ = false;
  std::string closed_text_;
  std::deque<std::promise<Result<std::string>>> reads_;
  std::deque<std::promise<Status>> held_;
};

TEST(CancelOrder, AFailureSeenAfterTheCancelIsTheCancelOneSeenBeforeStays) {
  enum class Stage { Reads, Writes, End };
  struct Case {
    const char* what;
    Stage stage;
    ChannelFile::Writes writes;
    bool failure_first;  // the failure comes before the cancel (else the cancel closes the channel)
    const char* expected;
  };
  const Case cases[] = {
      {"download: reads waiting when the cancel closes the channel", Stage::Reads, ChannelFile::Writes::Held, false,
       "已取消"},
      {"upload: writes waiting when the cancel closes the channel", Stage::Writes, ChannelFile::Writes::Held, false,
       "已取消"},
      {"upload: fsync and close waiting when the cancel closes the channel", Stage::End,
       ChannelFile::Writes::Answered, false, "已取消"},
      {"upload: a write refused, then the cancel while the file closes", Stage::Writes,
       ChannelFile::Writes::FirstRefused, true, "write: 写入被拒绝"},
  };
  const xfer::CopyTexts texts{[](const std::string& c) { return "read: " + c; },
                              [](const std::string& c) { return "write: " + c; }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir{"pelko-cancel-order"};
    const std::string local = (dir / "local.bin").string();
    ChannelFile file(c.writes);
    std::atomic<bool> cancel{false};
    bool unanswered = false;
    std::future<Status> copy;
    unique_fd fd;
    if (c.stage == Stage::Reads) {
      fd = unique_fd(::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      ASSERT_TRUE(fd);
      copy = std::async(std::launch::async, [&] {
        return xfer::download_file(file, fd.get(), cancel, texts, [](uint64_t) {}, &unanswered);
      });
    } else {
      write_pattern_file(local, 1 << 20, 9);
      fd = unique_fd(::open(local.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(fd);
      copy = std::async(std::launch::async, [&] {
        return xfer::upload_file(fd.get(), file, cancel, texts, [](uint64_t) {}, &unanswered);
      });
    }
    if (c.failure_first) {
      // The copy closes its file only after it has seen the refused write.
      file.wait_until_closing();
      cancel = true;
      file.release_close();
    } else {
      if (c.stage == Stage::End) file.wait_until_finishing();
      else file.wait_until_sent(1);
      cancel = true;
      file.close_channel("SFTP 通道已关闭");
    }
    Status s = copy.get();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.expected);
  }
}

}  // namespace
}  // namespace pelko::test
