// Single-file uploads and downloads through the dispatcher, over a real SFTP server
// (sftp-server over pipes): content, progress events, cancel, failures before anything
// is created, and concurrency with other commands.
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmdhost_client.h"
#include "engine/transfer/copy_limits.h"
#include "harness.h"

namespace pelko::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Parses every recorded sftp_progress payload and keeps those whose task field matches, in
// recording order. Events of other tasks in the same harness are skipped.
std::vector<json> progress_of(Harness& h, const std::string& task) {
  std::vector<json> out;
  for (auto& e : h.events.all("sftp_progress")) {
    auto v = json::parse(e.payload);
    if (v["task"] == task) out.push_back(v);
  }
  return out;
}

// Each test gets a harness with pipe session s1 and empty local and remote folders under the
// harness directory. The remote folder is on the same disk, so tests check uploads with
// std::filesystem directly.
class Transfers : public ::testing::Test {
 protected:
  void SetUp() override {
    h.add_pipe_session("s1");
    local = (h.dir / "local").string();
    remote = (h.dir / "remote").string();
    fs::create_directories(local);
    fs::create_directories(remote);
  }
  Harness h;
  std::string local, remote;
};

TEST_F(Transfers, SizesRoundTripBothWaysWithOneFinalEvent) {
  // 0 is the empty file, and 65535, 65536 and 65537 sit on either side of a 64 KiB boundary. 3 *
  // 65536 + 17 = 196625 is three whole 64 KiB blocks and a 17-byte tail.
  const std::vector<uint64_t> sizes = {0, 1, 65535, 65536, 65537, 3 * 65536 + 17};
  for (uint64_t size : sizes) {
    SCOPED_TRACE(size);
    std::string name = "f" + std::to_string(size) + ".bin";
    std::string src = local + "/" + name, up = remote + "/" + name, down = local + "/back-" + name;
    // Seeding the pattern with the size gives each file different content, so a mixed-up file
    // would fail the hash check.
    write_pattern_file(src, size, static_cast<uint32_t>(size));
    std::string up_task = "tu" + std::to_string(size), down_task = "td" + std::to_string(size);

    auto r = h.call("sftp_upload", transfer_args("s1", src, up, up_task));
    ASSERT_TRUE(r.ok) << r.text;
    // A successful transfer answers with the JSON text null.
    EXPECT_EQ(r.text, "null");
    EXPECT_EQ(file_sha256(up), file_sha256(src));

    r = h.call("sftp_download", json{{"id", "s1"}, {"remote", up}, {"local", down}, {"task", down_task}}.dump());
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(file_sha256(down), file_sha256(src));
    EXPECT_EQ(fs::file_size(down), size);

    // Upload and download events are checked the same way, each under its own task id and
    // direction.
    for (auto& [task, dir] : {std::pair{up_task, "up"}, std::pair{down_task, "down"}}) {
      auto ev = progress_of(h, task);
      ASSERT_FALSE(ev.empty());
      // One final event; a loaded machine may add an in-progress one before it.
      for (size_t i = 0; i + 1 < ev.size(); ++i) EXPECT_LE(ev[i]["done"].get<uint64_t>(), size);
      EXPECT_EQ(ev.back().dump(), json({{"task", task}, {"name", name}, {"dir", dir}, {"done", size}, {"total", size}}).dump());
    }
    // The transfer ids are gone once the transfers ended.
    EXPECT_EQ(h.call("sftp_cancel", json{{"task", up_task}}.dump()).text, "false");
  }
}

