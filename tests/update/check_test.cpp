// The update check against a local HTTPS server with a throwaway CA.
#include <gtest/gtest.h>

#include <regex>

#include "https_fixture.h"
#include "update/update.h"

namespace pelko {
namespace {

using testing::HttpsServer;

// Each test gets its own server. check() hands the server's CA file to check_update so the
// certificate is accepted, and uses 0.7.3 as the running version unless told otherwise.
class CheckUpdate : public ::testing::Test {
 protected:
  // An ASSERT in SetUp stops the test body when the server never reported a port, since ok() is
  // then false.
  void SetUp() override { ASSERT_TRUE(server.ok()) << "HTTPS test server did not start"; }
  Result<UpdateStatus> check(const std::string& url, const std::string& current = "0.7.3") {
    HttpsOptions o;
    o.ca_file = server.ca_file();
    return check_update(current, url, o);
  }
  HttpsServer server;
};

// The download address and size come from the windows-x86_64 entry under platforms. source is the
// address as given. The User-Agent carries the running version, and identity asks for an
// uncompressed body.
TEST_F(CheckUpdate, ManifestFoundWithRequestHeaders) {
  server.serve("/update.json", R"({"version":"v0.8.0","notes":"n","pub_date":"d",
    "platforms":{"windows-x86_64":{"url":"https://dl/p.exe","size":42,"sha256":"ab"}}})");
  auto st = check(server.url("/update.json"));
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_TRUE(st->available);
  EXPECT_EQ(st->latest, "v0.8.0");
  EXPECT_EQ(st->current, "0.7.3");
  EXPECT_EQ(st->url, "https://dl/p.exe");
  EXPECT_EQ(st->size, 42u);
  EXPECT_EQ(st->source, server.url("/update.json"));

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("User-Agent"), "Pelko/0.7.3");
  EXPECT_EQ(reqs[0].header("Accept"), "application/json, */*");
  EXPECT_EQ(reqs[0].header("Accept-Encoding"), "identity");
}

