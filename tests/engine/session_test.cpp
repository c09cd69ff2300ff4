// Sessions against real OpenSSH and Dropbear servers: login cases, host keys, the shell's
// input and output, close, keep-alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "engine/remote.h"
#include "engine/session/session.h"
#include "engine/ssh/connection.h"
#include "engine_test_util.h"

namespace pelko::test {

using engine::OpenRequest;
using engine::PasswordAuth;
using session::SessionInfo;
using session::SessionManager;
using session::SessionOptions;
using session::error_event_json;
using session::open_session;
using session::session_close;
using session::session_resize;
using session::session_write;
using session::state_event_json;

namespace {

using Kind = SshServer::Kind;

class SessionTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    srv_ = SshServer::start(GetParam());
    ASSERT_TRUE(srv_) << SshServer::last_error();
  }
  Result<SessionInfo> open(const OpenRequest& r, SessionOptions o = fixture_options()) {
    // Dropbear drops new connections while too many unauthenticated ones from the same
    // address are still winding down; that is the server's limit, not ours.
    for (int attempt = 0;; ++attempt) {
      auto res = open_session(manager_, hosts_.access(), r, o);
      if (res.ok() || attempt >= 40 || res.error().find("Socket error") == std::string::npos) return res;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  // Waits until the session's decoded output contains `needle`.
  bool wait_output(const std::string& id, const std::string& needle, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return events_.wait_for([&](auto& ev) { return output_of(ev, id).bytes.find(needle) != std::string::npos; }, limit);
  }

  std::unique_ptr<SshServer> srv_;
  EventRecorder events_;
  SessionManager manager_{events_};
  MapKnownHosts hosts_;
};

TEST_P(SessionTest, LoginCases) {
  std::string missing = srv_->dir() + "/no-such-key";
  struct Case {
    const char* name;
    OpenRequest req;
    std::string expect;  // empty: success
  };
  const std::string pp = srv_->passphrase();
  std::vector<Case> cases = {
      {"password right", password_request(*srv_, srv_->password()), ""},
      {"password wrong", password_request(*srv_, "wrong"), "SSH 错误: 用户名或密码错误"},
      {"ed25519", key_request(*srv_, srv_->key_path(KeyType::Ed25519), std::nullopt), ""},
      {"ed25519 with passphrase", key_request(*srv_, srv_->key_path(KeyType::Ed25519, true), pp), ""},
      {"ecdsa", key_request(*srv_, srv_->key_path(KeyType::Ecdsa), std::nullopt), ""},
      {"ecdsa with passphrase", key_request(*srv_, srv_->key_path(KeyType::Ecdsa, true), pp), ""},
      {"rsa (sha2 signatures)", key_request(*srv_, srv_->key_path(KeyType::Rsa), std::nullopt), ""},
      {"rsa with passphrase", key_request(*srv_, srv_->key_path(KeyType::Rsa, true), pp), ""},
      {"unencrypted key ignores a passphrase", key_request(*srv_, srv_->key_path(KeyType::Ed25519), "x"), ""},
      {"passphrase missing", key_request(*srv_, srv_->key_path(KeyType::Ecdsa, true), std::nullopt),
       "连接失败: 私钥需要口令但未提供"},
      {"wrong passphrase", key_request(*srv_, srv_->key_path(KeyType::Ed25519, true), "nope"), "连接失败: 私钥口令错误: "},
      {"empty passphrase", key_request(*srv_, srv_->key_path(KeyType::Rsa, true), ""), "连接失败: 私钥口令错误: "},
      {"PEM key", key_request(*srv_, srv_->pem_key_path(), std::nullopt), "连接失败: 解析私钥失败: "},
      {"missing file", key_request(*srv_, missing, std::nullopt), "连接失败: 读取私钥失败: No such file or directory"},
      {"tilde of another user not expanded", key_request(*srv_, "~nobody/.ssh/id_ed25519", std::nullopt),
       "连接失败: 读取私钥失败: "},
      {"folder as key", key_request(*srv_, srv_->dir(), std::nullopt), "连接失败: 读取私钥失败: Is a directory"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = open(c.req);
    if (c.expect.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->to_json().find("\"state\":\"connected\""), r->to_json().find("\"state\""));
      session_close(manager_, c.req.id);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().rfind(c.expect, 0), 0u) << r.error();
      // The page saw the same text in an error event, then the state "error".
      auto ev = events_.events();
      std::string err_ev = error_event_json(c.req.id, r.error());
      std::string state_ev = state_event_json(c.req.id, "error");
      bool seen_err = false, seen_state_after = false;
      for (auto& e : ev) {
        if (e.payload == err_ev) seen_err = true;
        if (seen_err && e.payload == state_ev) seen_state_after = true;
      }
      EXPECT_TRUE(seen_state_after);
      EXPECT_EQ(manager_.find(c.req.id), nullptr);
    }
  }
}

// A key path "~/…" is read from the home folder, as ssh reads it.
TEST_P(SessionTest, KeyPathInHomeFolder) {
  TempDir home;
  std::filesystem::create_directories(home.path() / ".ssh");
  std::filesystem::copy_file(srv_->key_path(KeyType::Ed25519), home.path() / ".ssh" / "id_ed25519");
  std::string old = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.path().c_str(), 1);
  auto r = open(key_request(*srv_, "~/.ssh/id_ed25519", std::nullopt));
  ::setenv("HOME", old.c_str(), 1);
  ASSERT_TRUE(r.ok()) << r.error();
  session_close(manager_, r->id);
}

