// Tests against the scripted misbehaving server (SshServerOptions::scripted): the server, and
// for tests that drive a Connection themselves, a key login to it with the session's files.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/remote.h"
#include "engine/sftp/remote_fs.h"
#include "engine/ssh/connection.h"
#include "support/key_login.h"
#include "support/ssh_server.h"

namespace pelko::test {

// The scripted AsyncSSH server; null on failure, with the reason in SshServer::last_error().
inline std::unique_ptr<SshServer> start_scripted_server() {
  SshServerOptions opt;
  opt.scripted = true;
  return SshServer::start(SshServer::Kind::AsyncSSH, opt);
}

class ScriptedSession : public ::testing::Test {
 protected:
  void SetUp() override {
    srv = start_scripted_server();
    ASSERT_TRUE(srv) << SshServer::last_error();
    auto r = ssh::Connection::open(key_login(*srv));
    ASSERT_TRUE(r.ok()) << r.error();
    conn = r->connection;
    session_fs = sftp::make_remote_fs(conn);
  }
  void TearDown() override {
    session_fs.reset();
    if (conn) {
      conn->close();
      conn->wait_closed();
    }
  }

  std::unique_ptr<SshServer> srv;
  std::shared_ptr<ssh::Connection> conn;
  std::shared_ptr<engine::RemoteFs> session_fs;  // the session's files
};

}  // namespace pelko::test
