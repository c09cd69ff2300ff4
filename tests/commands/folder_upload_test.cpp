// Folder uploads through the dispatcher over sftp-server: the tree that arrives, what is
// skipped (links, FIFOs), one progress stream, cancel between files, and the failures.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"

namespace pelko::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Every path below root (relative), with a trailing "/" for folders.
std::set<std::string> tree_of(const std::string& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) rel += "@";
    else if (it->is_directory()) rel += "/";
    out.insert(rel);
  }
  return out;
}

class FolderUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    h.add_pipe_session("s1");
    src = (h.dir / "photos").string();
    dst_parent = (h.dir / "remote").string();
    fs::create_directories(dst_parent);
  }
  Harness h;
  std::string src, dst_parent;
};

TEST_F(FolderUpload, NestedAndEmptyFoldersArriveLinksAndSpecialFilesAreSkipped) {
  fs::create_directories(src + "/2024/summer");
  fs::create_directories(src + "/empty");
  fs::create_directories(src + "/2024/empty-inner");
  write_pattern_file(src + "/a.jpg", 70000, 1);
  write_pattern_file(src + "/2024/b.jpg", 65536, 2);
  write_pattern_file(src + "/2024/summer/c.jpg", 1, 3);
  write_pattern_file(src + "/2024/summer/zero", 0, 4);
  write_pattern_file(src + "/back\\slash.txt", 10, 5);
  fs::create_directories(h.dir / "outside");
  write_pattern_file((h.dir / "outside" / "secret.txt").string(), 99, 6);
  fs::create_directory_symlink(h.dir / "outside", src + "/link-to-dir");
  fs::create_symlink(src + "/a.jpg", src + "/link-to-file");
  fs::create_directory_symlink(src, src + "/2024/loop");
  ASSERT_EQ(::mkfifo((src + "/fifo").c_str(), 0600), 0);

  std::string dst = dst_parent + "/photos";
  auto r = h.call("sftp_upload_dir", transfer_args("s1", src, dst, "f1"));
  ASSERT_TRUE(r.ok) << r.text;
  const std::set<std::string> expected = {"2024/", "2024/summer/", "2024/empty-inner/", "empty/", "a.jpg",
                                          "2024/b.jpg", "2024/summer/c.jpg", "2024/summer/zero", "back\\slash.txt"};
  EXPECT_EQ(tree_of(dst), expected);
  for (const char* f : {"/a.jpg", "/2024/b.jpg", "/2024/summer/c.jpg", "/back\\slash.txt"}) {
    EXPECT_EQ(file_sha256(dst + f), file_sha256(src + f)) << f;
  }
  auto ev = h.events.all("sftp_progress");
  ASSERT_FALSE(ev.empty());
  const uint64_t total = 70000 + 65536 + 1 + 0 + 10;
  EXPECT_EQ(ev.back().payload,
            json({{"task", "f1"}, {"name", "photos"}, {"dir", "up"}, {"done", total}, {"total", total}}).dump());
}

TEST_F(FolderUpload, EmptyFolderGivesOneEvent) {
  fs::create_directories(src);
  auto r = h.call("sftp_upload_dir", transfer_args("s1", src + "/", dst_parent + "/e", "f2"));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_TRUE(fs::is_directory(dst_parent + "/e"));
  auto ev = h.events.all("sftp_progress");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload, R"({"task":"f2","name":"photos","dir":"up","done":0,"total":0})");
}

