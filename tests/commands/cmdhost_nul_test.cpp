// NUL bytes through pelko-cmdhost: every text argument holding one is refused by name before
// anything is stored or any server is asked (a user name or password would be cut there:
// "root\0 (guest)" logs in as root), while the terminal's keystrokes still carry NUL to
// the server; import files whose records hold NUL skip those records with a reason.
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmdhost_client.h"
#include "support/ssh_server.h"
#include "util/base64.h"

namespace pelko::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Built with an explicit length of 1, because a plain "\0" literal would produce an empty string.
const std::string kNul("\0", 1);

// Every file under a folder with its content, to show that nothing was written.
std::map<std::string, std::string> folder_snapshot(const fs::path& root) {
  // Maps each regular file's path relative to root to its full bytes, so comparing two snapshots
  // catches any added, removed or changed file.
  std::map<std::string, std::string> out;
  std::error_code ec;
  // The error_code form ends the walk on a missing folder or an iteration error instead of
  // throwing, which leaves the map empty or partial.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    // Binary mode keeps the bytes exactly as stored, so the comparison is byte for byte.
    std::ifstream in(it->path(), std::ios::binary);
    out[fs::relative(it->path(), root).string()] =
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return out;
}

// Builds the exact refusal text expected from the host. It holds the command and its top-level
// argument key in backquotes, then fixed text with the dotted argument name and its use. The
// doubled backslash puts a literal backslash and zero in the text, not a NUL byte.
std::string nul_refusal_text(const std::string& cmd, const std::string& key, const std::string& name,
                             const std::string& use) {
  return "invalid args `" + key + "` for command `" + cmd + "`: 参数 " + name + " 里有 NUL 字符（\\0），不能用作" + use;
}

