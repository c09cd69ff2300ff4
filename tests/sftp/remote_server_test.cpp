// Remote files, helper commands, completion and the probe through real SSH servers
// (OpenSSH sshd and Dropbear on 127.0.0.1), over the program's own connection.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <signal.h>
#include <sstream>
#include <set>
#include <thread>

#include "engine/session/complete.h"
#include "engine/remote.h"
#include "engine/sftp/remote_fs.h"
#include "engine/ssh/connection.h"
#include "engine/ssh/exec.h"
#include "engine/session/sysinfo.h"
#include "support/key_login.h"
#include "support/ssh_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace pelko;
using namespace pelko::test;

using pelko::engine::RemoteExec;
using pelko::engine::RemoteFs;
using pelko::ssh::make_remote_exec;
using pelko::sftp::make_remote_fs;
using pelko::session::complete_remote;
using pelko::session::parse_sysinfo;
using pelko::session::run_sysinfo;
using pelko::session::sysinfo_probe_command;

using namespace std::chrono_literals;

namespace {

// Opens a connection with the key login for the given server and returns its connection object; on
// failure it writes the error text into error and returns null, so callers assert on the pointer
// and print error.
std::shared_ptr<ssh::Connection> connect(const SshServer& srv, std::string& error) {
  auto r = ssh::Connection::open(key_login(srv));
  if (!r.ok()) {
    error = r.error();
    return nullptr;
  }
  return r->connection;
}

// A folder the test user owns, removed (as root) afterwards.
struct RemoteDir {
  // The pid plus a random_device draw keeps folders from parallel test processes and repeated runs
  // apart; the folder itself is not created here, each test makes it with remote->mkdir.
  std::string path;
  RemoteDir() {
    std::random_device rd;
    path = "/tmp/pelko-sftp-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
  }
  ~RemoteDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Each test gets a fresh server of the parameter's kind, one connection, and a remote file view
// and a remote exec that share that connection.
class Remote : public ::testing::TestWithParam<SshServer::Kind> {
 protected:
  void SetUp() override {
    srv = SshServer::start(GetParam());
    // A failed ASSERT in SetUp ends only this test; last_error carries the reason the server did
    // not start.
    ASSERT_TRUE(srv) << SshServer::last_error();
    std::string err;
    conn = connect(*srv, err);
    ASSERT_TRUE(conn) << err;
    remote = make_remote_fs(conn);
    exec = make_remote_exec(conn);
  }
  // The file and exec views are dropped before the connection closes, and wait_closed follows
  // close so the test ends only after the connection has finished. conn is null here when SetUp
  // stopped at its assert.
  void TearDown() override {
    remote.reset();
    exec.reset();
    if (conn) {
      conn->close();
      conn->wait_closed();
    }
  }
  std::unique_ptr<SshServer> srv;
  std::shared_ptr<ssh::Connection> conn;
  std::shared_ptr<RemoteFs> remote;
  std::shared_ptr<RemoteExec> exec;
};

// The process name in parentheses may hold spaces or ')', so parsing starts after the last ')':
// the state letter sits two bytes later, then the parent pid. Example: "123 (sftp-server) S 45
// ..." gives 45. An unreadable file or a line without ')' gives 0, which ends the caller's walk.
pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  char state;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// Kills every sftp-server process descended from root; returns how many.
int kill_sftp_servers_below(pid_t root) {
  // Only successful kills are counted, so a process that ended between the scan and the kill is
  // not included.
  int killed = 0;
  for (auto& e : fs::directory_iterator("/proc")) {
    // atoi yields 0 for non-process entries such as "self" or "sys", so the check below skips
    // them.
    pid_t pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    std::string comm;
    std::ifstream(e.path() / "comm") >> comm;
    if (comm != "sftp-server") continue;
    // The walk up the parent chain stops at pid 1 or at 0 when a stat cannot be read, so only
    // sftp-server processes whose ancestry passes through root are killed.
    for (pid_t p = parent_of(pid); p > 1; p = parent_of(p))
      if (p == root) {
        killed += ::kill(pid, SIGKILL) == 0;
        break;
      }
  }
  return killed;
}

// True once the process has ended (gone, or a zombie waiting for its parent).
bool process_ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A fixed seed of 42 gives the same bytes on every run, so a mismatch can be reproduced;
// char(rng()) keeps the low byte of each 32-bit draw, so all byte values, zero included, appear.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  std::mt19937 rng(42);
  for (auto& c : s) c = char(rng());
  return s;
}

}  // namespace