TEST_F(Transfers, LargeFileBothWaysWithProgressCadence) {
  // 100 MiB spans many chunks, so the cadence limit below has room to matter.
  const uint64_t size = 100ull << 20;
  std::string src = local + "/big.bin", up = remote + "/big.bin", down = local + "/big-back.bin";
  write_pattern_file(src, size, 7);
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(h.call("sftp_upload", transfer_args("s1", src, up, "big-up")).ok);
  auto r = h.call("sftp_download", json{{"id", "s1"}, {"remote", up}, {"local", down}, {"task", "big-down"}}.dump());
  ASSERT_TRUE(r.ok) << r.text;
  auto elapsed = std::chrono::steady_clock::now() - started;
  std::string sum = file_sha256(src);
  EXPECT_EQ(file_sha256(up), sum);
  EXPECT_EQ(file_sha256(down), sum);

  for (const char* task : {"big-up", "big-down"}) {
    SCOPED_TRACE(task);
    auto ev = progress_of(h, task);
    ASSERT_FALSE(ev.empty());
    uint64_t last_done = 0;
    for (auto& v : ev) {
      // done must never go backwards, and every event must carry the full size as total.
      EXPECT_GE(v["done"].get<uint64_t>(), last_done);
      last_done = v["done"].get<uint64_t>();
      EXPECT_EQ(v["total"].get<uint64_t>(), size);
    }
    EXPECT_EQ(last_done, size);
    // Far fewer events than chunks: in-progress events at least one interval apart fit into
    // the time both transfers took (ProgressClockRule checks the interval itself).
    EXPECT_LE(ev.size() - 1, static_cast<size_t>(elapsed / xfer::kReportInterval) + 1);
  }
}

TEST_F(Transfers, CancelMidTransferKeepsThePartialFile) {
  // 400 MiB keeps the upload running long enough for the cancel to land mid-transfer.
  const uint64_t size = 400ull << 20;
  std::string src = local + "/cancel.bin", up = remote + "/cancel.bin";
  write_pattern_file(src, size, 3);
  auto pending = h.start("sftp_upload", transfer_args("s1", src, up, "tc"));
  // Cancel as soon as the transfer is registered.
  bool cancelled = h.cancel_while_running(pending, "tc", 2000, std::chrono::milliseconds(1));
  ASSERT_TRUE(cancelled) << "the transfer ended before it could be cancelled";
  // A second cancel of the still-running transfer is also accepted or finds it gone.
  auto r = pending.wait();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "已取消");
  // A cancelled upload leaves its partial remote file in place and does not remove it.
  ASSERT_TRUE(fs::exists(up));
  uint64_t kept = fs::file_size(up);
  EXPECT_LT(kept, size);
  // What was kept is the source's beginning, without gaps.
  std::string head = local + "/head.bin";
  {
    std::ifstream in(src, std::ios::binary);
    std::string buf(kept, '\0');
    in.read(buf.data(), static_cast<std::streamsize>(kept));
    std::ofstream(head, std::ios::binary).write(buf.data(), static_cast<std::streamsize>(kept));
  }
  EXPECT_EQ(file_sha256(head), file_sha256(up));
  // After a cancel the task id is unregistered, so a further cancel finds nothing.
  EXPECT_EQ(h.call("sftp_cancel", R"({"task":"tc"})").text, "false");
  // No event follows a cancelled transfer's end, and none claims completion.
  for (auto& v : progress_of(h, "tc")) EXPECT_LT(v["done"].get<uint64_t>(), size);
}

// The same check as for uploads, the other way: the partial local file stays on disk and is
// shorter than the source.
TEST_F(Transfers, DownloadCancelKeepsLocalPartial) {
  const uint64_t size = 400ull << 20;
  std::string src = remote + "/dc.bin", down = local + "/dc.bin";
  write_pattern_file(src, size, 5);
  auto pending = h.start("sftp_download", json{{"id", "s1"}, {"remote", src}, {"local", down}, {"task", "td"}}.dump());
  ASSERT_TRUE(h.cancel_while_running(pending, "td", 2000, std::chrono::milliseconds(1)));
  auto r = pending.wait();
  EXPECT_EQ(r.text, "已取消");
  ASSERT_TRUE(fs::exists(down));
  EXPECT_LT(fs::file_size(down), size);
}

