// One file's upload carried by two SFTP sessions of the connection, through the dispatcher
// against real sshd and Dropbear with the second session forced (the copy loop itself:
// tests/engine/transfer/striped_upload_test.cpp).
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/transfer/stripe_policy.h"
#include "harness.h"
#include "support/ssh_server.h"

namespace pelko::test {
namespace {

using json = nlohmann::ordered_json;

// The whole command against real servers with the second session forced: the file arrives
// whole, a size that is not a multiple of the chunk, with one final progress event, and
// the session's own SFTP channel serves the next call.
class StripedCommand : public ::testing::TestWithParam<SshServer::Kind> {
 protected:
  void upload_whole(SshServer::Kind kind, SshServerOptions opt) {
    auto srv = SshServer::start(kind, opt);
    ASSERT_TRUE(srv) << SshServer::last_error();
    std::string work = open_folder(h.dir, "work");
    json req = {{"req",
                 {{"id", "s1"}, {"host", "127.0.0.1"}, {"port", srv->port()}, {"user", srv->password_user()},
                  {"auth", {{"kind", "password"}, {"password", srv->password()}}}}}};
    auto r = h.call("session_open", req.dump());
    ASSERT_TRUE(r.ok) << r.text;
    const uint64_t size = (24ull << 20) + 777;
    std::string src = work + "/src.bin", dst = work + "/dst.bin";
    write_pattern_file(src, size, 5);
    ::chmod(src.c_str(), 0644);
    r = h.call("sftp_upload", transfer_args("s1", src, dst, "t1"));
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(file_sha256(dst), file_sha256(src));
    auto ev = h.events.all("sftp_progress");
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().payload,
              json({{"task", "t1"}, {"name", "dst.bin"}, {"dir", "up"}, {"done", size}, {"total", size}}).dump());
    auto ls = h.call("sftp_list", json{{"id", "s1"}, {"path", work}}.dump());
    EXPECT_TRUE(ls.ok) << ls.text;
  }

  // Every file takes a second session, opened before the first write.
  Harness h{xfer::StripePolicy{0, std::chrono::microseconds(0), 0}};
};

TEST_P(StripedCommand, ForcedSecondSessionUploadsTheWholeFile) { upload_whole(GetParam(), {}); }

INSTANTIATE_TEST_SUITE_P(Servers, StripedCommand,
                         ::testing::Values(SshServer::Kind::OpenSSH, SshServer::Kind::Dropbear),
                         [](const auto& info) { return SshServer::test_name(info.param); });

// sshd allowing two sessions per connection (the shell and the session's own SFTP
// channel) refuses the file's second session: it is left out and the upload goes on over
// one, on a connection that stays up (answering the refused channel as if it were open
// made sshd end the whole connection).
class StripedCommandLimited : public StripedCommand {};

TEST_F(StripedCommandLimited, RefusedSecondSessionUploadsOverOne) {
  SshServerOptions opt;
  opt.max_sessions = 2;
  upload_whole(SshServer::Kind::OpenSSH, opt);
}

}  // namespace
}  // namespace pelko::test