// Versions are compared by number, not as text. A leading v is ignored, so v1.2.3 equals 1.2.3.
// 1.10.0 beats 1.9.9. A bare 2 beats 1.99.99. Neither a pre-release suffix nor a fourth component
// counts as newer than 1.2.3.
TEST_F(CheckUpdate, VersionsComparedAgainstRunningOne) {
  struct Case { const char* latest; const char* current; bool available; } cases[] = {
      {"v1.2.3", "1.2.3", false}, {"1.10.0", "1.9.9", true}, {"2", "1.99.99", true},
      {"1.2.3-beta.1", "1.2.3", false}, {"1.2.3.4", "1.2.3", false},
  };
  for (const auto& c : cases) {
    server.serve("/u.json", std::string(R"({"url":"https://dl/x.exe","version":")") + c.latest + "\"}");
    auto st = check(server.url("/u.json"), c.current);
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(st->available, c.available) << c.latest << " vs " << c.current;
  }
}

// Every request carries a t parameter of 13 digits. It is joined with ? when the address has no
// query, and with & after an existing one, giving /u.json?x=1&t=… here.
TEST_F(CheckUpdate, CacheBusterJoinedWithQuestionMarkOrAmpersand) {
  server.serve("/u.json", R"({"version":"0.1"})");
  ASSERT_TRUE(check(server.url("/u.json")).ok());
  ASSERT_TRUE(check(server.url("/u.json?x=1")).ok());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(std::regex_match(reqs[0].path, std::regex(R"(/u\.json\?t=\d{13})"))) << reqs[0].path;
  EXPECT_TRUE(std::regex_match(reqs[1].path, std::regex(R"(/u\.json\?x=1&t=\d{13})"))) << reqs[1].path;
}

// Each status gets its own text. 403 and 404 add a hint; others only name the code. The address
// shown keeps the caller's ?q=1 but not the t parameter that was actually sent.
TEST_F(CheckUpdate, StatusFailuresNameTheAddressWithoutCacheBuster) {
  struct Case { int status; std::string expect; } cases[] = {
      {403, "拒绝访问（403）：{u}\n仓库可能是私有的，或文件被防盗链拦截。"},
      {404, "更新清单不存在（404）：{u}\n检查仓库里的 update.json 是否已推送。"},
      {500, "服务器返回 500：{u}"},
      {304, "服务器返回 304：{u}"},  // a final 3xx without a target is not a manifest
  };
  for (const auto& c : cases) {
    std::string path = "/s" + std::to_string(c.status);
    server.route(path, {{"status", c.status}, {"body", R"({"version":"9.9.9"})"}});
    std::string u = server.url(path + "?q=1");
    std::string expect = c.expect;
    // Swaps the {u} marker for the full address, since the server port differs on each run.
    expect.replace(expect.find("{u}"), 3, u);
    auto st = check(u);
    ASSERT_FALSE(st.ok()) << c.status;
    EXPECT_EQ(st.error(), expect);
  }
}

// Both absolute and relative Location headers are followed, and source still names the first
// address.
TEST_F(CheckUpdate, RedirectFollowedToHttpsOnly) {
  server.serve("/real.json", R"({"version":"0.8.0","url":"https://dl/x.exe"})");
  server.route("/moved", {{"status", 302}, {"headers", {{"Location", "https://127.0.0.1:{port}/real.json"}}}});
  server.route("/relative", {{"status", 301}, {"headers", {{"Location", "/real.json"}}}});
  server.route("/to-http", {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:{port}/real.json"}}}});
  server.route("/loop", {{"status", 307}, {"headers", {{"Location", "/loop"}}}});

  for (const char* p : {"/moved", "/relative"}) {
    auto st = check(server.url(p));
    ASSERT_TRUE(st.ok()) << p << ": " << st.error();
    EXPECT_EQ(st->latest, "0.8.0");
    EXPECT_EQ(st->source, server.url(p));
  }
  size_t before = server.requests().size();
  auto st = check(server.url("/to-http"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("网络不可达：", 0), 0u) << st.error();
  EXPECT_EQ(server.requests().size(), before + 1) << "the http:// target must not be requested";

  before = server.requests().size();
  st = check(server.url("/loop"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("网络不可达：", 0), 0u) << st.error();
  // A redirect that points at itself ends after six requests in all and is reported as
  // unreachable.
  EXPECT_EQ(server.requests().size(), before + 6) << "the first request and at most 5 redirects";
}

// Without a CA file the handshake fails, so no request is ever logged. Port 1 tests a refused
// connection.
TEST_F(CheckUpdate, TransportFailures) {
  server.serve("/u.json", R"({"version":"0.8.0","url":"https://x"})");
  // The test CA is not in the system's store: the certificate check refuses the server.
  auto st = check_update("0.7.3", server.url("/u.json"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("网络不可达：", 0), 0u) << st.error();
  EXPECT_TRUE(server.requests().empty());

  // Nothing listening.
  st = check("https://127.0.0.1:1/u.json");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("网络不可达：", 0), 0u) << st.error();
}

// Refused addresses produce a fixed text followed by the address. Control characters in it are
// shown escaped, so a newline appears as backslash-n and bytes 0x7f and 0x01 as \x7f\x01. A
// leading space is not trimmed; the address is refused instead.
TEST_F(CheckUpdate, AddressesOtherThanHttpsAreRefusedAsSuch) {
  server.serve("/u.json", R"({"version":"0.8.0","url":"https://x"})");
  const std::string port = std::to_string(server.port());
  const std::string refused = "更新地址被拒绝：只接受以 https:// 开头、不含换行等控制字符的地址，没有发出请求。地址：";
  struct Case {
    std::string url, shown;
  } cases[] = {
      {"http://127.0.0.1:" + port + "/u.json", "http://127.0.0.1:" + port + "/u.json"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {" https://127.0.0.1:" + port + "/u.json", " https://127.0.0.1:" + port + "/u.json"},
      {server.url("/u.json") + "\nX-Injected: 1", server.url("/u.json") + "\\nX-Injected: 1"},
      {server.url("/u.json") + "\r", server.url("/u.json") + "\\r"},
      {server.url("/u.json") + std::string("\x7f\x01", 2), server.url("/u.json") + "\\x7f\\x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto st = check(c.url);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), refused + c.shown);
  }
  EXPECT_TRUE(server.requests().empty()) << "a refused address must not be requested";

  // The scheme is compared without regard to case, as browsers do.
  std::string upper = server.url("/u.json");
  // Replaces the lower-case https with HTTPS; the address must still be accepted.
  upper.replace(0, 5, "HTTPS");
  auto st = check(upper);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(st->latest, "0.8.0");
}

// In the slow case, a 3500 ms handshake plus a 2500 ms answer adds up to 6000 ms. That is more
// than the 5000 ms read time-out, yet it passes, because the time-out only starts once the
// connection is up. The silent case waits 30000 ms and fails.
TEST_F(CheckUpdate, ReadTimeOutCountsFromTheEstablishedConnection) {
  // A slow handshake belongs to the connect time-out; after it, the server may take
  // nearly the whole read time-out to answer. A server that stays silent for longer
  // than that is unreachable.
  server.route("/slow.json", {{"body", R"({"version":"0.8.0","url":"https://x"})"}, {"delay_ms", 2500}});
  server.route("/silent.json", {{"body", R"({"version":"0.8.0","url":"https://x"})"}, {"delay_ms", 30000}});
  struct Case { const char* path; int handshake_ms; bool ok; } cases[] = {
      {"/slow.json", 3500, true},
      {"/silent.json", 0, false},
  };
  for (const auto& c : cases) {
    // The handshake delay is written to server.json before each case.
    server.put_file("server.json", nlohmann::json{{"handshake_delay_ms", c.handshake_ms}}.dump());
    HttpsOptions o;
    o.ca_file = server.ca_file();
    o.read_timeout = std::chrono::milliseconds(5000);
    auto st = check_update("0.7.3", server.url(c.path), o);
    if (c.ok) {
      ASSERT_TRUE(st.ok()) << c.path << ": " << st.error();
      EXPECT_EQ(st->latest, "0.8.0");
    } else {
      ASSERT_FALSE(st.ok()) << c.path;
      EXPECT_EQ(st.error().rfind("网络不可达：", 0), 0u) << st.error();
    }
  }
}

// Tabs, newlines and the ideographic space all count as blank. The not-configured text is returned
// and nothing is requested.
TEST_F(CheckUpdate, BlankAddressFailsBeforeNetwork) {
  for (const char* u : {"", "   ", "\t\u3000\n"}) {
    auto st = check(u);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "还没有配置更新源。在「设置 → 关于」里填入 update.json 的地址。");
  }
  EXPECT_TRUE(server.requests().empty());
}

// Both leading byte-order marks are skipped. The body cap is 256 KiB.
TEST_F(CheckUpdate, BodyReadRules) {
  // Two byte-order marks before the document.
  server.serve("/bom.json", "\xEF\xBB\xBF\xEF\xBB\xBF{\"version\":\"0.8.0\",\"url\":\"https://x\"}");
  auto st = check(server.url("/bom.json"));
  ASSERT_TRUE(st.ok()) << st.error();

  // 300 KiB: only the first 256 KiB is read, which is no complete document.
  std::string big = R"({"version":"0.8.0","url":"https://x","notes":")" + std::string(300 * 1024, 'a') + "\"}";
  server.serve("/big.json", big);
  st = check(server.url("/big.json"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("更新清单格式不对（应为 JSON）：", 0), 0u) << st.error();
  // A valid document that ends exactly at the cap, followed by more bytes, is read.
  std::string head = R"({"version":"0.8.0","url":"https://x","notes":")";
  // The head, 262144 - head.size() - 2 b's and the closing quote and brace add up to exactly
  // 262144 bytes.
  std::string exact = head + std::string(256 * 1024 - head.size() - 2, 'b') + "\"}";
  ASSERT_EQ(exact.size(), 256u * 1024);
  server.serve("/exact.json", exact + "garbage that is never read");
  st = check(server.url("/exact.json"));
  ASSERT_TRUE(st.ok()) << st.error();

  // Cut short against its Content-Length.
  server.route("/cut.json", {{"body", R"({"version":"0.8.0","url":"https://x"})"}, {"cut_after", 10}});
  st = check(server.url("/cut.json"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("读取更新清单失败：", 0), 0u) << st.error();

  // No Content-Length: the body ends with the connection.
  server.route("/nocl.json", {{"body", R"({"version":"0.8.0","url":"https://x"})"}, {"content_length", false}});
  st = check(server.url("/nocl.json"));
  ASSERT_TRUE(st.ok()) << st.error();

  // Duplicate key and missing version over the wire.
  server.serve("/dup.json", R"({"version":"1","version":"2"})");
  st = check(server.url("/dup.json"));
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("duplicate"), std::string::npos) << st.error();
  server.serve("/nov.json", R"({"notes":"x"})");
  st = check(server.url("/nov.json"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "更新清单里没有 version 字段");
  // A newer version with a platform entry but no url fails with a message that names the version
  // and the platform.
  server.serve("/noaddr.json", R"({"version":"0.8.0","platforms":{"windows-x86_64":{"size":5}}})");
  st = check(server.url("/noaddr.json"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "清单声明了 0.8.0，但没有 windows-x86_64 的下载地址");
}

}  // namespace
}  // namespace pelko