TEST(CmdhostNul, EveryTextArgumentWithNulIsRefusedByNameAndNothingIsStoredOrOpened) {
  // A real OpenSSH server, so each login case would succeed if the host cut the text at the NUL
  // instead of refusing it.
  auto srv = SshServer::start(SshServer::Kind::OpenSSH);
  ASSERT_TRUE(srv) << SshServer::last_error();
  CmdHost host;
  const std::string pw_user = srv->password_user();
  const std::string key_path = srv->key_path(KeyType::Ed25519, true);

  // What is stored before: one profile with a secret, settings, one history entry.
  ASSERT_TRUE(host.call("profile_save", json{{"profile", {{"id", "p1"}, {"name", "web"}, {"group", "g"},
                                                          {"host", "127.0.0.1"}, {"user", "u"}}},
                                             {"secret", "PW"}}.dump())
                  .ok);
  // A settings value and a history entry, so that later comparisons would show any change made by
  // a refused call.
  ASSERT_TRUE(host.call("settings_patch", R"({"patch":{"updateUrl":"https://127.0.0.1:1/u.json"}})").ok);
  ASSERT_TRUE(host.call("history_add", R"({"scope":"p1","cmd":"ls"})").ok);
  // The raw answers are kept for exact text comparison after all the refusals.
  const std::string profiles = host.call("profiles_list").raw;
  const std::string settings = host.call("settings_get").raw;
  const std::string history = host.call("history_list", "{}").raw;
  // Must not be empty, or the final folder comparison would prove nothing.
  const auto files = folder_snapshot(host.data_dir());
  ASSERT_FALSE(files.empty());

  // login builds the object form of req; positional builds the array form [id, host, port, user,
  // auth]. Both forms must be refused under the same name, for example req.user.
  auto login = [&](json user, json auth) {
    return json{{"req", {{"id", "n1"}, {"host", "127.0.0.1"}, {"port", srv->port()}, {"user", user}, {"auth", auth}}}};
  };
  auto password_auth = [&](const std::string& pw) { return json{{"kind", "password"}, {"password", pw}}; };
  const json pw_ok = password_auth(srv->password());
  auto positional = [&](json user, json auth) {
    return json{{"req", json::array({"n2", "127.0.0.1", srv->port(), user, auth})}};
  };
  // A URL at the port given by unused_port(), for the update cases, whose refusal must come before
  // any download.
  const std::string unused = "https://127.0.0.1:" + std::to_string(unused_port()) + "/x";

  // key is the top-level argument shown in backquotes, name is the dotted path within it, and use
  // is the wording for what it serves as.
  struct Case {
    std::string cmd;
    json args;
    std::string key, name, use;  // the refused argument, the name in the text, its use
  };
  // Covers every command family that takes text, including arrays of ids. For example, a
  // session_open with user pw_user+NUL+" (guest)" must be refused as key "req", name "req.user".
  const std::vector<Case> cases = {
      // Logins: each would succeed with the text cut at the NUL.
      {"session_open", login(pw_user + kNul + " (guest)", pw_ok), "req", "req.user", "用户名"},
      {"session_open", positional(pw_user + kNul + "x", json::array({"password", srv->password()})), "req", "req.user",
       "用户名"},
      {"session_open", login(pw_user, password_auth(srv->password() + kNul + "anything")), "req", "req.auth.password",
       "密码"},
      {"session_open", positional(pw_user, json::array({"password", srv->password() + kNul})), "req",
       "req.auth.password", "密码"},
      {"session_open",
       login(srv->key_user(), {{"kind", "key"}, {"keyPath", key_path}, {"passphrase", srv->passphrase() + kNul + "x"}}),
       "req", "req.auth.passphrase", "私钥口令"},
      {"session_open",
       positional(srv->key_user(), json::array({"key", key_path, srv->passphrase() + kNul})), "req",
       "req.auth.passphrase", "私钥口令"},
      {"session_open",
       json{{"req", {{"id", "n3" + kNul}, {"host", "127.0.0.1"}, {"port", srv->port()}, {"user", pw_user},
                     {"auth", pw_ok}}}},
       "req", "req.id", "标识"},
      // Saved connections and their secrets.
      {"profile_save", json{{"profile", {{"id", "p2"}, {"host", "127.0.0.1"}, {"user", "root" + kNul + " (guest)"}}}},
       "profile", "profile.user", "用户名"},
      {"profile_save", json{{"profile", {{"id", "p1"}, {"name", "web" + kNul + "x"}, {"host", "h"}, {"user", "u"}}}},
       "profile", "profile.name", "名称"},
      {"profile_save", json{{"profile", {{"id", "p1"}, {"group", "g" + kNul}, {"host", "h"}, {"user", "u"}}}},
       "profile", "profile.group", "分组"},
      {"profile_save", json{{"profile", {{"id", "p" + kNul + "3"}, {"host", "h"}, {"user", "u"}}}}, "profile",
       "profile.id", "标识"},
      {"profile_save", json{{"profile", json::array({"p1", "web", "g", "h", 22, "u" + kNul, "password", nullptr})}},
       "profile", "profile.user", "用户名"},
      {"profile_save", json{{"profile", {{"id", "p1"}, {"host", "127.0.0.1"}, {"user", "u"}}}, {"secret", "NEW" + kNul}},
       "secret", "secret", "密码"},
      {"profile_delete", json{{"id", "p1" + kNul + "x"}}, "id", "id", "标识"},
      {"credential_get", json{{"id", "p1" + kNul}}, "id", "id", "标识"},
      {"credentials_set", json{{"ids", {"p1"}}, {"secret", "NEW" + kNul + "x"}}, "secret", "secret", "密码"},
      {"credentials_set", json{{"ids", {"p1", "p1" + kNul}}, {"secret", "NEW"}}, "ids", "ids", "标识"},
      // Settings and the update.
      {"settings_patch", json{{"patch", {{"updateUrl", "https://127.0.0.1" + kNul + ".x/u.json"}}}}, "patch",
       "patch.updateUrl", "链接"},
      {"settings_patch", json{{"patch", {{"hotkey", "Ctrl+Alt+K" + kNul}}}}, "patch", "patch.hotkey", "快捷键"},
      {"settings_patch", json{{"patch", json::array({nullptr, "https://h" + kNul})}}, "patch", "patch.updateUrl",
       "链接"},
      {"hotkey_set", json{{"accel", "Ctrl+Alt+K" + kNul}}, "accel", "accel", "快捷键"},
      {"update_download", json{{"url", unused + kNul}, {"fileName", "a.deb"}}, "url", "url", "链接"},
      {"update_download", json{{"url", unused}, {"fileName", "a.deb" + kNul + ".sh"}}, "fileName", "fileName",
       "文件名"},
      {"update_download", json{{"url", unused}, {"fileName", "a.deb"}, {"sha256", "00" + kNul}}, "sha256", "sha256",
       "校验值"},
      // The command history.
      {"history_add", json{{"scope", "p1"}, {"cmd", "rm -rf /tmp/x" + kNul + "y"}}, "cmd", "cmd", "命令"},
      {"history_add", json{{"scope", "p1" + kNul}, {"cmd", "ls"}}, "scope", "scope", "历史范围"},
      {"history_list", json{{"scope", "p1" + kNul}}, "scope", "scope", "历史范围"},
      {"history_clear", json{{"scope", "p1" + kNul}}, "scope", "scope", "历史范围"},
      {"history_delete", json{{"scope", "p1"}, {"cmd", "ls" + kNul}}, "cmd", "cmd", "命令"},
      // Import and export.
      {"sessions_import", json{{"path", host.home()}, {"mode", "overwrite" + kNul}}, "mode", "mode", "导入方式"},
      {"sessions_export",
       json{{"path", host.home() + "/out.json"}, {"includeSecret", false}, {"format", "json" + kNul}}, "format",
       "format", "导出格式"},
      {"sessions_export",
       json{{"path", host.home() + "/out.json"}, {"ids", {"p1" + kNul}}, {"includeSecret", true}, {"format", "json"}},
       "ids", "ids", "标识"},
      // Sessions and their files, by session id, search text and task.
      {"session_write", json{{"id", "n1" + kNul}, {"bytes", {0}}}, "id", "id", "标识"},
      {"session_resize", json{{"id", "n1" + kNul}, {"cols", 80}, {"rows", 24}}, "id", "id", "标识"},
      {"session_ack", json{{"id", "n1" + kNul}, {"seq", 1}}, "id", "id", "标识"},
      {"session_close", json{{"id", "n1" + kNul}}, "id", "id", "标识"},
      {"session_sysinfo", json{{"id", "n1" + kNul}}, "id", "id", "标识"},
      {"session_complete_remote", json{{"id", "n1"}, {"line", "ls /et" + kNul + "c"}, {"cursor", 6}}, "line", "line",
       "命令行"},
      {"session_complete_remote", json{{"id", "n1"}, {"line", "ls et"}, {"cursor", 5}, {"cwd", "/" + kNul}}, "cwd",
       "cwd", "路径"},
      {"sftp_home", json{{"id", "n1" + kNul}}, "id", "id", "标识"},
      {"sftp_remove", json{{"id", "n1"}, {"path", "/tmp" + kNul}, {"isDir", true}}, "path", "path", "路径"},
      {"sftp_cancel", json{{"task", "t" + kNul}}, "task", "task", "任务标识"},
      {"sftp_upload",
       json{{"id", "n1"}, {"local", host.home()}, {"remote", "/tmp/x"}, {"task", "t" + kNul}}, "task", "task",
       "任务标识"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.name);
    // Each case goes through call, so its answer is also checked against the contract's shapes.
    auto r = host.call(c.cmd, c.args.dump());
    // If a case was wrongly accepted, the raw result is printed to show what it produced.
    EXPECT_FALSE(r.ok) << r.raw;
    // An exact match requires both the right argument key and name, so a refusal for any other
    // reason also fails.
    EXPECT_EQ(r.error, nul_refusal_text(c.cmd, c.key, c.name, c.use));
  }

  // Nothing was stored, changed or opened.
  EXPECT_EQ(host.call("profiles_list").raw, profiles);
  // The secret is still "PW" even though two cases tried to set "NEW" with a NUL; raw is JSON
  // text, hence the escaped quotes.
  EXPECT_EQ(host.call("credential_get", R"({"id":"p1"})").raw, "\"PW\"");
  EXPECT_EQ(host.call("settings_get").raw, settings);
  EXPECT_EQ(host.call("history_list", "{}").raw, history);
  // Byte-for-byte comparison of every file under the data folder taken before the refusals.
  EXPECT_EQ(folder_snapshot(host.data_dir()), files);
  // The refused export cases must not have created their target file.
  EXPECT_FALSE(fs::exists(host.home() + "/out.json"));
  // None of the refused session_open cases left a session open.
  EXPECT_EQ(host.call("session_list").raw, "[]");
}

// Ctrl+Space in the terminal sends a NUL byte: it reaches the program on the other end.
TEST(CmdhostNul, KeystrokeNulReachesTheServer) {
  auto srv = SshServer::start(SshServer::Kind::OpenSSH);
  ASSERT_TRUE(srv) << SshServer::last_error();
  CmdHost host;
  auto open = host.call("session_open",
                        json{{"req", {{"id", "s1"}, {"host", "127.0.0.1"}, {"port", srv->port()},
                                      {"user", srv->password_user()},
                                      {"auth", {{"kind", "password"}, {"password", srv->password()}}}}}}
                            .dump());
  ASSERT_TRUE(open.ok) << open.error;
  // Bytes are sent as a JSON array of numbers, so a NUL travels as the number 0 rather than inside
  // a string.
  auto write = [&](const std::string& bytes) {
    json arr = json::array();
    for (unsigned char ch : bytes) arr.push_back(ch);
    auto r = host.call("session_write", json{{"id", "s1"}, {"bytes", arr}}.dump());
    ASSERT_TRUE(r.ok) << r.error;
  };
  // Concatenates every decoded data event received so far; a payload that fails to decode adds
  // nothing.
  auto output = [&] {
    std::string out;
    for (auto& e : host.events("session_event"))
      if (e.payload["type"] == "data") out += base64_decode(e.payload["bytes"].get<std::string>()).value_or("");
    return out;
  };
  // Polls for up to 6000 rounds of 10 ms, about one minute.
  auto wait_for = [&](const std::string& text) {
    for (int i = 0; i < 6000 && output().find(text) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return output().find(text) != std::string::npos;
  };
  // The shell drops what is typed before its prompt; od then shows each byte it reads,
  // once the shell has printed that it starts it (the quotes keep the echoed line apart).
  ASSERT_TRUE(wait_for("$ ")) << output();
  // The shell joins RE''ADY into READY. The echoed command line still shows the quotes, so waiting
  // for READY matches only the command's own output.
  write("echo RE''ADY; od -c\n");
  ASSERT_TRUE(wait_for("READY")) << output();
  // Sends A, NUL, B and a newline, then Ctrl+D on an empty line to end od's input.
  write(std::string("A") + kNul + "B\n\x04");
  // od -c shows a NUL as \0, with its own column spacing; in the C++ source the backslashes are
  // escaped.
  EXPECT_TRUE(wait_for("A  \\0   B  \\n")) << output();
  // A successful close answers with the JSON text null.
  EXPECT_EQ(host.call("session_close", R"({"id":"s1"})").raw, "null");
}

// Import files with NUL in a record's host, user, key path or secret: those records are
// skipped with the reason, the others imported.
TEST(CmdhostNul, ImportSkipsRecordsHoldingNul) {
  CmdHost host;
  // The import folder sits under the host's home inside its temp folder.
  const fs::path dir = fs::path(host.home()) / "import";
  fs::create_directories(dir / "xsh");

  // good is the template record; with() copies it, sets its name and host, then overwrites one
  // key. For "h", the empty host is then replaced by the host holding a NUL.
  json good = {{"name", "good"}, {"group", ""}, {"host", "10.0.0.1"}, {"port", 22}, {"user", "u"}, {"auth", "password"}};
  auto with = [&](const char* name, const char* address, const char* key, json value) {
    json p = good;
    p["name"] = name;
    p["host"] = address;
    p[key] = std::move(value);
    return p;
  };
  json file = {{"format", "pelko.sessions"}, {"version", 1}, {"app", "Marnet"}, {"exportedAt", 1},
               {"profiles",
                {good, with("h", "", "host", "10.0.0.2" + kNul + ".evil"),
                 with("u", "10.0.0.3", "user", "root" + kNul + " (guest)"),
                 with("k", "10.0.0.4", "keyPath", "/home/u/.ssh/id" + kNul + "x"),
                 with("p", "10.0.0.5", "password", "PW" + kNul + "anything")}}};
  // Profile index 3 is the record named "k", the one with the NUL in its key path; it is switched
  // to key authentication.
  file["profiles"][3]["auth"] = "key";
  std::ofstream(dir / "export.json") << file.dump();

  struct Xsh {
    const char* file;
    std::string host, user;
  };
  // Three .xsh files in INI form with CRLF line ends. Streaming a std::string writes all its
  // bytes, so the NUL lands in the file.
  for (const Xsh& x : {Xsh{"ok.xsh", "10.1.0.1", "u"}, Xsh{"host.xsh", "10.1.0.2" + kNul + ".evil", "u"},
                       Xsh{"user.xsh", "10.1.0.3", "root" + kNul + " (guest)"}}) {
    std::ofstream(dir / "xsh" / x.file) << "[CONNECTION]\r\nHost=" << x.host
                                         << "\r\nPort=22\r\nProtocol=SSH\r\n[CONNECTION:AUTHENTICATION]\r\nUserName="
                                         << x.user << "\r\n";
  }

  struct Source {
    fs::path path;
    std::map<std::string, std::string> skips;  // host prefix -> reason (null when imported)
  };
  // For each source, the expected skip reason keyed by host, cut at the first NUL; an empty reason
  // marks the record that is imported.
  const std::vector<Source> sources = {
      {dir / "export.json",
       {{"10.0.0.1", ""},
        {"10.0.0.2", "主机地址里有 NUL 字符（\\0）"},
        {"10.0.0.3", "用户名里有 NUL 字符（\\0）"},
        {"10.0.0.4", "私钥路径里有 NUL 字符（\\0）"},
        {"10.0.0.5", "密码里有 NUL 字符（\\0）"}}},
      {dir / "xsh",
       {{"10.1.0.1", ""}, {"10.1.0.2", "主机地址里有 NUL 字符（\\0）"}, {"10.1.0.3", "用户名里有 NUL 字符（\\0）"}}},
  };
  for (const auto& s : sources) {
    SCOPED_TRACE(s.path.string());
    // The scan lists every record with its skip reason before anything is imported.
    auto scan = host.call("sessions_scan", json{{"path", s.path.string()}}.dump());
    ASSERT_TRUE(scan.ok) << scan.error;
    std::map<std::string, std::string> skips;
    for (const auto& item : scan.value["items"]) {
      std::string h = item["host"].get<std::string>();
      // Hosts are cut at the first NUL so that they match the expected keys; a null skip becomes
      // an empty reason.
      skips[h.substr(0, h.find('\0'))] = item["skip"].is_null() ? "" : item["skip"].get<std::string>();
    }
    EXPECT_EQ(skips, s.skips);
    auto imported = host.call("sessions_import", json{{"path", s.path.string()}, {"mode", "merge"}}.dump());
    ASSERT_TRUE(imported.ok) << imported.error;
    // Each source has exactly one clean record, so the skipped count is the number of entries
    // minus one.
    EXPECT_EQ(imported.value["added"], 1);
    EXPECT_EQ(imported.value["skipped"], s.skips.size() - 1);
  }
  // Only the two clean records remain, one from each source, in this order.
  auto list = host.call("profiles_list");
  ASSERT_TRUE(list.ok);
  std::vector<std::string> hosts;
  for (const auto& p : list.value) hosts.push_back(p["host"].get<std::string>());
  EXPECT_EQ(hosts, (std::vector<std::string>{"10.0.0.1", "10.1.0.1"}));
  EXPECT_EQ(list.raw.find("\\u0000"), std::string::npos) << list.raw;
}

}  // namespace
}  // namespace pelko::test
