// Starting the downloaded installer and opening links, with shell scripts standing in
// for the installer and for xdg-open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "https_fixture.h"
#include "update/update.h"

namespace pelko {
namespace {

namespace fs = std::filesystem;
using testing::HttpsServer;
using testing::TempDir;
using test::read_file;

constexpr size_t kLaunchMin = testing::kMinInstaller;

// Waits (generously) for a file that a started child writes.
std::string wait_for(const fs::path& p) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string s = read_file(p);
    if (!s.empty() && s.back() == '\n') return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

// A shell script padded past the minimum installer size.
std::string padded(std::string s) {
  while (s.size() < kLaunchMin + 1000) s += "# padding so that the file looks like a complete program\n";
  return s;
}

// A shell script that records its arguments.
std::string recording_script(const fs::path& out) {
  return padded("#!/bin/sh\n"
                "{ printf '%s|' \"$#\" \"$1\" \"$2\" \"$3\"; printf 'sid=%s pid=%s\\n' "
                "\"$(cut -d' ' -f6 /proc/$$/stat)\" \"$$\"; } > '" + out.string() + ".tmp'\n"
                "mv '" + out.string() + ".tmp' '" + out.string() + "'\n"
                "exit 0\n");
}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << "HTTPS test server did not start";
    options.updates_dir = tmp.path() / "updates";
    options.https.ca_file = server.ca_file();
  }
  // Downloads body as name, verified when with_sha.
  std::string download(const std::string& body, const std::string& name, bool with_sha = true) {
    server.serve("/" + name, body);
    NullEventSink sink;
    auto r = download_update(sink, server.url("/" + name), name,
                             with_sha ? std::optional(testing::sha256_hex(body)) : std::nullopt, options);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::string();
  }
  HttpsServer server;
  TempDir tmp;
  DownloadOptions options;
};

TEST_F(Launch, StartsVerifiedInstallerWithExactArguments) {
  // The extension is compared without regard to ASCII case.
  for (std::string name : {"Pelko-setup.exe", "SETUP.EXE"}) {
    fs::path out = tmp.path() / (name + ".argv");
    std::string path = download(recording_script(out), name);
    ASSERT_FALSE(path.empty());
    Status s = launch_installer(path);
    ASSERT_TRUE(s.ok()) << name << ": " << s.error();
    std::string seen = wait_for(out);
    ASSERT_FALSE(seen.empty()) << name << ": the installer stand-in did not run";
    EXPECT_EQ(seen.substr(0, seen.find("sid=")), "3|/UPDATE|/S|/R|") << name;
    // It runs in a session of its own.
    unsigned sid = 0, pid = 0;
    ASSERT_EQ(std::sscanf(seen.c_str() + seen.find("sid="), "sid=%u pid=%u", &sid, &pid), 2);
    EXPECT_EQ(sid, pid) << name;
  }
}

TEST_F(Launch, ReturnsWithoutWaitingForTheInstaller) {
  // The stand-in does nothing until the test opens its gate, which happens only after
  // launch_installer has returned; a launch that waited for it would never see it run.
  fs::path gate = tmp.path() / "gate";
  fs::path out = tmp.path() / "ran.txt";
  std::string path = download(
      padded("#!/bin/sh\n"
             "i=0\n"
             "while [ ! -e '" + gate.string() + "' ]; do\n"
             "  i=$((i+1)); [ $i -gt 600 ] && exit 1; sleep 0.1\n"
             "done\n"
             "echo ran > '" + out.string() + "'\n"
             "exit 0\n"),
      "gated.exe");
  ASSERT_FALSE(path.empty());
  Status s = launch_installer(path);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_FALSE(fs::exists(out));
  { std::ofstream(gate) << "open"; }
  EXPECT_EQ(wait_for(out), "ran\n");
}

