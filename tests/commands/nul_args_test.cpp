// Path, host and link arguments holding a NUL byte: the system would cut them there and
// act on another file or host, so every command refuses them before it does anything.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"

namespace pelko::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Reads the whole file as raw bytes, with no newline translation, so the comparison below sees
// exactly what was written.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A listening socket on 127.0.0.1 that nobody answers: whether a connection reached it.
class Listener {
 public:
  // Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads that port
  // back. ok_ is true only if every step succeeded, and the chain stops at the first failure. The
  // socket is non-blocking, so reached() can poll the queue without waiting.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    port_ = ntohs(a.sin_port);
  }
  // Closing the listener drops any connection still waiting in its queue.
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  // A connection made before now is waiting in the queue.
  bool reached() {
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return false;
    ::close(c);
    return true;
  }

 private:
  // Stays -1 when socket() fails, so the destructor closes nothing.
  int fd_ = -1;
  bool ok_ = false;
  int port_ = 0;
};

// Each case gives an argument whose text before the NUL names a real file, folder or host. If the
// NUL were cut off, the command would act on something that exists.
TEST(NulArguments, AreRefusedBeforeAnythingIsWrittenOrConnected) {
  Harness h;
  h.add_pipe_session("s1");
  const fs::path local = h.dir / "local";
  const fs::path remote = h.dir / "remote";
  fs::create_directories(local);
  fs::create_directories(remote);
  // The length form of the constructor keeps the NUL byte. Built from "\0" alone, the string would
  // be empty.
  const std::string nul("\0", 1);

  // Files that a cut path would name.
  ASSERT_TRUE(h.call("profile_save", R"({"profile":{"id":"a","host":"h","user":"u"}})").ok);
  // A cut export path would overwrite this file, and the check at the end expects its content to
  // still be "keep".
  std::ofstream(local / "victim.json") << "keep";
  // A real export, so the scan and import cases would find a readable file if their path were cut
  // at the NUL.
  ASSERT_TRUE(h.call("sessions_export", json{{"path", (local / "export.json").string()},
                                             {"includeSecret", false},
                                             {"format", "json"}}.dump())
                  .ok);
  // remote.txt serves as the download and rename source, and up.txt as the upload source and key
  // file.
  std::ofstream(remote / "remote.txt") << "remote";
  std::ofstream(local / "up.txt") << "up";
  // Both session_open cases aim at this port. If either connected, reached() would report it
  // afterwards.
  Listener server;
  ASSERT_TRUE(server.ok());

  // key is the top-level argument the error names. detail may name a nested field, as req.host or
  // profile.host do under key req or profile.
  struct Case {
    std::string cmd;
    json args;
    std::string key;       // the refused argument
    std::string detail;    // its refusal
  };
  // The doubled backslash puts a literal backslash-zero into the expected message, not a NUL.
  const std::string path_refusal = "里有 NUL 字符（\\0），不能用作路径";
  const std::vector<Case> cases = {
      {"sessions_export",
       {{"path", (local / "victim.json").string() + nul + ".new"}, {"includeSecret", false}, {"format", "json"}},
       "path", "参数 path " + path_refusal},
      {"sessions_scan", {{"path", (local / "export.json").string() + nul + ".x"}}, "path", "参数 path " + path_refusal},
      {"sessions_import", {{"path", (local / "export.json").string() + nul + ".x"}, {"mode", "merge"}}, "path",
       "参数 path " + path_refusal},
      {"local_list", {{"path", local.string() + nul + "/x"}}, "path", "参数 path " + path_refusal},
      {"local_stat", {{"path", (local / "up.txt").string() + nul}}, "path", "参数 path " + path_refusal},
      {"update_install", {{"path", (local / "up.txt").string() + nul + ".exe"}}, "path", "参数 path " + path_refusal},
      {"sftp_upload",
       {{"id", "s1"}, {"local", (local / "up.txt").string() + nul + ".x"}, {"remote", (remote / "up").string()}, {"task", "t1"}},
       "local", "参数 local " + path_refusal},
      {"sftp_upload",
       {{"id", "s1"}, {"local", (local / "up.txt").string()}, {"remote", (remote / "up").string() + nul + ".x"}, {"task", "t2"}},
       "remote", "参数 remote " + path_refusal},
      {"sftp_upload_dir",
       {{"id", "s1"}, {"local", local.string() + nul}, {"remote", (remote / "d").string()}, {"task", "t3"}},
       "local", "参数 local " + path_refusal},
      {"sftp_download",
       {{"id", "s1"}, {"remote", (remote / "remote.txt").string()}, {"local", (local / "down").string() + nul + ".x"}, {"task", "t4"}},
       "local", "参数 local " + path_refusal},
      {"sftp_mkdir", {{"id", "s1"}, {"path", (remote / "made").string() + nul + "x"}}, "path", "参数 path " + path_refusal},
      {"sftp_rename",
       {{"id", "s1"}, {"from", (remote / "remote.txt").string()}, {"to", (remote / "moved").string() + nul + "x"}},
       "to", "参数 to " + path_refusal},
      {"session_open",
       {{"req", {{"id", "x1"}, {"host", "127.0.0.1" + nul + ".evil.example"}, {"port", server.port()}, {"user", "u"},
                 {"auth", {{"kind", "password"}, {"password", "p"}}}, {"cols", 80}, {"rows", 24}}}},
       "req", "参数 req.host 里有 NUL 字符（\\0），不能用作主机名"},
      {"session_open",
       {{"req", json::array({"x2", "127.0.0.1" + nul, server.port(), "u", json::array({"password", "p"})})}},
       "req", "参数 req.host 里有 NUL 字符（\\0），不能用作主机名"},
      {"session_open",
       {{"req", {{"id", "x3"}, {"host", "127.0.0.1"}, {"port", server.port()}, {"user", "u"},
                 {"auth", {{"kind", "key"}, {"keyPath", (local / "up.txt").string() + nul + "x"}, {"passphrase", nullptr}}}}}},
       "req", "参数 req.auth.keyPath " + path_refusal},
      {"profile_save", {{"profile", {{"id", "b"}, {"host", "127.0.0.1" + nul + ".evil.example"}, {"user", "u"}}}},
       "profile", "参数 profile.host 里有 NUL 字符（\\0），不能用作主机名"},
      {"host_key_forget", {{"host", "h" + nul + "x"}, {"port", 22}}, "host", "参数 host 里有 NUL 字符（\\0），不能用作主机名"},
      {"update_check", {{"url", "https://127.0.0.1" + nul + ".evil.example/update.json"}}, "url",
       "参数 url 里有 NUL 字符（\\0），不能用作链接"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.key);
    // Every case uses the same session s1 and harness, so a command that acted before refusing
    // would show up in the checks after the loop.
    auto r = h.call(c.cmd, c.args.dump());
    EXPECT_FALSE(r.ok);
    // The whole reply text is compared, so both the argument named and the wording of the refusal
    // must match exactly.
    EXPECT_EQ(r.text, "invalid args `" + c.key + "` for command `" + c.cmd + "`: " + c.detail);
  }

  // Nothing was written, moved or connected.
  EXPECT_EQ(slurp(local / "victim.json"), "keep");
  // Names are gathered as sets, so the check holds whatever order the directory is read in.
  std::set<std::string> local_names, remote_names;
  for (const auto& e : fs::directory_iterator(local)) local_names.insert(e.path().filename().string());
  for (const auto& e : fs::directory_iterator(remote)) remote_names.insert(e.path().filename().string());
  // Only the three files made beforehand may exist. Any of export.json.new, down, d, made or moved
  // would mean a command acted on a cut or partial path.
  EXPECT_EQ(local_names, (std::set<std::string>{"victim.json", "export.json", "up.txt"}));
  EXPECT_EQ(remote_names, (std::set<std::string>{"remote.txt"}));
  // False means neither session_open case, host or key path, opened a TCP connection to the
  // listener.
  EXPECT_FALSE(server.reached());
  auto list = h.call("profiles_list", "{}");
  ASSERT_TRUE(list.ok);
  // Only profile "a", saved before the cases, is listed, so the save of "b" with a NUL host stored
  // nothing.
  EXPECT_EQ(json::parse(list.text).size(), 1u);
}

// Only the NUL byte is refused: other control characters are valid in a file name.
TEST(NulArguments, OtherControlCharactersPass) {
  Harness h;
  // A tab and byte 0x01 in a folder name must reach the listing unchanged and not be refused.
  const fs::path odd = h.dir / "a\tb\x01";
  fs::create_directories(odd);
  auto r = h.call("local_list", json{{"path", odd.string()}}.dump());
  EXPECT_TRUE(r.ok) << r.text;
}

}  // namespace
}  // namespace pelko::test