TEST_P(Remote, FileOperationsAndListing) {
  RemoteDir d;
  ASSERT_TRUE(remote->mkdir(d.path).ok());
  for (const char* sub : {"/Zed", "/abc", "/full"}) ASSERT_TRUE(remote->mkdir(d.path + sub).ok());
  for (const char* f : {"/b.txt", "/a.txt", "/full/x"}) {
    auto file = remote->create(d.path + f);
    ASSERT_TRUE(file.ok()) << file.error();
    ASSERT_TRUE((*file)->write_async(0, "hello").get().ok());
    ASSERT_TRUE((*file)->close().ok());
  }
  auto ls = remote->list(d.path);
  ASSERT_TRUE(ls.ok()) << ls.error();
  std::vector<std::string> names;
  for (auto& e : *ls) names.push_back(e.name);
  // Folders come before files, and within each group the order ignores case: by byte value "Zed"
  // would come before "abc", here it follows "full".
  EXPECT_EQ(names, (std::vector<std::string>{"abc", "full", "Zed", "a.txt", "b.txt"}));
  // Index 3 is the first file after the three folders; its size of 5 is the length of "hello".
  EXPECT_EQ((*ls)[3].path, d.path + "/a.txt");
  EXPECT_EQ((*ls)[3].size, 5u);
  EXPECT_TRUE((*ls)[3].perms.has_value());

  auto st = remote->stat(d.path + "/a.txt");
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(st->name, "a.txt");
  EXPECT_FALSE(st->is_dir);

  ASSERT_TRUE(remote->rename(d.path + "/a.txt", d.path + "/c.txt").ok());
  // full still holds x, so removing it as a folder must fail with the remove-folder prefix instead
  // of deleting its contents.
  Status full = remote->remove(d.path + "/full", true);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().rfind("SSH 错误: 删除目录失败: ", 0), 0u) << full.error();
  EXPECT_TRUE(remote->remove(d.path + "/c.txt", false).ok());
  EXPECT_TRUE(remote->remove(d.path + "/abc", true).ok());
  auto after = remote->list(d.path);
  ASSERT_TRUE(after.ok());
  // After the rename and the two removals, Zed, full and b.txt are left.
  EXPECT_EQ(after->size(), 3u);

  auto home = remote->home();
  ASSERT_TRUE(home.ok()) << home.error();
  EXPECT_EQ(*home, "/home/pelko-key");
}

TEST_P(Remote, PipelinedTransferBothWays) {
  RemoteDir d;
  ASSERT_TRUE(remote->mkdir(d.path).ok());
  const size_t chunk = 65536;
  // 8 MiB plus 777 bytes in 64 KiB chunks gives 128 full writes and a last one of 777 bytes; all
  // 129 are queued before any result is awaited, so many requests are in flight at once.
  std::string data = pattern(8 * 1024 * 1024 + 777);
  auto up = remote->create(d.path + "/big");
  ASSERT_TRUE(up.ok()) << up.error();
  std::vector<std::future<Status>> w;
  for (size_t off = 0; off < data.size(); off += chunk) w.push_back((*up)->write_async(off, data.substr(off, chunk)));
  for (auto& f : w) ASSERT_TRUE(f.get().ok());
  ASSERT_TRUE((*up)->flush().ok());
  ASSERT_TRUE((*up)->close().ok());

  auto down = remote->open_read(d.path + "/big");
  ASSERT_TRUE(down.ok()) << down.error();
  std::vector<std::future<Result<std::string>>> r;
  // The loop runs one chunk past the end: 130 reads, the last starting beyond the file, which must
  // come back ok and empty or the comparison below fails.
  for (size_t off = 0; off < data.size() + chunk; off += chunk) r.push_back((*down)->read_async(off, chunk));
  std::string back;
  for (auto& f : r) {
    auto v = f.get();
    ASSERT_TRUE(v.ok()) << v.error();
    back += *v;
  }
  // Comparing with == inside EXPECT_TRUE prints only the size on failure instead of megabytes of
  // data.
  EXPECT_TRUE(back == data) << back.size();
  EXPECT_TRUE((*down)->close().ok());
}