TEST_F(FolderUpload, FailuresBeforeTheRemoteSideIsTouched) {
  fs::create_directories(src);
  write_pattern_file(src + "/x", 5, 1);
  fs::create_directories(dst_parent + "/exists");
  struct Case {
    std::string local, remote, expected;
    bool exact;
  };
  const std::vector<Case> cases = {
      {src + "/x", dst_parent + "/n1", "无法读取 " + src + "/x: Not a directory (os error 20)", true},
      {src + "/none", dst_parent + "/n2", "无法读取 " + src + "/none: No such file or directory (os error 2)", true},
      {src, dst_parent + "/exists", "创建远端目录 " + dst_parent + "/exists 失败（可能已存在）: SSH 错误: 创建目录失败: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local);
    auto r = h.call("sftp_upload_dir", transfer_args("s1", c.local, c.remote, "bad"));
    EXPECT_FALSE(r.ok);
    if (c.exact) EXPECT_EQ(r.text, c.expected);
    else EXPECT_EQ(r.text.rfind(c.expected, 0), 0u) << r.text;
  }
  EXPECT_FALSE(fs::exists(dst_parent + "/n1"));
  EXPECT_FALSE(fs::exists(dst_parent + "/n2"));
  EXPECT_TRUE(fs::is_empty(dst_parent + "/exists"));
  EXPECT_TRUE(h.events.all("sftp_progress").empty());
  EXPECT_EQ(h.call("sftp_upload_dir", json{{"id", "nope"}, {"local", src}, {"remote", "/x"}, {"task", "t"}}.dump()).text,
            "会话不存在: nope");
}

// The files of a flat folder in the order the upload takes them (the listing order).
std::vector<std::string> listing_order(const std::string& folder) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

// After a cancel, what arrived is a leading part of the upload order: every file whole
// except the last one, which may hold only part of its content; nothing after it.
void expect_cancelled_prefix(const std::string& src, const std::string& dst) {
  std::vector<std::string> order = listing_order(src);
  std::set<std::string> arrived;
  for (auto& e : fs::directory_iterator(dst)) arrived.insert(e.path().filename().string());
  size_t n = arrived.size();
  EXPECT_LT(n, order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    EXPECT_EQ(arrived.count(order[i]) == 1, i < n) << "arrived files must be the first " << n << " in order";
    if (i + 1 < n) EXPECT_EQ(file_sha256(dst + "/" + order[i]), file_sha256(src + "/" + order[i]));
    if (i + 1 == n) EXPECT_LE(fs::file_size(dst + "/" + order[i]), fs::file_size(src + "/" + order[i]));
  }
}

TEST_F(FolderUpload, CancelBetweenFilesKeepsEarlierFilesWhole) {
  fs::create_directories(src);
  // Many files of a few chunks each; cancel once the transfer runs.
  for (int i = 0; i < 400; ++i) write_pattern_file(src + "/f" + std::to_string(1000 + i), 300000, static_cast<uint32_t>(i));
  std::string dst = dst_parent + "/c";
  auto pending = h.start("sftp_upload_dir", transfer_args("s1", src, dst, "fc"));
  ASSERT_TRUE(h.cancel_while_running(pending, "fc", 5000, std::chrono::milliseconds(1)));
  auto r = pending.wait();
  EXPECT_EQ(r.text, "已取消");
  expect_cancelled_prefix(src, dst);
  EXPECT_EQ(h.call("sftp_cancel", R"({"task":"fc"})").text, "false");
}

TEST_F(FolderUpload, CancelAmongSmallFilesStopsAtOneFileAndNothingAfterIt) {
  fs::create_directories(src);
  // Small files go several at a time; a cancel must still leave the picture of a
  // one-by-one upload: whole files, at most one partial one, nothing after it.
  for (int i = 0; i < 3000; ++i) write_pattern_file(src + "/s" + std::to_string(i), 1000 + i % 7, static_cast<uint32_t>(i));
  std::string dst = dst_parent + "/small";
  auto pending = h.start("sftp_upload_dir", transfer_args("s1", src, dst, "fs"));
  ASSERT_TRUE(h.cancel_while_running(pending, "fs", 5000, std::chrono::microseconds(200)));
  EXPECT_EQ(pending.wait().text, "已取消");
  expect_cancelled_prefix(src, dst);
  // No progress event claims more than the files that arrived whole.
  uint64_t whole = 0;
  auto order = listing_order(src);
  for (const auto& name : order) {
    if (!fs::exists(dst + "/" + name) || file_sha256(dst + "/" + name) != file_sha256(src + "/" + name)) break;
    whole += fs::file_size(src + "/" + name);
  }
  for (auto& e : h.events.all("sftp_progress")) EXPECT_LE(json::parse(e.payload)["done"].get<uint64_t>(), whole);
}

TEST_F(FolderUpload, TheDispatchersEndDuringTheCopyAnswersAFailure) {
  fs::create_directories(src);
  for (int i = 0; i < 3000; ++i) write_pattern_file(src + "/s" + std::to_string(i), 1000, static_cast<uint32_t>(i));
  std::string dst = dst_parent + "/ending";
  auto pending = h.start("sftp_upload_dir", transfer_args("s1", src, dst, "fe"));
  ASSERT_TRUE(h.events.wait_for("sftp_progress", std::chrono::seconds(120)));
  // The session lanes stop taking jobs first, so the upload's next file is dropped; its
  // end waits for the upload, which answers before it.
  h.dispatcher.reset();
  ASSERT_TRUE(pending.done());
  EXPECT_EQ(pending.wait().text, "写入 " + dst + " 失败: 任务被取消");
}

}  // namespace
}  // namespace pelko::test