TEST_F(Launch, PathChecksComeFirst) {
  fs::create_directories(tmp.path() / "x.exe");
  { std::ofstream(tmp.path() / "setup.msi") << "x"; }
  struct Case { std::string path; std::string text; } cases[] = {
      {(tmp.path() / "missing.exe").string(), "安装包不存在：{p}\n请重新下载"},
      {(tmp.path() / "missing.msi").string(), "安装包不存在：{p}\n请重新下载"},
      {(tmp.path() / "x.exe").string(), "安装包不存在：{p}\n请重新下载"},
      {(tmp.path() / "setup.msi").string(), "只支持 .exe 安装包"},
  };
  for (auto& c : cases) {
    Status s = launch_installer(c.path);
    ASSERT_FALSE(s.ok()) << c.path;
    std::string expect = c.text;
    if (auto p = expect.find("{p}"); p != std::string::npos) expect.replace(p, 3, c.path);
    EXPECT_EQ(s.error(), expect);
  }
}

TEST_F(Launch, OnlyTheLastVerifiedDownloadIsStarted) {
  fs::path out = tmp.path() / "ran.txt";
  std::string script = recording_script(out);

  // A file that no download of this run saved, even with the right content.
  fs::path foreign = tmp.path() / "foreign.exe";
  { std::ofstream(foreign, std::ios::binary) << script; }
  fs::permissions(foreign, fs::perms::owner_all);
  Status s = launch_installer(foreign.string());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "只能启动本次下载并校验过的安装包：" + foreign.string() + "\n请重新下载");

  // Downloaded without a checksum: saved, but not started.
  std::string unchecked = download(script, "unchecked.exe", /*with_sha=*/false);
  s = launch_installer(unchecked);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("SHA-256"), std::string::npos) << s.error();

  // A verified download, then an earlier one is no longer "the last".
  std::string first = download(script, "first.exe");
  std::string second = download(script + "#", "second.exe");
  s = launch_installer(first);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "只能启动本次下载并校验过的安装包：" + first + "\n请重新下载");

  // Changed after the download, in place or replaced by another file.
  { std::ofstream(second, std::ios::app) << "echo changed\n"; }
  s = launch_installer(second);
  ASSERT_FALSE(s.ok()) << "modified installer must not start";
  std::string third = download(script, "third.exe");
  fs::path swap = tmp.path() / "swap";
  fs::copy_file(third, swap);
  fs::rename(swap, third);
  s = launch_installer(third);
  ASSERT_FALSE(s.ok()) << "replaced installer must not start";

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(out)) << "nothing may have run";
}

TEST_F(Launch, SystemRefusalIsReported) {
  // A verified file that is no program this system can run.
  std::string path = download(testing::filler(kLaunchMin, 11), "setup.exe");
  Status s = launch_installer(path);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("无法启动安装程序：Exec format error", 0), 0u) << s.error();
}

TEST_F(Launch, OpenUrlHandsTheLinkToXdgOpen) {
  fs::path bin = tmp.path() / "bin";
  fs::create_directories(bin);
  fs::path out = tmp.path() / "opened.txt";
  {
    std::ofstream f(bin / "xdg-open");
    f << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > '" << out.string() << ".tmp'\n"
      << "mv '" << out.string() << ".tmp' '" << out.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  const std::string link = "https://example.test/a b?x=1&y=$(id)";
  Status s = open_url(link);
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(wait_for(out), "1|" + link + "\n");

}

// A link opener that cannot be started: the failure says that, and why.
TEST_F(Launch, OpenUrlNamesTheOpenerThatCouldNotStart) {
  fs::path unusable = tmp.path() / "unusable";
  fs::create_directories(unusable);
  std::ofstream(unusable / "xdg-open") << "#!/bin/sh\n";
  fs::permissions(unusable / "xdg-open", fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    fs::path dir;
    std::string text;
  } cases[] = {
      {tmp.path() / "empty", "系统没能打开这个链接：找不到 xdg-open（它属于 xdg-utils，请先安装）"},
      {unusable, "系统没能打开这个链接：无法启动 xdg-open：Permission denied (os error 13)"},
  };
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  for (const auto& c : cases) {
    ::setenv("PATH", c.dir.c_str(), 1);
    Status s = open_url("https://example.test/");
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_FALSE(s.ok()) << c.dir;
    EXPECT_EQ(s.error(), c.text);
  }
}

}  // namespace
}  // namespace pelko