TEST_P(Remote, LargeFolderListing) {
  RemoteDir d;
  ASSERT_TRUE(remote->mkdir(d.path).ok());
  for (int i = 0; i < 2000; ++i) std::ofstream(d.path + "/f" + std::to_string(i));
  auto ls = remote->list(d.path);
  ASSERT_TRUE(ls.ok()) << ls.error();
  // The count must be exact, so the listing has to keep reading until the server reports the end.
  EXPECT_EQ(ls->size(), 2000u);
}

TEST_P(Remote, ExecOutputLimitsAndTimeOut) {
  auto empty = exec->exec("true", 5s);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, "");
  auto err = exec->exec("echo oops >&2; exit 3", 5s);
  ASSERT_TRUE(err.ok()) << err.error();
  EXPECT_EQ(*err, "oops\n") << "standard error is output, the exit status is ignored";
  // 1 MiB of output is cut to a size strictly between 256 KiB and 1 MiB, and the cut result is
  // still returned as ok rather than as an error.
  auto big = exec->exec("head -c 1048576 /dev/zero", 10s);
  ASSERT_TRUE(big.ok()) << big.error();
  EXPECT_GT(big->size(), 262144u);
  EXPECT_LT(big->size(), 1048576u);
  auto slow = exec->exec("sleep 30", 1500ms);
  ASSERT_FALSE(slow.ok());
  // The error text carries the limit in milliseconds, here 1500.
  EXPECT_EQ(slow.error(), "内部错误: 远端命令超时（1500 ms）");
  // The connection is still good for the next command.
  auto next = exec->exec("echo ok", 5s);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(*next, "ok\n");
}

TEST_P(Remote, ExecOutputEdgeCases) {
  struct Case {
    const char* what;
    std::string command;
    std::string want;
    bool openssh_only = false;
  };
  // 70000 bytes is more than 64 KiB (65536), which the standard error cases below depend on.
  const std::string big(70000, 'a');
  const Case cases[] = {
      {"bad UTF-8 becomes U+FFFD", "printf 'a\\377b'", "a\xEF\xBF\xBD" "b"},
      // Dropbear ends the channel as soon as the command's process exits, so only OpenSSH
      // sends the exit status while the output is still open.
      {"the exit status comes first, the output later", "(sleep 0.5; echo late) & exit 0", "late\n", true},
      {"standard error after 64 KiB of output is dropped",
       "head -c 70000 /dev/zero | tr '\\0' a; sleep 0.3; echo err >&2", big},
      {"standard error before it is kept", "echo err >&2; sleep 0.3; head -c 70000 /dev/zero | tr '\\0' a",
       "err\n" + big},
  };
  for (const auto& c : cases) {
    if (c.openssh_only && GetParam() != SshServer::Kind::OpenSSH) continue;
    auto r = exec->exec(c.command, 10s);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    // Only the size and the first 40 bytes are printed, so a 70000-byte mismatch stays readable.
    EXPECT_TRUE(*r == c.want) << c.what << ": got " << r->size() << " bytes: " << r->substr(0, 40);
  }
}