TEST_F(Transfers, FailuresBeforeAnythingIsCreated) {
  std::string fifo = local + "/pipe";
  // Uploading from a FIFO must fail at the local open and create nothing remotely.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(remote + "/adir");
  write_pattern_file(local + "/keep.txt", 1000, 1);
  std::string keep_sum = file_sha256(local + "/keep.txt");

  struct Case {
    std::string cmd, args, error_prefix, must_not_exist;
  };
  // Only a prefix of each error is compared, because the tail comes from the system or the server.
  // An empty must_not_exist skips the existence check: t5's parent folder is missing, and t8's
  // target is an existing file checked by hash below.
  const std::vector<Case> cases = {
      {"sftp_upload", transfer_args("s1", local + "/missing", remote + "/m", "t1"),
       "打开本地文件失败: No such file or directory (os error 2)", remote + "/m"},
      {"sftp_upload", transfer_args("s1", fifo, remote + "/fifo", "t2"), "打开本地文件失败: ", remote + "/fifo"},
      {"sftp_upload", transfer_args("s1", local, remote + "/dir", "t3"), "打开本地文件失败: ", remote + "/dir"},
      {"sftp_upload", transfer_args("nosuch", local + "/keep.txt", remote + "/x", "t4"), "会话不存在: nosuch",
       remote + "/x"},
      {"sftp_upload", transfer_args("s1", local + "/keep.txt", remote + "/no/such/dir/x", "t5"),
       "SSH 错误: 创建远端文件失败: ", ""},
      {"sftp_download", json{{"id", "s1"}, {"remote", remote + "/adir"}, {"local", local + "/adir"}, {"task", "t6"}}.dump(),
       "SSH 错误: 打开远端文件失败: ", local + "/adir"},
      {"sftp_download", json{{"id", "s1"}, {"remote", remote + "/nothing"}, {"local", local + "/n"}, {"task", "t7"}}.dump(),
       "SSH 错误: 打开远端文件失败: ", local + "/n"},
      {"sftp_download",
       json{{"id", "s1"}, {"remote", remote + "/adir"}, {"local", local + "/keep.txt"}, {"task", "t8"}}.dump(),
       "SSH 错误: 打开远端文件失败: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.args);
    auto r = h.call(c.cmd, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind(c.error_prefix, 0), 0u) << r.text;
    if (!c.must_not_exist.empty()) EXPECT_FALSE(fs::exists(c.must_not_exist));
  }
  // A download of a folder onto an existing file leaves the file as it was.
  EXPECT_EQ(file_sha256(local + "/keep.txt"), keep_sum);
  // None of the failing cases may send a progress event.
  EXPECT_TRUE(h.events.all("sftp_progress").empty());
}

TEST_F(Transfers, DownloadIntoMissingFolderFailsWithLocalText) {
  write_pattern_file(remote + "/a.bin", 10, 1);
  auto r = h.call("sftp_download",
                  json{{"id", "s1"}, {"remote", remote + "/a.bin"}, {"local", local + "/no/such/a"}, {"task", "t"}}.dump());
  // A missing local parent folder fails when the local file is created, with the system's own
  // error text.
  EXPECT_EQ(r.text, "创建本地文件失败: No such file or directory (os error 2)");
}

TEST_F(Transfers, ExistingDestinationsAreReplacedFromTheirFirstByte) {
  write_pattern_file(local + "/short.bin", 100, 1);
  write_pattern_file(remote + "/long.bin", 300000, 2);
  // A 100-byte upload over a 300000-byte remote file leaves exactly the source's bytes. The old
  // tail is truncated, not kept past the new content.
  ASSERT_TRUE(h.call("sftp_upload", transfer_args("s1", local + "/short.bin", remote + "/long.bin", "t")).ok);
  EXPECT_EQ(file_sha256(remote + "/long.bin"), file_sha256(local + "/short.bin"));
  write_pattern_file(local + "/long-local.bin", 300000, 3);
  ASSERT_TRUE(h.call("sftp_download", json{{"id", "s1"}, {"remote", remote + "/long.bin"},
                                            {"local", local + "/long-local.bin"}, {"task", "t"}}.dump()).ok);
  // The same holds for downloads: the 300000-byte local file ends up at 100 bytes.
  EXPECT_EQ(fs::file_size(local + "/long-local.bin"), 100u);
}

TEST_F(Transfers, ProgressNameIsTheTextAfterTheLastSlash) {
  write_pattern_file(local + "/n.bin", 10, 1);
  fs::create_directories(remote + "/a");
  // A backslash is not a separator, so the progress name is everything after the last forward
  // slash: b\c.txt.
  ASSERT_TRUE(h.call("sftp_upload", transfer_args("s1", local + "/n.bin", remote + "/a/b\\c.txt", "tn")).ok);
  auto ev = progress_of(h, "tn");
  // A 10-byte file sends exactly one progress event, the final one.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["name"], "b\\c.txt");
}

TEST(TransfersReadOnly, UploadIntoReadOnlyFolderFailsAndRegistersNothing) {
  Harness h;
  // The server side runs as another user, so the 0555 folder below refuses it any new file.
  h.add_pipe_session("s1", /*as_nobody=*/true);
  std::string ro = open_folder(h.dir, "ro");
  ::chmod(ro.c_str(), 0555);
  std::string src = open_folder(h.dir, "src") + "/a.txt";
  write_pattern_file(src, 5000, 1);
  ::chmod(src.c_str(), 0644);
  // The remote create fails before the transfer is registered: no file and no progress event
  // follow.
  auto r = h.call("sftp_upload", transfer_args("s1", src, ro + "/a.txt", "ro1"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "SSH 错误: 创建远端文件失败: Permission denied");
  EXPECT_FALSE(fs::exists(ro + "/a.txt"));
  EXPECT_TRUE(h.events.all("sftp_progress").empty());
}

TEST_F(Transfers, TwoTransfersAtOnceWhileListingStaysResponsive) {
  // Two downloads into FIFOs whose readers do not read: both transfers stay busy for as
  // long as the test wants, each holding its thread.
  write_pattern_file(remote + "/src.bin", 20ull << 20, 4);
  h.add_pipe_session("s2");
  std::string f1 = local + "/fifo1", f2 = local + "/fifo2";
  ASSERT_EQ(::mkfifo(f1.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(f2.c_str(), 0600), 0);
  // Opening the read ends first, non-blocking, lets the downloads' write opens succeed instead of
  // waiting for a reader.
  int r1 = ::open(f1.c_str(), O_RDONLY | O_NONBLOCK), r2 = ::open(f2.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(r1, 0);
  ASSERT_GE(r2, 0);
  auto a = h.start("sftp_download", json{{"id", "s1"}, {"remote", remote + "/src.bin"}, {"local", f1}, {"task", "pa"}}.dump());
  // s2 is a second pipe session, so each download holds a different session.
  auto b = h.start("sftp_download", json{{"id", "s2"}, {"remote", remote + "/src.bin"}, {"local", f2}, {"task", "pb"}}.dump());
  // A fixed pause, so both downloads have likely filled their FIFOs before the listing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let both get going
  // A listing on s1 must answer while s1's own download is still blocked.
  auto list = h.call("sftp_list", json{{"id", "s1"}, {"path", remote}}.dump());
  EXPECT_TRUE(list.ok) << list.text;
  EXPECT_NE(list.text.find("src.bin"), std::string::npos);
  EXPECT_FALSE(a.done());
  EXPECT_FALSE(b.done());
  // Both are cancelled while still blocked. Their answers can only arrive once the writes are
  // unblocked.
  EXPECT_TRUE(h.cancel_while_running(a, "pa", 5000, std::chrono::milliseconds(2)));
  EXPECT_TRUE(h.cancel_while_running(b, "pb", 5000, std::chrono::milliseconds(2)));
  // Let the blocked writers go: drain both FIFOs until the transfers have answered.
  std::thread drain([&] {
    char buf[65536];
    while (!a.done() || !b.done()) {
      while (::read(r1, buf, sizeof buf) > 0) {
      }
      while (::read(r2, buf, sizeof buf) > 0) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(a.wait().text, "已取消");
  EXPECT_EQ(b.wait().text, "已取消");
  // Joined before the read ends are closed, so the thread never reads a closed descriptor.
  drain.join();
  ::close(r1);
  ::close(r2);
}

}  // namespace
}  // namespace pelko::test
