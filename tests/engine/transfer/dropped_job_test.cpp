// Transfers whose runner stops under them, as the session lanes and the task pools do while
// the program ends: a job posted then is dropped without running. The transfer that waits
// for it answers a failure (or, for an extra SFTP session, goes on without it); nothing
// throws.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/transfer/file_transfer.h"
#include "engine/transfer/folder_upload.h"
#include "support/event_recorder.h"
#include "support/pattern_file.h"
#include "support/temp_dir.h"
#include "xfer_test_util.h"

namespace pelko::test {
namespace {

namespace stdfs = std::filesystem;

// Runs its first `keep` jobs, each on a thread of its own, then drops every later one
// unrun, as a runner that is stopping does.
class StopsAfter {
 public:
  explicit StopsAfter(int keep) : keep_(keep) {}
  xfer::Runner runner() {
    return [this, run = threads_.runner()](std::function<void()> job) {
      if (taken_.fetch_add(1) < keep_) run(std::move(job));
    };
  }

 private:
  const int keep_;
  std::atomic<int> taken_{0};
  ThreadPerJob threads_;
};

struct DroppingSurroundings {
  DroppingSurroundings(int blocking_keeps, int session_keeps, std::shared_ptr<PipeLink> with_link,
                       xfer::StripePolicy stripes = {})
      : blocking(blocking_keeps), session(session_keeps), link(std::move(with_link)), registry(stripes) {}
  StopsAfter blocking, session;
  std::shared_ptr<PipeLink> link;
  xfer::TransferRegistry registry;
  EventRecorder events;
  xfer::TransferContext ctx{pipe_fs(kSftpServer), link, registry, events, blocking.runner(), session.runner()};
};

size_t files_in(const std::string& folder) {
  size_t n = 0;
  for (auto& e : stdfs::recursive_directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

TEST(DroppedJob, AFolderFileWhoseJobIsDroppedFailsTheUploadThere) {
  TempDir dir{"pelko-xfer-dropped"};
  std::string src = (dir / "many").string(), dst = (dir / "copy").string();
  stdfs::create_directories(src);
  for (int i = 0; i < 100; ++i) write_pattern_file(src + "/f" + std::to_string(i), 500 + i, static_cast<uint32_t>(i));
  // No link: every small file goes over the session's own SFTP, each as a job of the
  // session's runner, which stops after ten of them.
  DroppingSurroundings s(100, 10, nullptr);
  Status up = xfer::FolderUpload(s.ctx, {src, dst, "dir"}).run();
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error(), "写入 " + dst + " 失败: 任务被取消");
  EXPECT_EQ(files_in(dst), 10u) << "the files before the dropped one stay, those started after it go";
  EXPECT_FALSE(s.registry.cancel("dir")) << "the transfer id is gone once the upload ended";
}

TEST(DroppedJob, AnExtraSessionWhoseOpeningIsDroppedIsLeftOut) {
  struct Case {
    const char* what;
    bool folder;
  };
  for (const Case& c : {Case{"the extra sessions of a folder of small files", true},
                        Case{"the second writer of one file", false}}) {
    SCOPED_TRACE(c.what);
    TempDir dir{"pelko-xfer-dropped"};
    std::string src = (dir / "src").string(), dst = (dir / "dst").string();
    // The blocking runner takes the folder's walk, then drops the openings of sessions.
    auto link = std::make_shared<PipeLink>();
    DroppingSurroundings s(c.folder ? 1 : 0, 1000, link, xfer::StripePolicy{0, std::chrono::microseconds(0), 0});
    Status up;
    if (c.folder) {
      stdfs::create_directories(src);
      for (int i = 0; i < 40; ++i) {
        write_pattern_file(src + "/f" + std::to_string(i), 100 + i, static_cast<uint32_t>(i));
      }
      up = xfer::FolderUpload(s.ctx, {src, dst, "t"}).run();
    } else {
      write_pattern_file(src, (4ull << 20) + 17, 5);
      up = xfer::upload(s.ctx, {src, dst, "t"});
    }
    ASSERT_TRUE(up.ok()) << up.error();
    EXPECT_EQ(link->opened.load(), 0);
    if (c.folder) {
      for (int i = 0; i < 40; ++i) {
        std::string name = "/f" + std::to_string(i);
        EXPECT_EQ(file_sha256(dst + name), file_sha256(src + name)) << name;
      }
    } else {
      EXPECT_EQ(file_sha256(dst), file_sha256(src));
    }
  }
}

}  // namespace
}  // namespace pelko::test
