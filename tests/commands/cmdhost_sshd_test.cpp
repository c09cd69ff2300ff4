// pelko-cmdhost as a black box against real servers: a session opened by session_open,
// then every session and remote-file command, transfers compared by SHA-256, cancel,
// folder upload, and the exact key order of each result.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmdhost_client.h"
#include "harness.h"
#include "support/ssh_server.h"
#include "util/base64.h"

namespace pelko::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

class CmdhostSshd : public ::testing::TestWithParam<SshServer::Kind> {
 protected:
  void SetUp() override {
    srv = SshServer::start(GetParam(), server_options());
    ASSERT_TRUE(srv) << SshServer::last_error();
    host = std::make_unique<CmdHost>();
    work = open_folder(host->dir(), "work");
    auto r = host->call("session_open", open_request("s1").dump());
    ASSERT_TRUE(r.ok) << r.error;
    // The exact raw text pins both the values and the key order of the open result; hostKeyNew is
    // true here, while the later open in SecondOpenKnowsTheHostKeyAndWrongPasswordFails, on the
    // same host, reports false.
    ASSERT_EQ(r.raw, json({{"id", "s1"}, {"host", "127.0.0.1"}, {"port", srv->port()}, {"user", srv->password_user()},
                           {"state", "connected"}, {"hostKey", srv->fingerprint()}, {"hostKeyNew", true}})
                         .dump());
  }

  // The hook SetUp uses to start the server: the default options here, while CmdhostSshdLimited
  // overrides it to cap sessions per connection.
  virtual SshServerOptions server_options() const { return {}; }

  // Arguments for session_open nest under "req"; only the id varies, so tests can open further
  // sessions such as s2 or s3 beside s1 on the same server and credentials.
  json open_request(const std::string& id) {
    return json{{"req",
                 {{"id", id}, {"host", "127.0.0.1"}, {"port", srv->port()}, {"user", srv->password_user()},
                  {"auth", {{"kind", "password"}, {"password", srv->password()}}}}}};
  }
  // A blocking call: it returns once the host answers. The task name is what sftp_cancel and the
  // sftp_progress events refer to.
  HostReply upload(const std::string& local, const std::string& remote, const std::string& task) {
    return host->call("sftp_upload", json{{"id", "s1"}, {"local", local}, {"remote", remote}, {"task", task}}.dump());
  }
  HostReply download(const std::string& remote, const std::string& local, const std::string& task) {
    return host->call("sftp_download", json{{"id", "s1"}, {"remote", remote}, {"local", local}, {"task", task}}.dump());
  }

  std::unique_ptr<SshServer> srv;
  std::unique_ptr<CmdHost> host;
  std::string work;
};

TEST_P(CmdhostSshd, TransfersOfEverySizeBothWaysBySha256) {
  // Zero exercises an empty file, the three middle sizes sit one byte below, on and above 65536,
  // and 100 MiB forces many chunks.
  const std::vector<uint64_t> sizes = {0, 1, 65535, 65536, 65537, 100ull << 20};
  for (uint64_t size : sizes) {
    SCOPED_TRACE(size);
    std::string n = std::to_string(size);
    std::string src = work + "/src" + n, up = work + "/up" + n, back = work + "/back" + n;
    // The seed differs per size, so a file mixed up with one from another round would fail the
    // SHA-256 check.
    write_pattern_file(src, size, static_cast<uint32_t>(size) + 1);
    ::chmod(src.c_str(), 0644);
    auto r = upload(src, up, "u" + n);
    ASSERT_TRUE(r.ok) << r.error;
    // A finished upload answers with a JSON null, not an object.
    EXPECT_EQ(r.raw, "null");
    r = download(up, back, "d" + n);
    ASSERT_TRUE(r.ok) << r.error;
    std::string sum = file_sha256(src);
    EXPECT_EQ(file_sha256(up), sum);
    EXPECT_EQ(file_sha256(back), sum);
    auto ev = host->events("sftp_progress");
    ASSERT_FALSE(ev.empty());
    // The last progress event belongs to the download: its name is the remote file's base name,
    // and done equals total, down to 0 and 0 for the empty file.
    EXPECT_EQ(ev.back().raw, json({{"task", "d" + n}, {"name", "up" + n}, {"dir", "down"}, {"done", size}, {"total", size}}).dump());
    // Removing each round's three files keeps the 100 MiB copies from piling up in the work
    // folder.
    fs::remove(src);
    fs::remove(up);
    fs::remove(back);
  }
}

