// The shared SSH server fixtures start, answer on their port and stop.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>

#include "support/ssh_server.h"

namespace pelko::test {
namespace {

class FixtureTest : public ::testing::TestWithParam<SshServer::Kind> {};

// The fingerprint is "SHA256:" plus 43 unpadded base64 characters of a 32-byte digest, 50 in all.
TEST_P(FixtureTest, StartsWithFingerprintAndStopsByPid) {
  auto srv = SshServer::start(GetParam());
  ASSERT_TRUE(srv) << SshServer::last_error();
  EXPECT_EQ(srv->fingerprint().size(), 50u);
  EXPECT_EQ(srv->fingerprint().rfind("SHA256:", 0), 0u);
  pid_t pid = srv->pid();
  std::string old_fp = srv->fingerprint();
  ASSERT_TRUE(srv->restart_with_new_host_key()) << SshServer::last_error();
  EXPECT_NE(srv->fingerprint(), old_fp);
  // Restarting runs a new server process, so the pid is read again for the check after reset.
  pid = srv->pid();
  srv.reset();
  // Signal 0 only tests whether the process exists. A failure means resetting the fixture stopped
  // the server.
  EXPECT_NE(::kill(pid, 0), 0) << "server still running after the fixture ended";
}

INSTANTIATE_TEST_SUITE_P(Servers, FixtureTest,
                         ::testing::Values(SshServer::Kind::OpenSSH, SshServer::Kind::Dropbear,
                                           SshServer::Kind::AsyncSSH),
                         [](const auto& i) { return SshServer::test_name(i.param); });

}  // namespace
}  // namespace pelko::test
