// The installer download against a local HTTPS server: sizes, checksum, interrupted
// bodies, progress events and what each outcome leaves on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "https_fixture.h"
#include "update/update.h"

namespace pelko {
namespace {

namespace fs = std::filesystem;
using testing::HttpsServer;
using testing::TempDir;
using test::read_file;

// 524288 bytes: the smallest body accepted as an installer.
constexpr size_t kMin = testing::kMinInstaller;
// small_text() swaps {} for the received byte count.
const char kSmall[] =
    "安装包只有 {} 字节，不像是完整的程序。可能 Gitee 对该文件返回了网页而不是文件本体，请改用「浏览器下载」。";

// One progress event: when the sink saw it, its name, and its done and total fields.
struct Event {
  std::chrono::steady_clock::time_point at;
  std::string name;
  uint64_t done, total;
};

// Records every event. The mutex keeps concurrent emit calls from racing on events.
class RecordingSink : public EventSink {
 public:
  void emit(std::string_view event, std::string payload) override {
    // Stamped first, so the time is as close as possible to the sender's own clock.
    auto at = std::chrono::steady_clock::now();
    // The payload is parsed before the lock is taken, keeping the critical section short.
    auto j = nlohmann::json::parse(payload);
    std::lock_guard<std::mutex> l(mu);
    // The payload's keys come in this order.
    EXPECT_EQ(payload.rfind("{\"done\":", 0), 0u) << payload;
    events.push_back({at, std::string(event), j["done"], j["total"]});
  }
  std::mutex mu;
  std::vector<Event> events;
};

std::string small_text(size_t n) {
  std::string t = kSmall;
  return t.replace(t.find("{}"), 2, std::to_string(n));
}

// The updates folder sits under the temp folder but is not created here. FailuresBeforeAnyWrite
// relies on it still being absent after a blank address.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << "HTTPS test server did not start";
    updates = tmp.path() / "data" / "updates";
    options.updates_dir = updates;
    options.https.ca_file = server.ca_file();
  }
  Result<std::string> get(const std::string& path, const std::string& name,
                          std::optional<std::string> sha = std::nullopt) {
    return download_update(sink, server.url(path), name, sha, options);
  }
  // The error_code turns a missing folder into an empty list. Sorting keeps comparisons
  // independent of listing order.
  std::vector<std::string> listing() {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(updates, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  HttpsServer server;
  TempDir tmp;
  fs::path updates;
  DownloadOptions options;
  RecordingSink sink;
};

// kMin - 1 bytes is refused with the too-small text, and nothing is left behind; exactly kMin is
// accepted. An upper-case digest with leading spaces and a trailing newline still matches, so case
// and surrounding blanks are ignored. The folder ends up 0700 and the installer has no group or
// other bits set.
TEST_F(Download, SizeThresholdAndChecksum) {
  struct Case {
    const char* name;
    size_t size;
    std::function<std::string(const std::string& body)> sha;  // expected digest to pass
    bool ok;
  } cases[] = {
      {"just too small", kMin - 1, [](auto&) { return std::string(); }, false},
      {"exactly the minimum", kMin, [](auto&) { return std::string(); }, true},
      {"upper-case digest with blanks",
       kMin + 10,
       [](auto& b) {
         std::string d = testing::sha256_hex(b);
         for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return "  " + d + "\n";
       },
       true},
  };
  for (const auto& c : cases) {
    std::string body = testing::filler(c.size, static_cast<unsigned>(c.size));
    server.serve("/i.exe", body);
    auto r = get("/i.exe", "Pelko_0.8.0_x64-setup.exe", c.sha(body));
    if (!c.ok) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), small_text(c.size)) << c.name;
      EXPECT_TRUE(listing().empty()) << c.name << ": the partial file is deleted";
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(*r, (updates / "Pelko_0.8.0_x64-setup.exe").string());
    EXPECT_EQ(read_file(*r), body) << c.name;
    EXPECT_EQ(listing(), std::vector<std::string>{"Pelko_0.8.0_x64-setup.exe"}) << c.name;
  }
  struct stat st {};
  ASSERT_EQ(::stat(updates.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((updates / "Pelko_0.8.0_x64-setup.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the installer is the owner's alone";
}

// The mismatching digests are 64 a's, the same padded with spaces, and the real digest missing its
// first character. None of them may disturb the installer saved earlier.
TEST_F(Download, ChecksumMismatchDeletesFileAndKeepsEarlierInstaller) {
  std::string old_body = testing::filler(kMin, 7);
  server.serve("/i.exe", old_body);
  ASSERT_TRUE(get("/i.exe", "setup.exe").ok());

  std::string body = testing::filler(kMin + 1, 8);
  server.serve("/i.exe", body);
  std::string wrong(64, 'a');
  for (std::string expected : {wrong, " " + wrong + " ", testing::sha256_hex(body).substr(1)}) {
    auto r = get("/i.exe", "setup.exe", expected);
    ASSERT_FALSE(r.ok());
    // Mirrors the trimming in the message. For example, " aaa…a " with 64 a's is shown as the 64
    // a's alone.
    std::string trimmed = expected;
    trimmed.erase(0, trimmed.find_first_not_of(' '));
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    EXPECT_EQ(r.error(), "校验失败，文件已删除。\n期望 " + trimmed + "\n实际 " + testing::sha256_hex(body));
    EXPECT_EQ(listing(), std::vector<std::string>{"setup.exe"});
    EXPECT_EQ(read_file(updates / "setup.exe"), old_body) << "the earlier installer is untouched";
  }
}

TEST_F(Download, SecondDownloadReplacesTheFirst) {
  std::string a = testing::filler(kMin, 1), b = testing::filler(kMin + 5, 2);
  server.serve("/a", a);
  server.serve("/b", b);
  // The requested name dir/sub\Setup.EXE keeps only its last part after both kinds of slash. The
  // listing then shows a single Setup.EXE rather than a dir folder.
  ASSERT_TRUE(get("/a", "dir/sub\\Setup.EXE").ok());
  auto r = get("/b", "Setup.EXE", testing::sha256_hex(b));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (updates / "Setup.EXE").string());
  EXPECT_EQ(read_file(*r), b);
  EXPECT_EQ(listing(), std::vector<std::string>{"Setup.EXE"});
}

// The body stops after 300000 of its 1048576 bytes. The error reports the count, and the bytes
// stay in setup.part, named by swapping .exe for .part.
TEST_F(Download, BodyCutShortIsInterruptedAndLeavesPartFile) {
  std::string body = testing::filler(kMin * 2, 3);
  server.put_file("big", body);
  server.route("/cut", {{"body_file", "big"}, {"cut_after", 300000}});
  auto r = get("/cut", "setup.exe");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("下载中断（已收到 300000 字节）：", 0), 0u) << r.error();
  EXPECT_EQ(listing(), std::vector<std::string>{"setup.part"});
  EXPECT_EQ(read_file(updates / "setup.part"), body.substr(0, 300000));

  // A next attempt truncates and reuses the partial file.
  server.serve("/ok", body);
  auto ok = get("/ok", "setup.exe");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(listing(), std::vector<std::string>{"setup.exe"});
  EXPECT_EQ(read_file(*ok), body);
}

// After 1000 bytes the server goes quiet for 20 s, longer than the 3 s read time-out.
TEST_F(Download, StalledConnectionTimesOut) {
  options.https.read_timeout = std::chrono::milliseconds(3000);
  server.put_file("big", testing::filler(kMin, 4));
  server.route("/stall", {{"body_file", "big"}, {"stall_after", 1000}, {"stall_ms", 20000}});
  auto r = get("/stall", "setup.exe");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("下载中断（已收到 1000 字节）：", 0), 0u) << r.error();
  EXPECT_EQ(listing(), std::vector<std::string>{"setup.part"});
}

// Without a Content-Length, every event reports total 0, and the last one reports the full byte
// count.
TEST_F(Download, NoContentLengthReportsTotalZero) {
  std::string body = testing::filler(kMin + 100, 5);
  server.put_file("b", body);
  server.route("/nocl", {{"body_file", "b"}, {"content_length", false}});
  auto r = get("/nocl", "setup.exe", testing::sha256_hex(body));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(*r), body);
  ASSERT_FALSE(sink.events.empty());
  for (auto& e : sink.events) EXPECT_EQ(e.total, 0u);
  EXPECT_EQ(sink.events.back().done, body.size());
}