TEST_P(CmdhostSshd, RemoteFileCommandsAndTheirResultForms) {
  auto home = host->call("sftp_home", R"({"id":"s1"})");
  ASSERT_TRUE(home.ok) << home.error;
  EXPECT_TRUE(home.value.is_string());
  // rfind from position 0 tests for a leading slash, so the home path must be absolute.
  EXPECT_EQ(home.value.get<std::string>().rfind("/", 0), 0u);

  std::string d = work + "/Dir";
  EXPECT_EQ(host->call("sftp_mkdir", json{{"id", "s1"}, {"path", d}}.dump()).raw, "null");
  // Files are written locally and then listed remotely, which works because the server shares this
  // machine's file system; b.txt is made before a.txt, so creation order cannot explain the
  // listing's order.
  write_pattern_file(work + "/b.txt", 12, 1);
  write_pattern_file(work + "/a.txt", 3, 1);
  auto list = host->call("sftp_list", json{{"id", "s1"}, {"path", work}}.dump());
  ASSERT_TRUE(list.ok) << list.error;
  ASSERT_EQ(list.value.size(), 3u);
  // By lower-case name alone "dir" would come after "a.txt", so Dir at index 0 shows that folders
  // are placed first.
  EXPECT_EQ(list.value[0]["name"], "Dir");  // folders first, then by lower-case name
  EXPECT_EQ(list.value[1]["name"], "a.txt");
  std::vector<std::string> keys;
  for (auto& [k, v] : list.value[1].items()) keys.push_back(k);
  // ordered_json keeps the keys in the order the host sent them.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "isDir", "isSymlink", "size", "mtime", "perms"}));

  auto st = host->call("sftp_stat", json{{"id", "s1"}, {"path", work + "/b.txt"}}.dump());
  ASSERT_TRUE(st.ok) << st.error;
  // Only a prefix is compared because mtime and perms vary from run to run; jstr quotes the path
  // as a JSON string.
  EXPECT_EQ(st.raw.rfind("{\"name\":\"b.txt\",\"path\":" + jstr(work + "/b.txt") + ",\"isDir\":false,\"isSymlink\":false,\"size\":12,", 0), 0u) << st.raw;

  EXPECT_EQ(host->call("sftp_rename", json{{"id", "s1"}, {"from", work + "/b.txt"}, {"to", d + "/c.txt"}}.dump()).raw, "null");
  EXPECT_TRUE(fs::exists(d + "/c.txt"));
  auto rm = host->call("sftp_remove", json{{"id", "s1"}, {"path", d}, {"isDir", true}}.dump());
  // The folder still holds c.txt, so removing it fails, and the error must begin with this prefix.
  EXPECT_EQ(rm.error.rfind("SSH 错误: 删除目录失败: ", 0), 0u) << rm.error;  // not empty
  EXPECT_EQ(host->call("sftp_remove", json{{"id", "s1"}, {"path", d + "/c.txt"}, {"isDir", false}}.dump()).raw, "null");
  EXPECT_EQ(host->call("sftp_remove", json{{"id", "s1"}, {"path", d}, {"isDir", true}}.dump()).raw, "null");
  EXPECT_FALSE(fs::exists(d));

  auto missing = host->call("sftp_list", json{{"id", "s1"}, {"path", work + "/nothing"}}.dump());
  EXPECT_EQ(missing.error.rfind("SSH 错误: 读取目录失败: ", 0), 0u) << missing.error;
  for (const char* cmd : {"sftp_list", "sftp_stat", "sftp_mkdir"}) {
    // Each command taking an id rejects an unknown session with the same message.
    EXPECT_EQ(host->call(cmd, R"({"id":"zz","path":"/"})").error, "会话不存在: zz") << cmd;
  }
  EXPECT_EQ(host->call("sftp_home", R"({"id":"zz"})").error, "会话不存在: zz");
}

