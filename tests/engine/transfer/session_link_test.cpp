// The transfers as the command layer runs them, with the session's parts handed in: the
// session's own SFTP and every extra SFTP session are sftp-server processes over pipes, the
// rules for a second session come from the registry the transfer is given. What arrives
// is checked, and how many extra sessions the transfer asked its link for.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

// One transfer's surroundings: a registry with the given policy, a recorder of its events,
// a link that counts the sessions it opens, and a thread for each job.
struct Surroundings {
  explicit Surroundings(xfer::StripePolicy stripes) : registry(stripes) {}
  ThreadPerJob threads;
  xfer::TransferRegistry registry;
  EventRecorder events;
  std::shared_ptr<PipeLink> link = std::make_shared<PipeLink>();
  xfer::TransferContext ctx{pipe_fs(kSftpServer), link, registry, events, threads.runner(), threads.runner()};

  std::string last_progress() const {
    auto ev = events.all("sftp_progress");
    return ev.empty() ? "" : ev.back().payload;
  }
};

std::string final_event(const std::string& task, const std::string& name, uint64_t size) {
  return nlohmann::ordered_json{{"task", task}, {"name", name}, {"dir", "up"}, {"done", size}, {"total", size}}.dump();
}

TEST(TransferWithLink, OneFilesSecondSessionFollowsTheRegistrysPolicy) {
  struct Case {
    const char* what;
    xfer::StripePolicy stripes;
    int sessions_opened;
  };
  const Case cases[] = {
      {"forced from the first write", {0, std::chrono::microseconds(0), 0}, 1},
      {"the file is below the size for a second session", {1ull << 40, std::chrono::microseconds(0), 0}, 0},
  };
  const uint64_t size = (20ull << 20) + 4321;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir{"pelko-xfer-link"};
    std::string src = (dir / "src.bin").string(), dst = (dir / "dst.bin").string();
    write_pattern_file(src, size, 13);
    Surroundings s(c.stripes);
    Status up = xfer::upload(s.ctx, {src, dst, "t1"});
    ASSERT_TRUE(up.ok()) << up.error();
    EXPECT_EQ(file_sha256(dst), file_sha256(src));
    EXPECT_EQ(s.link->opened.load(), c.sessions_opened);
    EXPECT_EQ(s.last_progress(), final_event("t1", "dst.bin", size));
    EXPECT_FALSE(s.registry.cancel("t1")) << "the transfer id is gone once the upload ended";
  }
}

TEST(TransferWithLink, ManySmallFilesOfAFolderGoOverExtraSessions) {
  struct Case {
    int files;
    int sessions_opened;
  };
  for (const Case& c : {Case{40, 3}, Case{10, 0}}) {
    SCOPED_TRACE(c.files);
    TempDir dir{"pelko-xfer-folder"};
    std::string src = (dir / "many").string(), dst = (dir / "copy").string();
    uint64_t total = 0;
    for (int i = 0; i < c.files; ++i) {
      std::string sub = src + "/d" + std::to_string(i % 2);
      stdfs::create_directories(sub);
      write_pattern_file(sub + "/f" + std::to_string(i), 100 + 37 * i, static_cast<uint32_t>(i));
      total += 100 + 37 * i;
    }
    Surroundings s(xfer::StripePolicy{});
    Status up = xfer::FolderUpload(s.ctx, {src, dst, "dir"}).run();
    ASSERT_TRUE(up.ok()) << up.error();
    for (int i = 0; i < c.files; ++i) {
      std::string rel = "/d" + std::to_string(i % 2) + "/f" + std::to_string(i);
      EXPECT_EQ(file_sha256(dst + rel), file_sha256(src + rel)) << rel;
    }
    EXPECT_EQ(s.link->opened.load(), c.sessions_opened);
    EXPECT_EQ(s.last_progress(), final_event("dir", "many", total));
  }
}

}  // namespace
}  // namespace pelko::test