// A command given up on (time limit, output limit) is not left running: its channel is
// closed towards the server, and the command ends when it next writes.
TEST_P(Remote, GivenUpCommandIsClosedTowardsTheServer) {
  if (GetParam() == SshServer::Kind::Dropbear)
    GTEST_SKIP() << "Dropbear keeps a closed channel's command running until it ends by itself";
  RemoteDir d;
  ASSERT_TRUE(remote->mkdir(d.path).ok());
  struct Case {
    const char* what;
    std::string command;
    std::chrono::nanoseconds limit;
    bool ok;
  };
  // Each command writes its shell pid to a file first so the test can find the remote process;
  // with exec, yes takes over that pid. The endless output case is expected to return ok once the
  // output limit cuts it, the loop case to fail at the time limit.
  const Case cases[] = {
      {"time limit", "echo $$ > " + d.path + "/pid1; while :; do echo x; sleep 0.1; done", 1s, false},
      {"output limit", "echo $$ > " + d.path + "/pid2; exec yes", 30s, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto r = exec->exec(c.command, c.limit);
    EXPECT_EQ(r.ok(), c.ok) << c.what << ": " << (r.ok() ? "" : r.error());
    if (!c.ok) {
      EXPECT_EQ(r.error(), "内部错误: 远端命令超时（1000 ms）");
    }
    // ++n reads pid1 and then pid2, matching the order of the cases.
    std::string pid_text = read_file(d.path + "/pid" + std::to_string(++n));
    ASSERT_FALSE(pid_text.empty()) << c.what;
    pid_t pid = std::stoi(pid_text);
    bool ended = false;
    // Polls for up to 400 × 50 ms, that is 20 seconds, before declaring the command still running.
    for (int i = 0; i < 400 && !ended; ++i) {
      ended = process_ended(pid);
      if (!ended) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(ended) << c.what << ": the remote command is still running";
  }
}

// The time limit covers the opening of the channel too; a channel given up before the
// server confirmed it is closed there without its command ever starting.
TEST_P(Remote, TimeLimitCoversTheChannelOpening) {
  RemoteDir d;
  ASSERT_TRUE(remote->mkdir(d.path).ok());
  const std::string marker = d.path + "/ran";
  // While the server is paused the channel opening cannot complete, so the 1-second limit has to
  // expire during the opening itself; waited under 10 s shows it did.
  srv->pause();
  auto t0 = std::chrono::steady_clock::now();
  auto r = exec->exec("touch " + marker, 1s);
  auto waited = std::chrono::steady_clock::now() - t0;
  srv->resume();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "内部错误: 远端命令超时（1000 ms）");
  EXPECT_LT(waited, 10s);
  auto next = exec->exec("echo ok", 20s);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(*next, "ok\n");
  // The pause gives a command started late time to create the marker before its absence is
  // checked.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(marker)) << "the abandoned command was started";
}

// The connection ends while requests wait for answers: every waiting call returns at once
// instead of waiting for its limit, and later calls fail without hanging.
TEST_P(Remote, ConnectionEndingMidRequestCompletesEveryWait) {
  RemoteDir d;
  ASSERT_TRUE(remote->mkdir(d.path).ok());
  auto file = remote->create(d.path + "/f");
  ASSERT_TRUE(file.ok()) << file.error();
  std::vector<std::future<Status>> writes;
  // 64 writes of 64 KiB each, 4 MiB in all, are queued together with a 60-second command whose
  // limit is 120 s; all of them are still waiting when the connection closes.
  for (size_t i = 0; i < 64; ++i) writes.push_back((*file)->write_async(i * 65536, std::string(65536, 'w')));
  auto slow = std::async(std::launch::async, [&] { return exec->exec("sleep 60", 120s); });
  std::this_thread::sleep_for(500ms);  // let the command start
  conn->close();
  // The 30-second wait is far below the command's own limit, so a ready future shows the close
  // itself ended the wait.
  ASSERT_EQ(slow.wait_for(30s), std::future_status::ready) << "exec waited past the connection's end";
  for (auto& w : writes) ASSERT_EQ(w.wait_for(30s), std::future_status::ready);
  (void)(*file)->close();
  conn->wait_closed();
  auto ls = remote->list(d.path);
  ASSERT_FALSE(ls.ok());
  // After the end, file calls fail with the SSH error prefix and exec fails while opening its
  // channel, both without waiting.
  EXPECT_EQ(ls.error().rfind("SSH 错误: ", 0), 0u) << ls.error();
  auto after = exec->exec("true", 5s);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().rfind("SSH 错误: 打开 exec 通道失败: ", 0), 0u) << after.error();
}

