// Keep-alive against a server that stops answering: the connection ends after exactly its
// count of unanswered probes (counted, no clock compared), and an answering idle
// connection is never ended.
#include <gtest/gtest.h>

#include <thread>

#include "engine/remote.h"
#include "engine/ssh/connection.h"
#include "engine/ssh/exec.h"
#include "support/key_login.h"
#include "support/ssh_server.h"

namespace pelko::test {

using ssh::make_remote_exec;

namespace {

using namespace std::chrono_literals;

Result<ssh::Connection::Opened> connect(const SshServer& srv, std::chrono::milliseconds interval, int max) {
  ssh::ConnectOptions o = key_login(srv);
  o.keepalive_interval = interval;
  o.keepalive_max = max;
  return ssh::Connection::open(std::move(o));
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The server is stopped once it has run a command for us (so every process serving the
// connection exists: OpenSSH starts its post-login one after the login answer), well before
// the first expiry, so every probe goes unanswered. What arrived before the first probe must
// not earn an extra one.
TEST(KeepAlive, SilentServerIsDroppedAfterExactlyItsCountOfProbes) {
  auto srv = SshServer::start(SshServer::Kind::OpenSSH);
  ASSERT_TRUE(srv) << SshServer::last_error();
  const int max = 2;
  auto opened = connect(*srv, 2000ms, max);
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto conn = opened->connection;
  auto ran = make_remote_exec(conn)->exec("echo ready", std::chrono::seconds(30));
  ASSERT_TRUE(ran.ok()) << ran.error();
  srv->pause();
  bool ended = wait_until([&] { return !conn->alive(); }, 60s);
  srv->resume();
  ASSERT_TRUE(ended);
  EXPECT_EQ(conn->end_reason(), ssh::kKeepaliveTimeout);
  EXPECT_EQ(conn->keepalive_probes(), max);
  conn->wait_closed();
}

// An idle server that answers keeps the connection however many intervals pass.
TEST(KeepAlive, AnsweringIdleServerIsKept) {
  auto srv = SshServer::start(SshServer::Kind::OpenSSH);
  ASSERT_TRUE(srv) << SshServer::last_error();
  auto opened = connect(*srv, 250ms, 3);
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto conn = opened->connection;
  // Without the answers counted, the fourth expiry would end it.
  EXPECT_TRUE(wait_until([&] { return conn->keepalive_probes() >= 8 || !conn->alive(); }, 60s));
  EXPECT_TRUE(conn->alive()) << conn->end_reason();
  conn->close();
  conn->wait_closed();
}

}  // namespace
}  // namespace pelko::test
