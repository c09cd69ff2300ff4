// Remote files against a misbehaving server: the scripted variant of the AsyncSSH fixture
// (listings that never end, entries with hostile names).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>

#include "engine/remote.h"
#include "engine/ssh/connection.h"
#include "support/ssh_server.h"

namespace fs = std::filesystem;
using namespace pelko;
using namespace pelko::test;

namespace {

class Scripted : public ::testing::Test {
 protected:
  void SetUp() override {
    SshServerOptions opt;
    opt.scripted = true;
    srv = SshServer::start(SshServer::Kind::AsyncSSH, opt);
    ASSERT_TRUE(srv) << SshServer::last_error();
    ssh::ConnectOptions o;
    o.host = srv->host();
    o.port = srv->port();
    o.user = srv->key_user();
    o.auth = KeyAuth{srv->key_path(KeyType::Ed25519), std::nullopt};
    o.known_hosts.lookup = [](const std::string&) { return std::optional<std::string>(); };
    o.known_hosts.trust = [](const std::string&, const std::string&) {};
    auto r = ssh::Connection::open(std::move(o));
    ASSERT_TRUE(r.ok()) << r.error();
    conn = r->connection;
    remote = make_remote_fs(conn);
  }
  void TearDown() override {
    remote.reset();
    if (conn) {
      conn->close();
      conn->wait_closed();
    }
  }
  std::unique_ptr<SshServer> srv;
  std::shared_ptr<ssh::Connection> conn;
  std::shared_ptr<RemoteFs> remote;
};

}  // namespace

// A listing that never ends stops at the cap with a clear text instead of growing without
// bound, and the session's file channel goes on serving.
TEST_F(Scripted, EndlessListingStopsAtTheCap) {
  auto r = remote->list("/pelko-endless");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "SSH 错误: 读取目录失败: 目录条目过多（超过 200000 个或 64 MiB），已停止读取");
  auto home = remote->home();
  ASSERT_TRUE(home.ok()) << home.error();
  EXPECT_EQ(*home, "/home/pelko-key");
  auto ls = remote->list("/");
  ASSERT_TRUE(ls.ok()) << ls.error();
  EXPECT_FALSE(ls->empty());
}

// Entries with control characters, line breaks and shell syntax in their names are data:
// the listing comes back whole and sorted, without "." and "..".
TEST_F(Scripted, HostileNamesInAListingAreData) {
  std::random_device rd;
  const std::string dir = "/tmp/pelko-hostile-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
  ASSERT_TRUE(remote->mkdir(dir).ok());
  auto ls = remote->list(dir);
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
