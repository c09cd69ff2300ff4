// Quitting with keystrokes still queued: the manager's end (and a session's close) write
// everything queued before the connection ends. The server's "shell" is `cat >> FILE`
// without a terminal, so every byte that reached the server lands in the file (a pipe
// keeps what was written to it when the channel closes; a terminal's hang-up would not).
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>

#include "engine/session/session.h"
#include "engine_test_util.h"

namespace pelko::test {

using engine::OpenRequest;
using session::SessionManager;
using session::open_session;
using session::session_close;
using session::session_write;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string home_of(const std::string& user) {
  struct passwd* pw = ::getpwnam(user.c_str());
  return pw ? pw->pw_dir : "";
}

// Waits until the file holds `expected` (the server's cat writes on its own time).
std::string wait_for_content(const std::string& path, const std::string& expected) {
  std::string got;
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    got = read_file(path);
    if (got.size() >= expected.size()) break;
    std::this_thread::sleep_for(20ms);
  }
  return got;
}

class QuitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    sink_ = home_of("pelko-key") + "/pelko-quit-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
    ASSERT_FALSE(sink_.empty());
    SshServerOptions o;
    o.no_pty = true;
    o.force_command = "cat >> " + sink_;
    srv_ = SshServer::start(SshServer::Kind::OpenSSH, o);
    ASSERT_TRUE(srv_) << SshServer::last_error();
  }
  void TearDown() override {
    if (!sink_.empty()) fs::remove(sink_);
  }
  OpenRequest request() { return key_request(*srv_, srv_->key_path(KeyType::Ed25519), std::nullopt); }

  std::string sink_;
  std::unique_ptr<SshServer> srv_;
  MapKnownHosts hosts_;
};

// Keystrokes as the page sends them: many small writes, the last one right before the end.
std::string type_lines(SessionManager& m, const std::string& id, int round) {
  std::string sent;
  for (int i = 0; i < 20; ++i) {
    std::string line = "round " + std::to_string(round) + " key " + std::to_string(i) + "\n";
    EXPECT_TRUE(session_write(m, id, line).ok());
    sent += line;
  }
  return sent;
}

TEST_F(QuitTest, ManagerEndWritesQueuedKeystrokesFirst) {
  std::string expected;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    EventRecorder events;
    auto manager = std::make_unique<SessionManager>(events);
    auto r = open_session(*manager, hosts_.access(), request(), fixture_options());
    ASSERT_TRUE(r.ok()) << r.error();
    expected += type_lines(*manager, r->id, round);
    manager.reset();  // the program's quit: sessions closed, the manager waits for their end
    ASSERT_EQ(wait_for_content(sink_, expected), expected);
  }
}

TEST_F(QuitTest, SessionCloseWritesQueuedKeystrokesFirst) {
  EventRecorder events;
  SessionManager manager(events);
  std::string expected;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    auto r = open_session(manager, hosts_.access(), request(), fixture_options());
    ASSERT_TRUE(r.ok()) << r.error();
    expected += type_lines(manager, r->id, round);
    session_close(manager, r->id);
    ASSERT_EQ(wait_for_content(sink_, expected), expected);
  }
}

// Closing while the server floods the shell's output: the server reads our close and ends
// the session in order instead of failing a write into a socket we had already closed
// (sshd then logged a broken pipe or a reset, and never closed the session).
TEST(CloseDuringOutput, TheServerReadsTheGoodbyeBeforeTheConnectionGoes) {
  SshServerOptions o;
  o.no_pty = true;
  o.force_command = "yes pelko-flood-line";
  o.log_level = "VERBOSE";
  auto srv = SshServer::start(SshServer::Kind::OpenSSH, o);
  ASSERT_TRUE(srv) << SshServer::last_error();
  MapKnownHosts hosts;
  EventRecorder events;
  SessionManager manager(events);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    auto r = open_session(manager, hosts.access(), key_request(*srv, srv->key_path(KeyType::Ed25519), std::nullopt),
                          fixture_options());
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string id = r->id;
    const std::string quoted = "\"" + id + "\"";
    ASSERT_TRUE(events.wait_for([&](const std::vector<RecordedEvent>& all) {
      size_t floods = 0;
      for (auto& e : all) floods += e.payload.find(quoted) != std::string::npos && e.payload.find("\"data\"") != std::string::npos;
      return floods >= 20;
    }, 60s)) << "the flood reached the client";
    session_close(manager, id);
  }
  // every connection's handlers have ended on the server
  for (auto end = std::chrono::steady_clock::now() + 60s;
       srv->child_process_count() > 0 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(srv->child_process_count(), 0u);
  const std::string log = read_file(srv->dir() + "/server.log");
  size_t goodbyes = 0;
  for (size_t at = log.find("Close session: user"); at != std::string::npos;
       at = log.find("Close session: user", at + 1)) {
    ++goodbyes;
  }
  EXPECT_EQ(goodbyes, 6u) << log;
  EXPECT_EQ(log.find("Broken pipe"), std::string::npos) << log;
  EXPECT_EQ(log.find("reset by peer"), std::string::npos) << log;
}

}  // namespace
}  // namespace pelko::test