// The last event is left out of the spacing check because the final event may come right after the
// previous one. If the transfer takes 1000 ms, at most 1000 / 120 + 2 = 10 events are allowed.
TEST_F(Download, ProgressAtMostEvery120msAndOnceAtTheEnd) {
  std::string body = testing::filler(1 << 20, 6);
  server.put_file("b", body);
  // 32 pieces of 32 KiB, 30 ms apart: about a second of transfer, with pieces arriving
  // far more often than events may go out.
  server.route("/slow", {{"body_file", "b"}, {"chunk", 32768}, {"interval_ms", 30}});
  auto start = std::chrono::steady_clock::now();
  auto r = get("/slow", "setup.exe");
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.ok()) << r.error();

  auto& ev = sink.events;
  ASSERT_GE(ev.size(), 3u) << "some events while the body arrives, and the final one";
  for (auto& e : ev) {
    EXPECT_EQ(e.name, "update:progress");
    EXPECT_EQ(e.total, body.size());
  }
  EXPECT_EQ(ev.back().done, body.size());
  for (size_t i = 1; i + 1 < ev.size(); ++i) {
    EXPECT_GE(ev[i].done, ev[i - 1].done);
    // Measured at the sink, so allow for scheduling jitter around the 120 ms rule (an
    // event per piece would come every 30 ms).
    EXPECT_GE(ev[i].at - ev[i - 1].at, std::chrono::milliseconds(80)) << "event " << i;
  }
  EXPECT_LE(ev.size(), static_cast<size_t>(elapsed / std::chrono::milliseconds(120)) + 2);
}

