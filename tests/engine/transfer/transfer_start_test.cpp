// The start of a copy, before the server has answered anything. Everything sent then lies
// ahead of the keystrokes of a shell on the same connection, with nothing measured yet to
// tell a fast server from a slow one, so a copy opens with the fewest requests it keeps in
// flight and grows from what it measures; and slow first answers bring in a second SFTP
// session only where the link itself is long. The file here holds every answer until the test
// lets them go, so what is sent before the first answer can be counted.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "engine/transfer/download_loop.h"
#include "engine/transfer/striped_upload.h"
#include "support/pattern_file.h"
#include "support/temp_dir.h"
#include "util/unique_fd.h"

namespace pelko::test {
namespace {

using engine::RemoteFile;

// A remote file of `size` bytes whose requests stay unanswered until release(); from
// then on each is answered at once.
class HeldFile final : public RemoteFile {
 public:
  explicit HeldFile(uint64_t size) : size_(size) {}

  std::future<Result<std::string>> read_async(uint64_t offset, uint32_t len) override {
    std::promise<Result<std::string>> p;
    auto f = p.get_future();
    uint64_t n = offset >= size_ ? 0 : std::min<uint64_t>(len, size_ - offset);
    std::lock_guard<std::mutex> l(mu_);
    count_sent();
    if (released_) p.set_value(std::string(n, 'r'));
    else reads_.push_back({std::move(p), n});
    return f;
  }
  std::future<Status> write_async(uint64_t, std::string) override {
    std::promise<Status> p;
    auto f = p.get_future();
    std::lock_guard<std::mutex> l(mu_);
    count_sent();
    if (released_) p.set_value(Status::Ok());
    else writes_.push_back(std::move(p));
    return f;
  }
  std::future<Status> truncate_async(uint64_t) override {
    std::promise<Status> p;
    p.set_value(Status::Ok());
    return p.get_future();
  }
  Status flush() override { return Status::Ok(); }
  Status close() override { return Status::Ok(); }

  // Waits until at least n requests were sent.
  void wait_sent(int n) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return sent_ >= n; });
  }
  // Answers everything held, and every later request at once.
  void release() {
    std::lock_guard<std::mutex> l(mu_);
    released_ = true;
    for (auto& r : reads_) r.first.set_value(std::string(r.second, 'r'));
    for (auto& w : writes_) w.set_value(Status::Ok());
    reads_.clear();
    writes_.clear();
  }
  int sent_before_release() {
    std::lock_guard<std::mutex> l(mu_);
    return before_release_;
  }

 private:
  void count_sent() {
    ++sent_;
    if (!released_) ++before_release_;
    cv_.notify_all();
  }

  const uint64_t size_;
  std::mutex mu_;
  std::condition_variable cv_;
  int sent_ = 0;
  int before_release_ = 0;
  bool released_ = false;
  std::deque<std::pair<std::promise<Result<std::string>>, uint64_t>> reads_;
  std::deque<std::promise<Status>> writes_;
};

TEST(TransferStart, NoMoreThanTheFewestRequestsGoOutBeforeTheFirstAnswer) {
  const uint64_t size = 8ull << 20;  // 128 chunks: room for every request allowed
  TempDir dir{"pelko-xfer-start"};
  std::string src = (dir.path() / "src.bin").string(), dst = (dir.path() / "dst.bin").string();
  write_pattern_file(src, size, 3);
  xfer::CopyTexts texts{[](const std::string& c) { return "read: " + c; },
                            [](const std::string& c) { return "write: " + c; }};

  struct Case {
    const char* what;
    bool upload;
    size_t fewest;
  };
  for (const Case& c : {Case{"upload", true, xfer::kMinWritesInFlight}, Case{"download", false, xfer::kMinInFlight}}) {
    HeldFile file(size);
    std::atomic<bool> cancel{false};
    Status result = Status::Ok();
    std::thread copy([&] {
      if (c.upload) {
        unique_fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
        result = xfer::upload_file(in.get(), file, cancel, texts, [](uint64_t) {});
      } else {
        unique_fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        result = xfer::download_file(file, out.get(), cancel, texts, [](uint64_t) {});
      }
    });
    // The loop has sent what it may without an answer and waits for the oldest request.
    // A loop that would send more is given a moment to do so (it cannot make a sound loop
    // fail: that one sends nothing more, however long it waits).
    file.wait_sent(static_cast<int>(c.fewest));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    file.release();
    copy.join();
    EXPECT_TRUE(result.ok()) << c.what << ": " << result.error();
    EXPECT_EQ(file.sent_before_release(), static_cast<int>(c.fewest)) << c.what;
  }
}

