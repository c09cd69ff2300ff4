// Remote files against a misbehaving server: the scripted variant of the AsyncSSH fixture
// (listings that never end, entries with hostile names, requests never answered).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <atomic>
#include <functional>
#include <random>
#include <set>

#include "engine/remote.h"
#include "engine/sftp/remote_fs.h"
#include "engine/ssh/connection.h"
#include "support/scripted_session.h"

namespace fs = std::filesystem;
using namespace pelko;
using namespace pelko::test;

using pelko::engine::RemoteFs;
using pelko::sftp::make_remote_fs;

namespace {

using Scripted = ScriptedSession;

}  // namespace

// A listing that never ends stops at the cap with a clear text instead of growing without
// bound, and the session's file channel goes on serving.
TEST_F(Scripted, EndlessListingStopsAtTheCap) {
  auto r = session_fs->list("/pelko-endless");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "SSH 错误: 读取目录失败: 目录条目过多（超过 200000 个或 64 MiB），已停止读取");
  auto home = session_fs->home();
  ASSERT_TRUE(home.ok()) << home.error();
  EXPECT_EQ(*home, "/home/pelko-key");
  auto ls = session_fs->list("/");
  ASSERT_TRUE(ls.ok()) << ls.error();
  EXPECT_FALSE(ls->empty());
}

// Entries with control characters, line breaks and shell syntax in their names are data:
// the listing comes back whole and sorted, without "." and "..".
TEST_F(Scripted, HostileNamesInAListingAreData) {
  std::random_device rd;
  const std::string dir = "/tmp/pelko-hostile-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
  ASSERT_TRUE(session_fs->mkdir(dir).ok());
  auto ls = session_fs->list(dir);
  std::error_code ec;
  fs::remove_all(dir, ec);
  ASSERT_TRUE(ls.ok()) << ls.error();
  std::set<std::string> names;
  for (auto& e : *ls) names.insert(e.name);
  EXPECT_FALSE(names.count(".") || names.count(".."));
  for (const char* n : {"x\rtouch F\rx", "line\nfeed", "esc\x1b[31mred", "$(touch P1)", "sp ace"})
    EXPECT_TRUE(names.count(n)) << n;
  EXPECT_EQ((*ls)[0].path.rfind(dir + "/", 0), 0u);
}

// A remote-file request the server never answers fails once the request limit has passed,
// with a text naming the limit, and the next call opens a fresh SFTP channel that works;
// for each of the requests a user can make on a path.
TEST_F(Scripted, UnansweredRequestFailsAtTheLimitAndTheChannelIsReopened) {
  std::atomic<int> opens{0};
  auto inner = sftp::connection_opener(conn);
  sftp::SlotOptions opt;
  opt.request_limit = std::chrono::milliseconds(1000);
  auto fs = sftp::make_remote_fs_with(
      [&](sftp::Clock::time_point deadline) {
        ++opens;
        return inner(deadline);
      },
      opt);
  const std::string p = "/tmp/pelko-stall";
  const std::string limit = "服务器 1 秒内没有回应，已放弃该请求（SFTP 通道将在下次操作时重新打开）";
  const std::vector<std::pair<std::string, std::function<std::string()>>> cases = {
      {"读取目录失败: ", [&] { return fs->list(p).error(); }},
      {"读取属性失败: ", [&] { return fs->stat(p).error(); }},
      {"创建目录失败: ", [&] { return fs->mkdir(p).error(); }},
      {"删除文件失败: ", [&] { return fs->remove(p, false).error(); }},
      {"删除目录失败: ", [&] { return fs->remove(p, true).error(); }},
      {"重命名失败: ", [&] { return fs->rename(p, p + "-2").error(); }},
      {"打开远端文件失败: ", [&] { return fs->open_read(p).error(); }},
  };
  ASSERT_TRUE(fs->home().ok());
  for (const auto& [what, call] : cases) {
    int before = opens;
    EXPECT_EQ(call(), "SSH 错误: " + what + limit);
    auto home = fs->home();
    ASSERT_TRUE(home.ok()) << what << home.error();
    EXPECT_EQ(*home, "/home/pelko-key");
    EXPECT_EQ(opens, before + 1) << what << ": the next call runs on a new channel";
  }
  EXPECT_EQ(sftp::limit_text(std::chrono::milliseconds(30000)), "30 秒");
  EXPECT_EQ(sftp::limit_text(std::chrono::milliseconds(1500)), "1500 毫秒");
}