TEST_P(Remote, CompletionOnTheServer) {
  RemoteDir d;
  ASSERT_TRUE(remote->mkdir(d.path).ok());
  ASSERT_TRUE(remote->mkdir(d.path + "/sub dir").ok());
  ASSERT_TRUE(remote->mkdir(d.path + "/subway").ok());
  {
    auto f = remote->create(d.path + "/subfile");
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE((*f)->close().ok());
  }
  // A cursor of 999 lies past the end of the line and is treated as the end.
  auto paths = complete_remote(*exec, "ls " + d.path + "/sub", 999, std::nullopt);
  ASSERT_TRUE(paths.ok()) << paths.error();
  // Folders first (in the server's order), then files.
  ASSERT_EQ(paths->size(), 3u);
  // A set is used because the server returns folders in its own order; "sub dir" comes back with
  // its space escaped, and folders end with '/'.
  std::set<std::string> folders{(*paths)[0], (*paths)[1]};
  EXPECT_EQ(folders, (std::set<std::string>{d.path + "/sub\\ dir/", d.path + "/subway/"}));
  EXPECT_EQ((*paths)[2], d.path + "/subfile");

  auto rel = complete_remote(*exec, "cd ./su", 7, d.path);
  ASSERT_TRUE(rel.ok()) << rel.error();
  // "./su" is resolved against d.path, so the same three entries are found.
  EXPECT_EQ(rel->size(), 3u) << "relative to the given folder";

  auto cmds = complete_remote(*exec, "ech", 3, std::nullopt);
  ASSERT_TRUE(cmds.ok()) << cmds.error();
  EXPECT_NE(std::find(cmds->begin(), cmds->end(), "echo"), cmds->end());

  // 200 files m0 to m199 match the word, but the result is capped at 80.
  for (int i = 0; i < 200; ++i) std::ofstream(d.path + "/m" + std::to_string(i));
  auto capped = complete_remote(*exec, "cat " + d.path + "/m", 999, std::nullopt);
  ASSERT_TRUE(capped.ok()) << capped.error();
  EXPECT_EQ(capped->size(), 80u);

  // Hostile words and working folders are data, never shell syntax.
  // The folder's own name holds the attack; relative touches would land in it or in home.
  const std::string hostile_dir = d.path + "/a'$(touch P1)`touch P2`\nb";
  // The hostile folder serves as working folder below, so its name, quotes, substitutions and line
  // break included, must only ever be quoted.
  ASSERT_TRUE(remote->mkdir(hostile_dir).ok());
  // Each word would create a P-prefixed file in d.path if any part of it ran as shell syntax.
  const std::string words[] = {
      "./'$(touch " + d.path + "/P3)", "./\"`touch " + d.path + "/P4`\"", "./x\ntouch " + d.path + "/P5\n",
      "./$(touch " + d.path + "/P6)", "./'\\''$(touch " + d.path + "/P7)",
  };
  for (const auto& w : words) {
    auto r = complete_remote(*exec, "cat " + w, 999, hostile_dir);
    EXPECT_TRUE(r.ok()) << r.error();
  }
  // Checks d.path, the hostile folder and the test user's login folder, where relative touches
  // would land.
  for (const std::string& where : {d.path, hostile_dir, std::string("/home/pelko-key")}) {
    auto ls = remote->list(where);
    ASSERT_TRUE(ls.ok()) << where << ": " << ls.error();
    for (auto& e : *ls) EXPECT_NE(e.name[0], 'P') << "created by a completion: " << where << "/" << e.name;
  }
}