// Uploads src (size bytes) into a file that holds every answer until 50 ms after the first
// write went out, with a striping that refuses every second session it asks for (one writer
// goes on); returns how many it asked for.
int sessions_asked_after_late_answers(const std::string& src, uint64_t size, const xfer::StripePolicy& policy,
                                   std::chrono::microseconds link) {
  xfer::CopyTexts texts{[](const std::string& c) { return "read: " + c; },
                            [](const std::string& c) { return "write: " + c; }};
  HeldFile file(size);
  std::atomic<bool> cancel{false};
  std::atomic<int> asked{0};
  xfer::Striping striping{policy, size, [&] {
                                ++asked;
                                std::promise<std::optional<xfer::ExtraWriter>> none;
                                none.set_value(std::nullopt);
                                return none.get_future();
                              },
                              link};
  Status result = Status::Ok();
  std::thread copy([&] {
    unique_fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    result = xfer::upload_file(in.get(), file, cancel, texts, [](uint64_t) {}, nullptr, &striping);
  });
  file.wait_sent(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  file.release();
  copy.join();
  EXPECT_TRUE(result.ok()) << result.error();
  return asked.load();
}

// A large upload whose first writes are answered slowly counts the link as long and asks
// for a second session, unless the connection's own round trip says the link is short:
// then the slowness was the server's start, and a second session would only add a server process
// and a second backlog ahead of the keystrokes.
TEST(TransferStart, SlowFirstAnswersOnAShortLinkTakeNoSecondSession) {
  const uint64_t size = 8ull << 20;
  TempDir dir{"pelko-xfer-second"};
  std::string src = (dir.path() / "src.bin").string();
  write_pattern_file(src, size, 5);
  struct Case {
    const char* what;
    std::chrono::microseconds link;
    bool second_asked;
  };
  const Case cases[] = {
      {"round trip unknown", std::chrono::microseconds(0), true},
      {"long link", std::chrono::milliseconds(40), true},
      {"short link", std::chrono::microseconds(200), false},
  };
  // The first answers come late: well past the policy's 8 ms.
  for (const Case& c : cases) {
    EXPECT_EQ(sessions_asked_after_late_answers(src, size, {1ull << 20, std::chrono::milliseconds(8), 4}, c.link),
              c.second_asked ? 1 : 0)
        << c.what;
  }
}

// On a loaded machine even the server's confirmation of a channel comes late, so the link
// itself looks long, and the first writes, met by a server process just starting, are slow
// too. The writes after them come back at once: a short link, which a second session would
// not speed up. The default policy looks at enough answers to see that.
TEST(TransferStart, ALoadedShortLinkTakesNoSecondSession) {
  const uint64_t size = 8ull << 20;
  TempDir dir{"pelko-xfer-loaded"};
  std::string src = (dir.path() / "src.bin").string();
  write_pattern_file(src, size, 7);
  xfer::StripePolicy policy;
  policy.min_size = 1ull << 20;  // the file is large enough to be striped
  // Every write sent before the release is answered well past the policy's round trip,
  // and the channel's confirmation came late.
  EXPECT_EQ(sessions_asked_after_late_answers(src, size, policy, std::chrono::milliseconds(12)), 0);
}

}  // namespace
}  // namespace pelko::test
