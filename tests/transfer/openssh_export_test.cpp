// OpenSSH configuration text: the exact layout, aliases, and a check with Debian's own
// ssh that every written block reads back to the stored host, port, user and key path.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "store/transfer/openssh_export.h"
#include "transfer_test_support.h"

extern char** environ;

namespace pelko::transfer {
namespace {

namespace fs = std::filesystem;

// Every export must begin with exactly these bytes; ExactText also pins the byte length so a
// change to the header text shows up as its own failure.
const std::string kHeader =
    "# 由Marnet导出。密码不在其中：OpenSSH 没有「保存密码」这种东西。\n"
    "# 放到 ~/.ssh/config（Windows 为 %USERPROFILE%\\.ssh\\config）即可用 ssh <别名> 连接。\n\n";

// Builds a Profile with default port 22, user "root", no key and no group; the id is formed from
// `name` before `name` is moved out, so swapping those two lines would build the id from a
// moved-from string.
Profile profile(std::string name, std::string host, uint16_t port = 22, std::string user = "root",
                std::optional<std::string> key = std::nullopt, std::string group = "") {
  Profile p;
  p.id = "p_" + name;
  p.name = std::move(name);
  p.host = std::move(host);
  p.port = port;
  p.user = std::move(user);
  p.keyPath = std::move(key);
  p.group = std::move(group);
  return p;
}

// Runs a program with an argument vector and gives its standard output and error.
std::string run(const std::vector<std::string>& argv) {
  // If the pipe cannot be made, the result is empty, and the ssh helpers then report "<missing> "
  // with nothing after it.
  int fds[2];
  if (::pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Both stdout and stderr go to one pipe: `ssh -G` prints its settings on stdout, but the `-v`
  // debug lines that ssh_identity needs come on stderr.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  // The child must not keep a copy of the read end open.
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  // Standard input comes from /dev/null so the child can never wait on the test's terminal for
  // input.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  // posix_spawnp takes non-const char pointers; the strings in `argv` outlive the call, so these
  // pointers stay valid.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // The `p` variant looks up the program name on PATH, and `environ` passes on the current
  // environment, including the folders TempHome has redirected.
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  // The parent has already closed its own write end; without that, read() below would never return
  // 0 and the loop would hang even after the child exits.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  // The pipe is drained to end-of-file before waiting, so a child that fills the pipe cannot
  // deadlock with a parent blocked in waitpid. There is no pid to wait for when the spawn failed.
  if (rc == 0) ::waitpid(pid, nullptr, 0);
  return out;
}

// The value ssh -G reports for a keyword ("hostname", "port", "user").
std::string ssh_g(const fs::path& config, const std::string& alias, const std::string& keyword) {
  // `-G` prints the resolved configuration for the alias as lines of the form "keyword value", and
  // `-F` limits ssh to this one config file.
  std::string out = run({"ssh", "-G", "-F", config.string(), alias});
  std::string prefix = keyword + " ";
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    // A starts-with test. The trailing space in `prefix` keeps, for example, "user" from matching
    // a longer keyword that begins with "user".
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    pos = end + 1;
  }
  // When the keyword is not found, the whole ssh output is returned, so the failing EXPECT_EQ
  // shows what ssh printed instead of a bare mismatch.
  return "<missing> " + out;
}

// The key file ssh really tries for the alias, after its own token expansion: the
// client is started with a proxy command that exits at once, so no network is used.
std::string ssh_identity(const fs::path& config, const std::string& alias) {
  // BatchMode=yes rules out any prompt. `-v` is what makes ssh print its "identity file" debug
  // lines.
  std::string out = run({"ssh", "-v", "-F", config.string(), "-o", "ProxyCommand=true", "-o", "BatchMode=yes", alias});
  const std::string marker = "debug1: identity file ";
  size_t at = out.find(marker);
  // Only the first "identity file" line in the output is used.
  if (at == std::string::npos) return "<missing> " + out;
  size_t end = out.find(" type ", at);
  // Debug lines escape a backslash as "\\" and other bytes as "\ooo" (octal).
  std::string shown = out.substr(at + marker.size(), end - at - marker.size()), path;
  for (size_t i = 0; i < shown.size(); ++i) {
    // A doubled backslash becomes one backslash, and the second backslash is skipped.
    if (shown[i] == '\\' && i + 1 < shown.size() && shown[i + 1] == '\\') {
      path += '\\';
      ++i;
    } else if (shown[i] == '\\' && i + 3 < shown.size() + 0 && isdigit(static_cast<unsigned char>(shown[i + 1]))) {
      path += static_cast<char>(std::stoi(shown.substr(i + 1, 3), nullptr, 8));
      // Together with the loop's own ++i, this skips the backslash and all three digits.
      i += 3;
    } else {
      path += shown[i];
    }
  }
  return path;
}

// The cases show what host_alias does: separators and whitespace become '-' (two spaces give
// "--"), letters outside ASCII are kept, an emoji becomes "_", and a leading '*', '!' or '-' is
// replaced with '_'.
TEST(HostAlias, Table) {
  struct Case {
    std::string name, alias;
  } cases[] = {
      {"web server", "web-server"}, {"数据库", "数据库"},   {"a.b_c-d", "a.b_c-d"}, {"a/b:c", "a-b-c"},
      {"u@h", "u-h"},               {"x\ty", "x-y"},       {"Ⅻ٣", "Ⅻ٣"},         {"", ""},
      {"😀", "_"},                  {"a  b", "a--b"},
      // ssh would take an alias starting with "-" for an option.
      {"*", "_"},                   {"!x", "_x"},          {"-v", "_v"},         {"--", "_-"},
      {"x-", "x-"},
  };
  for (const auto& c : cases) EXPECT_EQ(host_alias(c.name), c.alias) << c.name;
}

// With a single profile on port 22, no Port line is written, and each block ends with a blank
// line.
TEST(OpenSshConfig, ExactText) {
  auto one = export_openssh_config({profile("web server", "10.0.0.5")});
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(*one, kHeader + "Host web-server\n    HostName 10.0.0.5\n    User root\n\n");
  EXPECT_EQ(kHeader.size(), 188u);

  // The expected text shows these rules. An empty user writes no User line. A key path is quoted
  // with its spaces kept. A key of only spaces writes no IdentityFile. The group is trimmed and
  // written as a comment. Names that differ only in case get one more "_" per earlier clash. An
  // empty name falls back to the host.
  auto full = export_openssh_config({profile("Web", "h1", 2222, "", std::string(" /k/id "), "  prod  "),
                                     profile("web", "h2", 22, "u", std::string("   ")),
                                     profile("WEB", "h3", 22, "u"),
                                     profile("", "fe80::1", 22, "u")});
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(*full, kHeader +
                       "Host Web\n    HostName h1\n    Port 2222\n    IdentityFile \" /k/id \"\n    # 分组：prod\n\n"
                       "Host web_\n    HostName h2\n    User u\n\n"
                       "Host WEB__\n    HostName h3\n    User u\n\n"
                       "Host fe80::1\n    HostName fe80::1\n    User u\n\n");
}

// Any control character, including NUL, in any field refuses the whole export, and a key path
// containing "${" is refused too. The message names the session, or gives its host when the name
// is empty.
TEST(OpenSshConfig, RefusesWhatSshWouldReadDifferently) {
  struct Case {
    std::string label;
    Profile p;
    std::string error;
  } cases[] = {
      {"newline in host", profile("n1", "h\nProxyCommand x"), "会话「n1」含有控制字符，无法写成 OpenSSH 配置"},
      {"tab in user", profile("n2", "h", 22, "a\tb"), "会话「n2」含有控制字符，无法写成 OpenSSH 配置"},
      {"DEL in key", profile("n3", "h", 22, "u", std::string("/k\x7f")),
       "会话「n3」含有控制字符，无法写成 OpenSSH 配置"},
      {"CR in group", profile("n4", "h", 22, "u", std::nullopt, "g\rHost *"),
       "会话「n4」含有控制字符，无法写成 OpenSSH 配置"},
      {"NUL in host, unnamed", profile("", std::string("h\0x", 3)),
       "会话「" + std::string("h\0x", 3) + "」含有控制字符，无法写成 OpenSSH 配置"},
      {"environment reference in key", profile("n5", "h", 22, "u", std::string("/k/${HOME}/id")),
       "会话「n5」的私钥路径含有 \"${\"，OpenSSH 会把它当作环境变量展开，无法原样导出"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A valid profile is placed first, so each case also checks that one bad profile fails the
    // whole export rather than being dropped.
    auto r = export_openssh_config({profile("fine", "ok"), c.p});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

// The fixture provides root(), where the config file is written, and keeps per-user folders away
// from the real home while ssh runs.
class OpenSshRoundTrip : public testing::TempHome {};

// The profiles include '%' tokens, quotes, '#', '=', spaces, '*' and a leading '-'. The exporter
// has to escape or quote each of these so that ssh reads back the original value.
TEST_F(OpenSshRoundTrip, SshReadsBackHostPortUserAndKey) {
  // Hosts are lower-case: ssh itself lower-cases the host name it reports.
  const std::vector<Profile> profiles = {
      profile("web server", "10.0.0.5"),
      profile("Web", "h%x.example", 2222, "John Smith", std::string("/tmp/my keys/id%h")),
      profile("web", "fe80::1", 22, "a'b\"c\\d#e", std::string("/tmp/k\\dir/id\"q'#x")),
      profile("", "db.example", 65535, "user%u", std::string("/tmp/=k$x")),
      profile("数据库", "db2.example", 2200, "用户", std::string("/tmp/密钥"), "  生产 "),
      profile("", "evil*host,x !y", 22, "=u"),
      profile("q", "a b", 22, "#u", std::string("/tmp/%%")),
      // Names whose alias would start with "-": `ssh -G -F config -x` reads an option.
      profile("*", "star.example", 2201),
      profile("!x", "bang.example", 2202),
      profile("", "-web.example", 22, "u"),
  };
  auto text = export_openssh_config(profiles);
  ASSERT_TRUE(text.ok()) << text.error();
  const fs::path config = root() / "ssh_config";
  testing::write_all(config, *text);

  // Aliases are the "Host" lines in order.
  std::vector<std::string> aliases;
  // A match counts only at the start of a line, so "Host " inside a value or comment is never
  // taken as an alias; `pos += 5` steps past the match.
  for (size_t pos = 0; (pos = text->find("Host ", pos)) != std::string::npos; pos += 5)
    if (pos == 0 || (*text)[pos - 1] == '\n') aliases.push_back(text->substr(pos + 5, text->find('\n', pos) - pos - 5));
  // Exactly one Host block per profile: none dropped, none split.
  ASSERT_EQ(aliases.size(), profiles.size());

  for (size_t i = 0; i < profiles.size(); ++i) {
    const Profile& p = profiles[i];
    SCOPED_TRACE(aliases[i]);
    // The host and user are compared byte for byte. The port is compared as its decimal text.
    EXPECT_EQ(ssh_g(config, aliases[i], "hostname"), p.host);
    EXPECT_EQ(ssh_g(config, aliases[i], "port"), std::to_string(p.port));
    EXPECT_EQ(ssh_g(config, aliases[i], "user"), p.user);
    // The key path is checked through ssh's own token expansion, so a value such as "id%h" or "%%"
    // must come back unchanged.
    if (p.keyPath) EXPECT_EQ(ssh_identity(config, aliases[i]), *p.keyPath);
  }
}

}  // namespace
}  // namespace pelko::transfer