// File names that are shell syntax or terminal controls: each candidate, typed into bash,
// is exactly one word naming its file, and runs nothing; names with control characters
// (which could end the line or move the cursor) are not offered, and a name with a line
// break never splits into two candidates.
TEST_P(Remote, CompletionOfHostileFileNamesTypesOneWord) {
  RemoteDir d;
  ASSERT_TRUE(remote->mkdir(d.path).ok());
  ::chmod(d.path.c_str(), 0777);
  const std::string p = d.path + "/";
  // A command that ran would leave a file named after this folder in the login folder.
  const std::string mark = "pwned-" + d.path.substr(d.path.rfind('-') + 1);
  const std::vector<std::string> offered = {
      "$(touch " + mark + "-1)", "`touch " + mark + "-2`", "a;touch " + mark + "-3", "b|touch " + mark + "-4 &",
      "q'uo\"te", "sp ace", "glob*?[x]{a,b}", "bang!^", "back\\slash<>", "~tilde", "utf8-é",
  };
  // These names hold a carriage return, a line feed, an escape, a tab and the C1 control U+009B;
  // none may be offered.
  const std::vector<std::string> dropped = {"x\rtouch " + mark + "-5\rx", "line\nfeed", "esc\x1b[31m", "tab\there",
                                            "c1\xc2\x9b" "x"};
  for (const auto& names : {offered, dropped})
    for (const auto& n : names) ASSERT_TRUE(std::ofstream(p + n).good()) << n;

  auto got = complete_remote(*exec, "cat " + p, 999, std::nullopt);
  ASSERT_TRUE(got.ok()) << got.error();
  // The count equals offered.size(), so every dropped name was filtered and no name with a line
  // break split into two candidates.
  EXPECT_EQ(got->size(), offered.size());
  std::set<std::string> named;
  for (const auto& c : *got) {
    // printf repeats its format for every further word: one word gives one pair of brackets.
    auto typed = exec->exec("printf '[%s]' " + c, 10s);
    ASSERT_TRUE(typed.ok()) << typed.error();
    ASSERT_EQ(typed->front(), '[') << c;
    ASSERT_EQ(typed->find("]["), std::string::npos) << "more than one word: " << c << " -> " << *typed;
    // Stripping the brackets leaves the single word as the shell saw it, which must be the full
    // path of its file.
    named.insert(typed->substr(1, typed->size() - 2));
  }
  std::set<std::string> want;
  for (const auto& n : offered) want.insert(p + n);
  EXPECT_EQ(named, want);
  // A file starting with mark in either folder would show that a candidate ran a command.
  for (const std::string where : {d.path, std::string("/home/pelko-key")})
    for (const auto& e : fs::directory_iterator(where))
      EXPECT_NE(e.path().filename().string().rfind(mark, 0), 0u) << "a candidate ran a command: " << e.path();
}

TEST_P(Remote, ProbeOnTheServer) {
  // run_sysinfo takes a factory for the exec rather than the exec itself; here it always returns
  // the fixture's one.
  auto info = run_sysinfo([this]() -> Result<std::shared_ptr<RemoteExec>> { return exec; });
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->user, "pelko-key");
  EXPECT_FALSE(info->hostname.empty());
  EXPECT_FALSE(info->os.empty());
  EXPECT_TRUE(info->mem_total_kb.has_value());
  EXPECT_TRUE(info->disk_total_kb.has_value());
}