TEST_P(SessionTest, HostKeyNewSameChanged) {
  auto r1 = open(password_request(*srv_, srv_->password()));
  ASSERT_TRUE(r1.ok()) << r1.error();
  EXPECT_TRUE(r1->host_key_new);
  EXPECT_EQ(r1->host_key, srv_->fingerprint());
  std::string key = "127.0.0.1:" + std::to_string(srv_->port());
  EXPECT_EQ(hosts_.map[key], srv_->fingerprint());
  session_close(manager_, r1->id);

  auto r2 = open(password_request(*srv_, srv_->password()));
  ASSERT_TRUE(r2.ok()) << r2.error();
  EXPECT_FALSE(r2->host_key_new);
  EXPECT_EQ(hosts_.writes, 1);
  session_close(manager_, r2->id);

  std::string old_fp = srv_->fingerprint();
  ASSERT_TRUE(srv_->restart_with_new_host_key()) << SshServer::last_error();
  auto r3 = open(password_request(*srv_, srv_->password()));
  ASSERT_FALSE(r3.ok());
  EXPECT_EQ(r3.error(), "连接失败: 主机密钥已变更，连接已中止。\n原指纹：" + old_fp + "\n新指纹：" + srv_->fingerprint() +
                            "\n若确认服务器重装过系统，请点标签页上的「信任新指纹」，或在会话列表的菜单里选「重置主机指纹」后重新连接。");
  EXPECT_EQ(hosts_.map[key], old_fp);
  EXPECT_EQ(hosts_.writes, 1);

  // The same server under another name is a separate entry.
  auto req = password_request(*srv_, srv_->password());
  req.host = "localhost";  // may resolve to ::1 first; the server listens on 127.0.0.1 only
  auto r4 = open(req);
  ASSERT_TRUE(r4.ok()) << r4.error();
  EXPECT_TRUE(r4->host_key_new);
  session_close(manager_, r4->id);
}