TEST_P(CmdhostSshd, UploadIntoReadOnlyFolderFails) {
  // The folder is made read-only (0555) locally; the server then refuses to create a file inside
  // it.
  std::string ro = work + "/ro";
  fs::create_directories(ro);
  ::chmod(ro.c_str(), 0555);
  write_pattern_file(work + "/x", 10, 1);
  ::chmod((work + "/x").c_str(), 0644);
  auto r = upload(work + "/x", ro + "/x", "ro");
  EXPECT_EQ(r.error, "SSH 错误: 创建远端文件失败: Permission denied");
  // The failed upload leaves no partial file behind.
  EXPECT_FALSE(fs::exists(ro + "/x"));
}

TEST_P(CmdhostSshd, CancelMidTransferThroughTheHost) {
  // 300 MiB keeps the upload running long enough for a cancel to land mid-transfer.
  const uint64_t size = 300ull << 20;
  write_pattern_file(work + "/big", size, 2);
  ::chmod((work + "/big").c_str(), 0644);
  int id = host->send("sftp_upload", json{{"id", "s1"}, {"local", work + "/big"}, {"remote", work + "/big.up"}, {"task", "tc"}}.dump());
  bool cancelled = false;
  // sftp_cancel answers true only once the task is registered, so it is retried every millisecond,
  // up to 5000 times, stopping early if the upload has already answered.
  for (int i = 0; i < 5000 && !cancelled && !host->answered(id); ++i) {
    cancelled = host->call("sftp_cancel", R"({"task":"tc"})").raw == "true";
    if (!cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(host->wait(id).error, "已取消");
  // The partial remote file stays and is shorter than the source.
  ASSERT_TRUE(fs::exists(work + "/big.up"));
  EXPECT_LT(fs::file_size(work + "/big.up"), size);
  // Once the transfer has ended its task is gone, so a second cancel finds nothing and answers
  // false.
  EXPECT_EQ(host->call("sftp_cancel", R"({"task":"tc"})").raw, "false");
}

TEST_P(CmdhostSshd, FolderUploadThroughTheHost) {
  std::string src = work + "/tree";
  fs::create_directories(src + "/a/b");
  fs::create_directories(src + "/empty");
  write_pattern_file(src + "/a/b/f.bin", 200000, 3);
  write_pattern_file(src + "/top.txt", 5, 4);
  // The symlink and the FIFO are not copied, while the empty folder is.
  fs::create_symlink("/etc/passwd", src + "/link");
  ASSERT_EQ(::mkfifo((src + "/fifo").c_str(), 0600), 0);
  auto r = host->call("sftp_upload_dir", json{{"id", "s1"}, {"local", src}, {"remote", work + "/copy"}, {"task", "fu"}}.dump());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(file_sha256(work + "/copy/a/b/f.bin"), file_sha256(src + "/a/b/f.bin"));
  EXPECT_TRUE(fs::is_directory(work + "/copy/empty"));
  EXPECT_FALSE(fs::exists(work + "/copy/link"));
  EXPECT_FALSE(fs::exists(work + "/copy/fifo"));
  // The total is 200000 + 5 bytes from the two regular files; the link and the FIFO add nothing.
  // The name is the local folder's base name.
  EXPECT_EQ(host->events("sftp_progress").back().raw, R"({"task":"fu","name":"tree","dir":"up","done":200005,"total":200005})");
}

TEST_P(CmdhostSshd, ManySmallFilesTravelOverSeveralSftpSessionsWhole) {
  // Enough small files for the upload to open extra SFTP sessions beside the session's own.
  std::string src = work + "/many";
  uint64_t total = 0;
  std::vector<std::string> names;
  for (int i = 0; i < 90; ++i) {
    // Ninety files spread over d0, d1 and d2 by i % 3.
    std::string rel = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
    fs::create_directories(src + "/d" + std::to_string(i % 3));
    // Sizes are 1 + (i * 997) % 9000 except i = 0, which gives an empty file: i = 1 gives 998, i =
    // 10 gives 9970 % 9000 + 1 = 971.
    size_t size = i == 0 ? 0 : 1 + static_cast<size_t>(i) * 997 % 9000;
    write_pattern_file(src + "/" + rel, size, static_cast<uint32_t>(i));
    total += size;
    names.push_back(rel);
  }
  for (int round = 0; round < 2; ++round) {
    // A second upload right after the first: the first one's extra sessions are gone and
    // new ones open again (a server counts its channels).
    std::string dst = work + "/many-copy" + std::to_string(round);
    std::string task = "mf" + std::to_string(round);
    // Each round uses its own destination and task, so the round's last progress event and its
    // files cannot be confused with the first round's.
    auto r = host->call("sftp_upload_dir", json{{"id", "s1"}, {"local", src}, {"remote", dst}, {"task", task}}.dump());
    ASSERT_TRUE(r.ok) << r.error;
    for (const auto& rel : names) {
      ASSERT_TRUE(fs::exists(dst + "/" + rel)) << rel;
      EXPECT_EQ(file_sha256(dst + "/" + rel), file_sha256(src + "/" + rel)) << rel;
    }
    // The final event's done and total both equal the summed sizes computed while writing.
    EXPECT_EQ(host->events("sftp_progress").back().raw,
              R"({"task":")" + task + R"(","name":"many","dir":"up","done":)" + std::to_string(total) +
                  R"(,"total":)" + std::to_string(total) + "}");
  }
  // The session's own SFTP still answers afterwards.
  EXPECT_TRUE(host->call("sftp_list", json{{"id", "s1"}, {"path", work + "/many-copy0"}}.dump()).ok);
}

// sshd allowing two sessions per connection (the shell and the session's own SFTP
// channel) refuses every extra SFTP session: the folder goes over the session's own, and the
// connection stays up (answering a refused channel as if it were open ended it).
class CmdhostSshdLimited : public CmdhostSshd {
  // Two sessions per connection leave room only for the shell and the session's own SFTP channel.
  SshServerOptions server_options() const override {
    SshServerOptions o;
    o.max_sessions = 2;
    return o;
  }
};

TEST_P(CmdhostSshdLimited, RefusedExtraSessionsLeaveTheFolderUploadOnTheSessionsOwn) {
  std::string src = work + "/many";
  fs::create_directories(src);
  for (int i = 0; i < 40; ++i) write_pattern_file(src + "/f" + std::to_string(i), 100 + i, static_cast<uint32_t>(i));
  auto r = host->call("sftp_upload_dir",
                      json{{"id", "s1"}, {"local", src}, {"remote", work + "/copy"}, {"task", "lim"}}.dump());
  ASSERT_TRUE(r.ok) << r.error;
  for (int i = 0; i < 40; ++i) {
    std::string name = "/f" + std::to_string(i);
    EXPECT_EQ(file_sha256(work + "/copy" + name), file_sha256(src + name)) << name;
  }
  EXPECT_TRUE(host->call("sftp_list", json{{"id", "s1"}, {"path", work + "/copy"}}.dump()).ok);
  // Exactly one session is listed, so the refused channels opened no session and s1 stayed in the
  // list.
  EXPECT_EQ(host->call("session_list").value.size(), 1u);
}

// The session cap is an OpenSSH server option, so only that server runs this suite.
INSTANTIATE_TEST_SUITE_P(OpenSSH, CmdhostSshdLimited, ::testing::Values(SshServer::Kind::OpenSSH),
                         [](const auto& info) { return SshServer::test_name(info.param); });

TEST_P(CmdhostSshd, ShellSessionWriteResizeListClose) {
  auto list = host->call("session_list");
  // Prefixing "[" to a second listing minus its first character reproduces the first, so the
  // result is an array and repeated calls give identical text.
  EXPECT_EQ(list.raw, "[" + host->call("session_list").raw.substr(1));
  ASSERT_EQ(list.value.size(), 1u);
  EXPECT_EQ(list.value[0]["id"], "s1");
  EXPECT_EQ(host->call("session_resize", R"({"id":"s1","cols":100,"rows":40})").raw, "null");
  // Keystrokes sent back to back arrive in order.
  for (char ch : std::string("echo pelko$((40+2))\n")) {
    // send does not wait for answers: one byte per call, all in flight at once, so the echoed text
    // proves the host keeps their order.
    host->send("session_write", json{{"id", "s1"}, {"bytes", {static_cast<unsigned char>(ch)}}}.dump());
  }
  std::string output;
  // The output is rebuilt from all data events on each pass, for at most 1000 passes of 10 ms; the
  // shell expands 40+2, so "pelko42" appears only in the echo's output, not in the typed line's
  // echo.
  for (int i = 0; i < 1000 && output.find("pelko42") == std::string::npos; ++i) {
    output.clear();
    for (auto& e : host->events("session_event")) {
      if (e.payload["type"] == "data") output += base64_decode(e.payload["bytes"].get<std::string>()).value_or("");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(output.find("pelko42"), std::string::npos) << output;
  EXPECT_EQ(host->call("session_write", R"({"id":"nosuch","bytes":[]})").error, "会话不存在: nosuch");

  EXPECT_EQ(host->call("session_close", R"({"id":"s1"})").raw, "null");
  // After closing, the list is empty and the id is unknown, yet closing it again still answers
  // null.
  EXPECT_EQ(host->call("session_list").raw, "[]");
  EXPECT_EQ(host->call("sftp_home", R"({"id":"s1"})").error, "会话不存在: s1");
  EXPECT_EQ(host->call("session_close", R"({"id":"s1"})").raw, "null");
  bool closed = false;
  // Closing must also have emitted a state event with state "closed" for s1.
  for (auto& e : host->events("session_event")) closed |= e.raw == R"({"type":"state","id":"s1","state":"closed"})";
  EXPECT_TRUE(closed);
}

TEST_P(CmdhostSshd, CompletionAndProbe) {
  auto none = host->call("session_complete_remote", R"({"id":"nosuch","line":"ls ","cursor":3})");
  EXPECT_EQ(none.raw, "[]");  // nothing to complete: the session is not even looked up
  // "ech" is a partial word to complete, so the session is looked up and the unknown id fails.
  auto gone = host->call("session_complete_remote", R"({"id":"nosuch","line":"ech","cursor":3})");
  EXPECT_EQ(gone.error, "会话不存在: nosuch");
  auto probe = host->call("session_sysinfo", R"({"id":"s1"})");
  ASSERT_TRUE(probe.ok) << probe.error;
  std::vector<std::string> keys;
  for (auto& [k, v] : probe.value.items()) keys.push_back(k);
  // The probe's keys must come in exactly this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"os", "osId", "osVer", "kernel", "arch", "hostname", "user", "home", "shell",
                                            "timezone", "remoteTime", "uptimeSecs", "load", "cpuModel", "cpuCores",
                                            "memTotalKb", "memAvailKb", "diskTotalKb", "diskUsedKb", "diskFreeKb", "ip",
                                            "elapsedMs"}));
}

TEST_P(CmdhostSshd, SecondOpenKnowsTheHostKeyAndWrongPasswordFails) {
  // s1's open in SetUp already stored the server's key, so this open reports hostKeyNew false.
  auto again = host->call("session_open", open_request("s2").dump());
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.value["hostKeyNew"], false);
  auto req = open_request("s3");
  // Only the password differs from a valid request, so the failure comes from authentication.
  req["req"]["auth"]["password"] = "wrong";
  EXPECT_EQ(host->call("session_open", req.dump()).error, "SSH 错误: 用户名或密码错误");
}

// Every test of the base suite runs once against each of the three server kinds, named by
// SshServer::test_name.
INSTANTIATE_TEST_SUITE_P(Servers, CmdhostSshd,
                         ::testing::Values(SshServer::Kind::OpenSSH, SshServer::Kind::Dropbear,
                                           SshServer::Kind::AsyncSSH),
                         [](const auto& info) { return SshServer::test_name(info.param); });

}  // namespace
}  // namespace pelko::test