// A 300-byte page fits in one read. The final event still reports 300 of 300, and nothing is kept
// on disk.
TEST_F(Download, SmallWebPageGivesOneFinalEvent) {
  server.serve("/page", std::string(300, 'x'));
  auto r = get("/page", "setup.exe");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), small_text(300));
  ASSERT_GE(sink.events.size(), 1u);
  EXPECT_LE(sink.events.size(), 2u);
  EXPECT_EQ(sink.events.back().done, 300u);
  EXPECT_EQ(sink.events.back().total, 300u);
  EXPECT_TRUE(listing().empty());
}

// Each failure here stops before the installer file is opened.
TEST_F(Download, FailuresBeforeAnyWrite) {
  // Blank address: nothing at all happens.
  auto r = download_update(sink, " \t ", "setup.exe", std::nullopt, options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "下载地址为空");
  EXPECT_FALSE(fs::exists(updates));

  // Status failures share the manifest texts, naming the address as given.
  auto u = server.url("/missing.exe");
  r = download_update(sink, u, "setup.exe", std::nullopt, options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "更新清单不存在（404）：" + u + "\n检查仓库里的 update.json 是否已推送。");
  EXPECT_TRUE(listing().empty());
  EXPECT_TRUE(sink.events.empty());

  // A plain-http address is refused before anything is sent.
  const std::string http = "http://127.0.0.1:" + std::to_string(server.port()) + "/x";
  r = download_update(sink, http, "s", std::nullopt, options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "更新地址被拒绝：只接受以 https:// 开头、不含换行等控制字符的地址，没有发出请求。地址：" + http);

  // The updates folder cannot be made (a file is in the way).
  {
    // A regular file named blocker makes creating blocker/updates fail.
    std::ofstream(tmp.path() / "blocker") << "x";
  }
  DownloadOptions o = options;
  o.updates_dir = tmp.path() / "blocker" / "updates";
  r = download_update(sink, server.url("/missing.exe"), "setup.exe", std::nullopt, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("无法创建下载目录 " + o.updates_dir.string() + "：", 0), 0u) << r.error();
}

// setup.part is a link to another file. Writing must fail rather than follow the link, so the file
// it points at keeps its content.
TEST_F(Download, PartialFileIsNeverFollowedThroughALink) {
  fs::create_directories(updates);
  fs::path victim = tmp.path() / "victim";
  {
    std::ofstream(victim) << "keep me";
  }
  fs::create_symlink(victim, updates / "setup.part");
  server.serve("/i.exe", testing::filler(kMin, 9));
  auto r = get("/i.exe", "setup.exe");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("无法写入 " + (updates / "setup.part").string() + "：", 0), 0u) << r.error();
  EXPECT_EQ(read_file(victim), "keep me");
}

}  // namespace
}  // namespace pelko