TEST_P(SessionTest, ShellEchoResizeAndCloseTwice) {
  auto req = password_request(*srv_, srv_->password());
  req.cols = 0;
  req.rows = 0;
  auto r = open(req);
  ASSERT_TRUE(r.ok()) << r.error();
  // bash's line editor can crash ("free(): invalid pointer") redrawing in a terminal one
  // column wide: the sizes are checked from a shell without one.
  ASSERT_TRUE(session_write(manager_, req.id, "exec /bin/sh\n").ok());
  ASSERT_TRUE(session_write(manager_, req.id, "stty size; echo mark-$((6*7))\n").ok());
  EXPECT_TRUE(wait_output(req.id, "1 1")) ; // 0x0 is sent as 1x1
  EXPECT_TRUE(wait_output(req.id, "mark-42"));
  ASSERT_TRUE(session_resize(manager_, req.id, 100, 40).ok());
  ASSERT_TRUE(session_write(manager_, req.id, "").ok());
  ASSERT_TRUE(session_write(manager_, req.id, "stty size\n").ok());
  EXPECT_TRUE(wait_output(req.id, "40 100"));
  ASSERT_TRUE(session_resize(manager_, req.id, 0, 30).ok());  // 0 columns go as 1
  ASSERT_TRUE(session_write(manager_, req.id, "stty size | tr ' ' x\n").ok());
  EXPECT_TRUE(wait_output(req.id, "30x1"));

  EXPECT_EQ(manager_.list().size(), 1u);
  session_close(manager_, req.id);
  EXPECT_TRUE(events_.wait_for([&](auto& ev) { return output_of(ev, req.id).closed == 2; }));
  auto out = output_of(events_.events(), req.id);
  for (size_t i = 0; i < out.seqs.size(); ++i) EXPECT_EQ(out.seqs[i], i + 1);
  EXPECT_TRUE(manager_.list().empty());
  EXPECT_EQ(session_write(manager_, req.id, "x").error(), "会话不存在: " + req.id);
  session_close(manager_, req.id);  // a second close does nothing
}

// Sets LANG for the scope. Connection threads may read the environment meanwhile, so the
// variable is only ever replaced in place or removed, never added while they run (adding
// may move the environment's array under a reader): it is added before the first session.
class ScopedLang {
 public:
  explicit ScopedLang(const std::string& value) {
    if (const char* v = std::getenv("LANG")) old_ = v;
    ::setenv("LANG", value.c_str(), 1);
  }
  ~ScopedLang() {
    if (old_) ::setenv("LANG", old_->c_str(), 1);
    else ::unsetenv("LANG");
  }

 private:
  std::optional<std::string> old_;
};

// The shell is given a UTF-8 locale before it starts: the local one when it names UTF-8,
// else C.UTF-8. The OpenSSH fixture accepts LANG (AcceptEnv); Dropbear refuses environment
// requests and AsyncSSH's fixture keeps its own environment: there the session opens and
// works all the same.
TEST_P(SessionTest, ShellIsGivenAUtf8Lang) {
  struct Case {
    std::string local, sent;
  } cases[] = {{"zh_CN.UTF-8", "zh_CN.UTF-8"}, {"POSIX", "C.UTF-8"}};
  ScopedLang lang(cases[0].local);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local);
    ::setenv("LANG", c.local.c_str(), 1);
    auto req = password_request(*srv_, srv_->password());
    auto r = open(req);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(session_write(manager_, req.id, "echo \"lang=[$LANG]-$((40+2))\"\n").ok());
    if (GetParam() == Kind::OpenSSH) {
      EXPECT_TRUE(wait_output(req.id, "lang=[" + c.sent + "]-42")) << output_of(events_.events(), req.id).bytes;
    } else {
      EXPECT_TRUE(wait_output(req.id, "]-42")) << output_of(events_.events(), req.id).bytes;
    }
    session_close(manager_, req.id);
  }
}