TEST_P(Remote, SftpChannelReopenedAfterItCloses) {
  if (GetParam() == SshServer::Kind::AsyncSSH)
    GTEST_SKIP() << "AsyncSSH serves SFTP inside the connection's process: there is no sftp-server to end";
  ASSERT_TRUE(remote->home().ok());
  // End this server's sftp processes (only its own: other tests use the same user).
  ASSERT_GT(kill_sftp_servers_below(srv->pid()), 0);
  // h starts as a failure so the loop runs at least once; it retries up to 100 times 50 ms while
  // the closed channel is noticed and a new one opened.
  Result<std::string> h = Err("");
  for (int i = 0; i < 100 && !h.ok(); ++i) {
    h = remote->home();
    if (!h.ok()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(h.ok()) << h.error();
}

INSTANTIATE_TEST_SUITE_P(Servers, Remote,
                         ::testing::Values(SshServer::Kind::OpenSSH, SshServer::Kind::Dropbear,
                                           SshServer::Kind::AsyncSSH),
                         [](const auto& i) { return SshServer::test_name(i.param); });

// Server variants that only the OpenSSH fixture offers.

TEST(RemoteVariants, SftpRefusedFailsAtOnceAndIsReplayed) {
  SshServerOptions opt;
  // no_sftp makes this server refuse SFTP, so channel negotiation fails.
  opt.no_sftp = true;
  auto srv = SshServer::start(SshServer::Kind::OpenSSH, opt);
  ASSERT_TRUE(srv) << SshServer::last_error();
  std::string err;
  auto conn = connect(*srv, err);
  ASSERT_TRUE(conn) << err;
  auto remote = make_remote_fs(conn);
  auto t0 = std::chrono::steady_clock::now();
  auto r = remote->list("/");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("SSH 错误: SFTP 协商失败: ", 0), 0u) << r.error();
  // Finishing under 10 seconds shows the refusal was reported at once.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << "not after the 12-second limit";
  auto again = remote->stat("/");
  ASSERT_FALSE(again.ok());
  // A second call on the same view fails with an identical text.
  EXPECT_EQ(again.error(), r.error());
  conn->close();
  conn->wait_closed();
}

TEST(RemoteVariants, ProbeWithoutBase64AndWithExecDisabled) {
  // A PATH with every program but base64: the first form cannot decode, the second runs.
  TempDir bin("pelko-nob64");
  ::chmod(bin.str().c_str(), 0755);
  // The folder gets a link to every program in /usr/bin except base64; wrap.sh then sets PATH to
  // it and evaluates the client's command, so that command runs without base64.
  for (auto& e : fs::directory_iterator("/usr/bin"))
    if (e.path().filename() != "base64") fs::create_symlink(e.path(), bin / e.path().filename().string());
  std::string wrap = bin.str() + "/wrap.sh";
  std::ofstream(wrap) << "PATH=" << bin.str() << "; export PATH; eval \"$SSH_ORIGINAL_COMMAND\"\n";
  ::chmod(wrap.c_str(), 0755);

  struct Case {
    std::string force;
    bool ok;
    std::string text;
  };
  // The first forced command runs requests without base64 and the probe must still succeed;
  // /bin/true ignores every request and returns nothing, which must give the text about a disabled
  // exec channel.
  const Case cases[] = {
      {"/bin/sh " + wrap, true, ""},
      {"/bin/true", false, "远端没有返回任何内容（服务器可能禁用了 exec 通道）"},
  };
  for (const auto& c : cases) {
    SshServerOptions opt;
    opt.force_command = c.force;
    auto srv = SshServer::start(SshServer::Kind::OpenSSH, opt);
    ASSERT_TRUE(srv) << SshServer::last_error();
    std::string err;
    auto conn = connect(*srv, err);
    ASSERT_TRUE(conn) << err;
    auto exec = make_remote_exec(conn);
    // The probe command run directly: without base64 its output parses to an empty user, checked
    // further down.
    auto direct = exec->exec(sysinfo_probe_command(), 5s);
    // Completion needs bash and base64 on the server: without them it finds nothing.
    auto completion = complete_remote(*exec, "gi", 2, std::nullopt);
    ASSERT_TRUE(completion.ok()) << completion.error();
    EXPECT_TRUE(completion->empty()) << c.force;
    auto info = run_sysinfo([&]() -> Result<std::shared_ptr<RemoteExec>> { return exec; });
    EXPECT_EQ(info.ok(), c.ok) << c.force << ": " << (info.ok() ? "" : info.error());
    if (info.ok()) {
      EXPECT_EQ(info->user, "pelko-key");
      ASSERT_TRUE(direct.ok());
      EXPECT_TRUE(parse_sysinfo(*direct).user.empty()) << "the first form needs base64: " << *direct;
    } else {
      EXPECT_EQ(info.error(), c.text);
    }
    conn->close();
    conn->wait_closed();
  }
}