TEST_P(SessionTest, RapidWritesArriveInOrder) {
  auto r = open(password_request(*srv_, srv_->password()));
  ASSERT_TRUE(r.ok()) << r.error();
  std::string file = "/tmp/pelko-order-" + std::to_string(srv_->port()) + "-" + r->id;
  ASSERT_TRUE(session_write(manager_, r->id, "stty -echo; cat > " + file + "; echo cat-$((40+2))-done\n").ok());
  std::string expected;
  std::atomic<int> failures{0};
  for (int i = 0; i < 5000; ++i) {
    std::string line = std::to_string(i) + "\n";
    expected += line;
    session_write(manager_, r->id, line, [&](Status s) {
      if (!s.ok()) ++failures;
    });
  }
  ASSERT_TRUE(session_write(manager_, r->id, "\x04").ok());
  EXPECT_TRUE(wait_output(r->id, "cat-42-done", std::chrono::seconds(60)));
  EXPECT_EQ(failures.load(), 0);
  std::string got = read_file(file);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "input reordered or lost";
  std::filesystem::remove(file);
  session_close(manager_, r->id);
}

TEST_P(SessionTest, LargePasteNeitherStallsNorLosesBytes) {
  auto r = open(password_request(*srv_, srv_->password()));
  ASSERT_TRUE(r.ok()) << r.error();
  const size_t n = 10u << 20;
  std::string data(n, '\0');
  std::mt19937 rng(7);
  for (auto& c : data) c = static_cast<char>('a' + rng() % 26);
  std::string file = "/tmp/pelko-paste-" + std::to_string(srv_->port()) + "-" + r->id;
  // The paste starts once the shell reports the terminal raw (the marker is computed, so
  // the echoed command line does not match it).
  ASSERT_TRUE(session_write(manager_, r->id, "stty raw -echo; echo raw-$((40+1))-on; head -c " + std::to_string(n) +
                                              " > " + file + "; stty sane; echo paste-$((40+2))-done\n")
                  .ok());
  ASSERT_TRUE(wait_output(r->id, "raw-41-on"));
  ASSERT_TRUE(session_write(manager_, r->id, data).ok());
  EXPECT_TRUE(wait_output(r->id, "paste-42-done", std::chrono::seconds(120)));
  std::string got = read_file(file);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "paste corrupted";
  std::filesystem::remove(file);
  session_close(manager_, r->id);
}

TEST_P(SessionTest, RemoteExitKeepsSessionListedUntilClosed) {
  auto r = open(password_request(*srv_, srv_->password()));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(session_write(manager_, r->id, "exit\n").ok());
  EXPECT_TRUE(events_.wait_for([&](auto& ev) { return output_of(ev, r->id).closed == 1; }));
  EXPECT_EQ(manager_.list().size(), 1u);
  // The first write after the shell ended is still queued; the writer then ends and later
  // calls fail.
  EXPECT_TRUE(session_write(manager_, r->id, "x").ok());
  bool failed = false;
  for (int i = 0; i < 200 && !failed; ++i) {
    failed = !session_write(manager_, r->id, "x").ok();
    if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(failed);
  session_close(manager_, r->id);
  EXPECT_TRUE(events_.wait_for([&](auto& ev) { return output_of(ev, r->id).closed == 2; }));
}

TEST_P(SessionTest, StoppedServerIsDetectedByKeepAlive) {
  // Login waits as long as keep-alive would take to notice a dead server, so the interval
  // must leave a loaded machine time to log in (AsyncSSH checks the password in Python).
  SessionOptions o = fixture_options();
  o.keepalive_interval = std::chrono::milliseconds(2000);
  auto r = open(password_request(*srv_, srv_->password()), o);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(session_write(manager_, r->id, "echo re$((0))ady\n").ok());
  ASSERT_TRUE(wait_output(r->id, "re0ady"));
  srv_->pause();
  EXPECT_TRUE(events_.wait_for([&](auto& ev) { return output_of(ev, r->id).closed == 1; }, std::chrono::seconds(60)));
  srv_->resume();
  // The tab learns why: the error event comes right before "closed".
  auto ev = events_.events();
  std::vector<std::string> mine;
  for (auto& e : ev) {
    auto v = json::parse(e.payload);
    if (e.name == "session_event" && v && (*v)["id"] == r->id && (*v)["type"] != "data") mine.push_back(e.payload);
  }
  ASSERT_GE(mine.size(), 2u);
  EXPECT_EQ(mine[mine.size() - 2], error_event_json(r->id, "服务器无响应（保活超时），连接已断开"));
  EXPECT_EQ(mine.back(), state_event_json(r->id, "closed"));
  session_close(manager_, r->id);
}

TEST_P(SessionTest, CloseLeavesNoConnectionOrProcessBehind) {
  // Waits until the server runs at most n processes of its own; returns how many it runs.
  auto settle = [&](size_t n, int tries) {
    for (int i = 0; i < tries && srv_->child_process_count() > n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return srv_->child_process_count();
  };
  // The fixture's own start-up probe may still have a handler winding down.
  size_t idle = settle(0, 100);
  auto r = open(password_request(*srv_, srv_->password()));
  ASSERT_TRUE(r.ok()) << r.error();
  // A process that would outlive a mere end of input, with input still queued behind it.
  ASSERT_TRUE(session_write(manager_, r->id, "sleep 600\n").ok());
  ASSERT_TRUE(session_write(manager_, r->id, "echo queued\n").ok());
  ASSERT_TRUE(wait_output(r->id, "sleep 600"));
  EXPECT_GT(srv_->child_process_count(), idle);
  session_close(manager_, r->id);
  EXPECT_LE(settle(idle, 600), idle) << "the server still runs processes for a closed session";
}

TEST(SessionPty, RefusedPtyStillGivesAShell) {
  auto srv = SshServer::start(Kind::OpenSSH, SshServerOptions{.no_pty = true});
  ASSERT_TRUE(srv) << SshServer::last_error();
  EventRecorder events;
  SessionManager manager(events);
  MapKnownHosts hosts;
  auto req = password_request(*srv, srv->password());
  auto r = open_session(manager, hosts.access(), req, fixture_options());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(session_write(manager, req.id, "tty; echo ok-$((40+2))\n").ok());
  EXPECT_TRUE(events.wait_for([&](auto& ev) { return output_of(ev, req.id).bytes.find("ok-42") != std::string::npos; }));
  EXPECT_NE(output_of(events.events(), req.id).bytes.find("not a tty"), std::string::npos);
  session_close(manager, req.id);
}

// A server that offers SFTP and refuses the shell: the session opens, the refusal comes
// after "connected" as an error event with a line in the terminal, and the files stay
// reachable until the session is closed.
TEST(SessionShell, RefusedShellLeavesTheFilesReachable) {
  SshServerOptions opt;
  opt.refuse_shell = true;
  auto srv = SshServer::start(Kind::AsyncSSH, opt);
  ASSERT_TRUE(srv) << SshServer::last_error();
  EventRecorder events;
  SessionManager manager(events);
  MapKnownHosts hosts;
  auto req = password_request(*srv, srv->password());
  auto r = open_session(manager, hosts.access(), req, fixture_options());
  ASSERT_TRUE(r.ok()) << r.error();
  auto is_refusal = [&](const RecordedEvent& e) {
    auto v = json::parse(e.payload);
    return e.name == "session_event" && v && (*v)["id"] == req.id && (*v)["type"] == "error";
  };
  ASSERT_TRUE(events.wait_for([&](auto& ev) { return std::any_of(ev.begin(), ev.end(), is_refusal); }));
  ASSERT_TRUE(events.wait_for(
      [&](auto& ev) { return output_of(ev, req.id).bytes.find("服务器没有提供 shell") != std::string::npos; }));

  std::vector<std::string> states;  // "connected", then the refusal, and no "closed" yet
  for (auto& e : events.events()) {
    auto v = json::parse(e.payload);
    if (e.name != "session_event" || !v || (*v)["id"] != req.id || (*v)["type"] == "data") continue;
    states.push_back((*v)["type"] == "error" ? (*v)["message"].get<std::string>() : (*v)["state"].get<std::string>());
  }
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0], "connecting");
  EXPECT_EQ(states[1], "connected");
  EXPECT_EQ(states[2].rfind("SSH 错误: 启动 shell 失败: ", 0), 0u) << states[2];

  auto entry = manager.find(req.id);
  ASSERT_NE(entry, nullptr);
  auto home = entry->handle->fs->home();
  ASSERT_TRUE(home.ok()) << home.error();
  EXPECT_EQ(*home, "/home/pelko-pw");
  EXPECT_EQ(manager.list().size(), 1u);
  session_close(manager, req.id);
  EXPECT_TRUE(manager.list().empty());

  // Closing a session without a shell ends its connection like any other: the reader says
  // "closed" beside session_close's own, and the refusal was told once.
  auto conn = entry->handle->connection;
  for (int i = 0; i < 3000 && conn->alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(conn->alive());
  EXPECT_TRUE(events.wait_for([&](auto& ev) { return output_of(ev, req.id).closed == 2; }));
  auto all = events.events();
  EXPECT_EQ(std::count_if(all.begin(), all.end(), is_refusal), 1);
}

TEST_P(SessionTest, SameIdReplacesTheOldSession) {
  auto req = password_request(*srv_, srv_->password());
  ASSERT_TRUE(open(req).ok());
  ASSERT_TRUE(open(req).ok());
  EXPECT_EQ(manager_.list().size(), 1u);
  EXPECT_TRUE(events_.wait_for([&](auto& ev) { return output_of(ev, req.id).closed == 1; }));
  session_close(manager_, req.id);
}

INSTANTIATE_TEST_SUITE_P(Servers, SessionTest, ::testing::Values(Kind::OpenSSH, Kind::Dropbear, Kind::AsyncSSH),
                         [](const auto& i) { return SshServer::test_name(i.param); });

TEST(ConnectFailure, ClosedPortSilentListenerUnresolvableName) {
  EventRecorder events;
  SessionManager manager(events);
  MapKnownHosts hosts;
  SilentListener silent;
  HangUpListener hang_up;
  SessionOptions quick;
  quick.connect_limit = std::chrono::milliseconds(1500);
  struct Case {
    const char* name;
    std::string host;
    uint16_t port;
    std::string expect_prefix;
  };
  std::vector<Case> cases = {
      // What happened comes first, in words; the system's or library's text after it.
      {"closed port", "127.0.0.1", unused_port(),
       "连接失败: TCP/SSH 握手失败: 对方拒绝连接（这个端口上没有服务在监听，或被防火墙拒绝）: Connection refused"},
      {"silent listener", "127.0.0.1", silent.port(), "连接失败: 连接超时（1.5 秒内未完成握手）"},
      {"hanging up at once", "127.0.0.1", hang_up.port(),
       "连接失败: TCP/SSH 握手失败: 服务器在握手完成前断开了连接（端口上的服务可能不是 SSH，或服务器拒绝了本机）: "
       "Socket error: disconnected"},
      {"unresolvable", "no-such-host.invalid", 22, "连接失败: 地址解析失败: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenRequest r;
    r.id = next_session_id();
    r.host = c.host;
    r.port = c.port;
    r.user = "u";
    r.auth = PasswordAuth{"p"};
    auto res = open_session(manager, hosts.access(), r, quick);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().rfind(c.expect_prefix, 0), 0u) << res.error();
    if (c.host.ends_with(".invalid")) {
      // Without a name server the lookup fails as "try again" rather than "no such name".
      EXPECT_TRUE(res.error().find("找不到这个主机名") != std::string::npos ||
                  res.error().find("DNS 暂时没有答复") != std::string::npos)
          << res.error();
    }
    EXPECT_TRUE(manager.list().empty());
    EXPECT_TRUE(hosts.map.empty());
  }
}

}  // namespace
}  // namespace pelko::test
