// pelko-cmdhost as a black box for the store, application and update commands: result
// forms and key orders, the failure texts, and the process's exit.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmdhost_client.h"
#include "harness.h"
#include "store/history_cases.h"
#include "store/history_rule_cases.h"

namespace pelko::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Collects an object's keys in iteration order. Because json is ordered_json, this is the order
// the host wrote them, so comparing against a vector checks key order as well as the key set.
std::vector<std::string> keys_of(const json& v) {
  std::vector<std::string> k;
  for (auto& [key, _] : v.items()) k.push_back(key);
  return k;
}

// Runs the real host process with no display. Settings come back with their keys in a fixed order
// and the default hotkey. A hotkey that fails validation or registration leaves the stored one
// untouched.
TEST(CmdhostStore, SettingsAndHotkeyWithoutADisplay) {
  CmdHost host;
  auto s = host.call("settings_get");
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_EQ(keys_of(s.value), (std::vector<std::string>{"hotkey", "updateUrl", "autoCheckUpdate"}));
  EXPECT_EQ(s.value["hotkey"], "Ctrl+Alt+T");

  // settings_patch answers with the merged settings, so the answer itself shows both changed
  // fields.
  auto p = host.call("settings_patch", R"({"patch":{"hotkey":"Alt+X","autoCheckUpdate":false}})");
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.value["hotkey"], "Alt+X");
  EXPECT_EQ(p.value["autoCheckUpdate"], false);
  // A wrongly typed field is rejected while the arguments are parsed. rfind(prefix, 0) == 0 is a
  // prefix test, so only the start of the message is pinned.
  EXPECT_EQ(host.call("settings_patch", R"({"patch":{"autoCheckUpdate":"no"}})").error.rfind(
                "invalid args `patch` for command `settings_patch`: invalid type: string \"no\"", 0),
            0u);

  // Input that is empty once spaces and tabs are trimmed gets its own error, distinct from a
  // malformed accelerator.
  EXPECT_EQ(host.call("hotkey_set", R"({"accel":"  \t "})").error, "快捷键不能为空");
  // The error echoes the trimmed text, and the doubled plus is reported as an invalid format.
  auto bad = host.call("hotkey_set", R"({"accel":" Ctrl++T "})");
  EXPECT_EQ(bad.error.rfind("快捷键格式无效：Ctrl++T（", 0), 0u) << bad.error;
  // A well-formed accelerator is still refused at registration in this host. The message starts
  // with the trimmed accelerator.
  auto refused = host.call("hotkey_set", R"({"accel":"  Ctrl+Alt+K  "})");
  EXPECT_EQ(refused.error.rfind("Ctrl+Alt+K 注册失败（可能已被其他程序占用）：", 0), 0u) << refused.error;
  EXPECT_EQ(host.call("settings_get").value["hotkey"], "Alt+X");  // nothing stored after a failure
}

// Runs commands in process through Harness. Its fake app records each applied accelerator and can
// be told to refuse, so the order of registering and then storing can be observed.
TEST(CommandsInProcess, HotkeyIsStoredOnlyAfterRegistration) {
  Harness h;
  // The leading spaces and trailing newline are trimmed before the accelerator is applied, so the
  // fake records the bare text.
  auto r = h.call("hotkey_set", R"({"accel":"  Ctrl+Alt+K\n"})");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(h.app.applied, (std::vector<std::string>{"Ctrl+Alt+K"}));
  EXPECT_EQ(json::parse(r.text)["hotkey"], "Ctrl+Alt+K");
  // With refuse set, registration fails and the stored hotkey stays Ctrl+Alt+K, so the store is
  // written only after a successful apply.
  h.app.refuse = true;
  EXPECT_EQ(h.call("hotkey_set", R"({"accel":"Alt+Q"})").text.rfind("Alt+Q 注册失败", 0), 0u);
  EXPECT_EQ(h.store->get_settings().hotkey, "Ctrl+Alt+K");
  // White space of any script is trimmed (an ideographic space from a Chinese keyboard).
  h.app.refuse = false;
  // The escape sits in a plain C++ string, so the JSON carries the raw UTF-8 character rather than
  // a JSON escape.
  ASSERT_TRUE(h.call("hotkey_set", "{\"accel\":\"\u3000Alt+W\u3000\"}").ok);
  EXPECT_EQ(h.app.applied.back(), "Alt+W");
  // A patch stores the hotkey text without registering it.
  h.app.refuse = false;
  ASSERT_TRUE(h.call("settings_patch", R"({"patch":{"hotkey":"Alt+Z"}})").ok);
  // The count stays at two, Ctrl+Alt+K and Alt+W; the refused Alt+Q was never recorded and the
  // patch never reached the app.
  EXPECT_EQ(h.app.applied.size(), 2u);
}

// host_key_forget removes only the "host:port" entry built from its arguments, so db1:22 survives.
// Forgetting an unknown pair also answers null rather than an error.
TEST(CommandsInProcess, HostKeyForgetRemovesExactlyHostColonPort) {
  Harness h;
  h.store->trust_host_key("db1:2222", "SHA256:x");
  h.store->trust_host_key("db1:22", "SHA256:y");
  EXPECT_EQ(h.call("host_key_forget", R"({"host":"db1","port":2222})").text, "null");
  EXPECT_FALSE(h.store->lookup_host_key("db1:2222"));
  EXPECT_TRUE(h.store->lookup_host_key("db1:22"));
  EXPECT_EQ(h.call("host_key_forget", R"({"host":"nothing","port":1})").text, "null");
}

TEST(CmdhostStore, ProfilesAndSecrets) {
  CmdHost host;
  // An empty id makes the store assign one, which is read back and used for every later call. Host
  // and user are trimmed, and the port defaults to 22.
  auto saved = host.call("profile_save", R"({"profile":{"id":"","host":" db1 ","user":" root ","group":"g"},"secret":"pw1"})");
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(keys_of(saved.value), (std::vector<std::string>{"id", "name", "group", "host", "port", "user", "auth",
                                                            "keyPath", "hasSecret", "groupName"}));
  std::string id = saved.value["id"];
  EXPECT_EQ(saved.value["host"], "db1");
  EXPECT_EQ(saved.value["port"], 22);
  EXPECT_EQ(saved.value["hasSecret"], true);
  // raw is the exact answer text: a secret comes back as a JSON string, and an unknown id as the
  // literal null.
  EXPECT_EQ(host.call("credential_get", json{{"id", id}}.dump()).raw, "\"pw1\"");
  EXPECT_EQ(host.call("credential_get", R"({"id":"nosuch"})").raw, "null");
  // Two ids are given but only one exists, and the answer counts updated profiles, hence 1.
  EXPECT_EQ(host.call("credentials_set", json{{"ids", {id, "nosuch"}}, {"secret", "pw2"}}.dump()).raw, "1");
  // An empty secret is rejected, and the next get shows that pw2 still stands.
  EXPECT_EQ(host.call("credentials_set", json{{"ids", {id}}, {"secret", ""}}.dump()).error, "密码不能为空");
  EXPECT_EQ(host.call("credential_get", json{{"id", id}}.dump()).raw, "\"pw2\"");
  auto list = host.call("profiles_list");
  ASSERT_EQ(list.value.size(), 1u);
  EXPECT_EQ(list.value[0]["groupName"], "g");
  // The profile object must carry an id field even though the field may be empty; leaving it out
  // fails argument parsing.
  EXPECT_EQ(host.call("profile_save", R"({"profile":{"host":"h","user":"u"}})").error,
            "invalid args `profile` for command `profile_save`: missing field `id`");
  EXPECT_EQ(host.call("profile_save", R"({"profile":{"id":"x","host":"  ","user":"u"}})").error, "主机地址不能为空");
  // Deleting the profile also drops its secret, so credential_get turns null afterwards.
  EXPECT_EQ(host.call("profile_delete", json{{"id", id}}.dump()).raw, "null");
  EXPECT_EQ(host.call("profiles_list").raw, "[]");
  EXPECT_EQ(host.call("credential_get", json{{"id", id}}.dump()).raw, "null");
  // Secrets never land in the data folder in the clear.
  for (auto& e : fs::recursive_directory_iterator(host.data_dir())) {
    // Every file under the data folder is searched for pw2, the last secret written, so a vault
    // written in plain text would be caught.
    if (e.is_regular_file()) EXPECT_EQ(read_file(e.path()).find("pw2"), std::string::npos) << e.path();
  }
}

// A damaged profiles.json at start: the list is empty, the file is already set aside, and
// the page hears of it once, before any answer, as it hears of a failed write.
TEST(CmdhostStore, DamagedFileAtStartIsToldOnce) {
  // Both APPDATA and XDG_DATA_HOME point at the temporary folder, so the host looks for its Pelko
  // data folder there whichever variable it reads.
  TempDir appdata("pelko-damaged");
  const fs::path data = appdata / "Pelko";
  fs::create_directories(data);
  // The name holds the byte 0xFF, which never occurs in valid UTF-8, so an otherwise well-formed
  // file cannot be read.
  const std::string damaged = "{\"version\":1,\"profiles\":[{\"id\":\"a\",\"name\":\"\xFF\",\"host\":\"h\",\"user\":\"u\"}]}";
  std::ofstream(data / "profiles.json", std::ios::binary) << damaged;
  CmdHost host({{"APPDATA", appdata.str()}, {"XDG_DATA_HOME", appdata.str()}});

  // The notice is sent before any answer, so by the time this first answer arrives it must already
  // have been seen.
  EXPECT_EQ(host.call("profiles_list").raw, "[]");
  auto told = host.events("store:write-failed");
  ASSERT_EQ(told.size(), 1u);
  std::string kept;
  // The kept copy's name is "profiles.json.corrupt-" plus a suffix the test does not pin, so it is
  // found by prefix.
  for (const auto& e : fs::directory_iterator(data))
    if (e.path().filename().string().rfind("profiles.json.corrupt-", 0) == 0) kept = e.path().string();
  ASSERT_FALSE(kept.empty()) << "set aside at start";
  EXPECT_EQ(read_file(kept), damaged);
  const std::string text = told[0].payload.get<std::string>();
  EXPECT_NE(text.find((data / "profiles.json").string() + " 已损坏"), std::string::npos) << text;
  EXPECT_NE(text.find("原文件已保留为 " + kept), std::string::npos) << text;

  // A later save writes a fresh profiles.json. The notice count stays at one and the kept copy is
  // not overwritten.
  ASSERT_TRUE(host.call("profile_save", R"({"profile":{"id":"","host":"h","user":"u"}})").ok);
  EXPECT_EQ(host.call("profiles_list").value.size(), 1u);
  EXPECT_EQ(host.events("store:write-failed").size(), 1u);
  EXPECT_EQ(read_file(kept), damaged);
}

// A damaged history.ndjson at start: every intact entry is listed, the original is already
// kept aside, and the page hears of it once, naming the file and the copy. A folder in the
// file's place gives an empty history and is moved aside the same way.
TEST(CmdhostStore, DamagedHistoryAtStartIsToldOnce) {
  // There are four lines: an intact one, one whose command ends in an incomplete multi-byte
  // sequence, an intact one with count 2, and one cut off unterminated. The two bad lines give the
  // notice's count of 2.
  const std::string lines =
      "{\"cmd\":\"uptime\",\"scope\":\"u@h:22\",\"at\":1}\n"
      "{\"cmd\":\"ls \xE4\xB8\",\"scope\":\"u@h:22\",\"at\":2}\n"
      "{\"cmd\":\"df -h\",\"scope\":\"v@h:22\",\"at\":3,\"count\":2}\n"
      "{\"cmd\":\"tail -f /var/log/sys";
  struct Case {
    const char* name;
    bool folder;
    const char* told;    // what the notice says of the file
    const char* listed;  // history_list's answer
  };
  // The intact entries are listed newest first by at, and a missing count is filled in as 1.
  const Case cases[] = {
      {"lines cut short or not UTF-8", false, " 里有 2 行命令历史读不出来",
       R"([{"cmd":"df -h","scope":"v@h:22","at":3,"count":2},{"cmd":"uptime","scope":"u@h:22","at":1,"count":1}])"},
      {"a folder in its place", true, " 已损坏", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir appdata("pelko-damaged-history");
    const fs::path data = appdata / "Pelko";
    const fs::path file = data / "history.ndjson";
    fs::create_directories(data);
    // A non-empty folder at the file's path cannot be read as history.
    if (c.folder)
      fs::create_directories(file / "inside");
    else
      std::ofstream(file, std::ios::binary) << lines;
    CmdHost host({{"APPDATA", appdata.str()}, {"XDG_DATA_HOME", appdata.str()}});

    EXPECT_EQ(host.call("history_list", "{}").raw, c.listed);
    std::string kept;
    for (const auto& e : fs::directory_iterator(data))
      if (e.path().filename().string().rfind("history.ndjson.corrupt-", 0) == 0) kept = e.path().string();
    ASSERT_FALSE(kept.empty()) << "kept aside at start";
    if (c.folder) {
      // The whole folder, contents included, is renamed aside, leaving nothing at the original
      // path.
      EXPECT_TRUE(fs::is_directory(fs::path(kept) / "inside"));
      EXPECT_FALSE(fs::exists(file));
    } else {
      EXPECT_EQ(read_file(kept), lines);
    }
    auto told = host.events("store:write-failed");
    ASSERT_EQ(told.size(), 1u);
    const std::string text = told[0].payload.get<std::string>();
    EXPECT_NE(text.find(file.string() + c.told), std::string::npos) << text;
    EXPECT_NE(text.find("原文件已保留为 " + kept), std::string::npos) << text;

    // After the damage is set aside, history_add works and recreates history.ndjson as a regular
    // file, with no second notice and the kept copy unchanged.
    EXPECT_EQ(host.call("history_add", R"({"scope":"u@h:22","cmd":"free -m"})").raw, "true");
    EXPECT_EQ(host.call("history_list", R"({"limit":1})").value[0]["cmd"], "free -m");
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(host.events("store:write-failed").size(), 1u);
    if (!c.folder) EXPECT_EQ(read_file(kept), lines);
  }
}

// A history.ndjson from before the filter knew docker login -p and the MySQL client's
// -pVALUE: history_list no longer holds them, the file is rewritten without them at start,
// and nothing is told (they are no damage).
TEST(CmdhostStore, HistoryFromAnOlderVersionLosesTheSecretsAtStart) {
  TempDir appdata("pelko-older-history");
  const fs::path data = appdata / "Pelko";
  const fs::path file = data / "history.ndjson";
  fs::create_directories(data);
  // The second and third lines hold passwords the current filter rejects; the fourth carries an
  // unknown extra field.
  std::ofstream(file, std::ios::binary) << "{\"cmd\":\"uptime\",\"scope\":\"u@h:22\",\"at\":1}\n"
                                           "{\"cmd\":\"docker login -u me -p XXX\",\"scope\":\"u@h:22\",\"at\":2}\n"
                                           "{\"cmd\":\"mysql -uroot -pXXX db\",\"scope\":\"u@h:22\",\"at\":3}\n"
                                           "{\"cmd\":\"docker ps\",\"scope\":\"u@h:22\",\"at\":4,\"extra\":true}\n";
  CmdHost host({{"APPDATA", appdata.str()}, {"XDG_DATA_HOME", appdata.str()}});

  // The two secret lines are gone, the extra field is dropped and count is added.
  EXPECT_EQ(host.call("history_list", "{}").raw,
            R"([{"cmd":"docker ps","scope":"u@h:22","at":4,"count":1},{"cmd":"uptime","scope":"u@h:22","at":1,"count":1}])");
  // The file itself is rewritten at start in ascending order of at, each line in the store's own
  // form including count.
  EXPECT_EQ(read_file(file),
            "{\"cmd\":\"uptime\",\"scope\":\"u@h:22\",\"at\":1,\"count\":1}\n"
            "{\"cmd\":\"docker ps\",\"scope\":\"u@h:22\",\"at\":4,\"count\":1}\n");
  // Dropping secrets is not damage, so no corrupt- copy is kept and no notice is sent.
  for (const auto& e : fs::directory_iterator(data))
    EXPECT_NE(e.path().filename().string().rfind("history.ndjson.corrupt-", 0), 0u) << e.path();
  EXPECT_TRUE(host.events("store:write-failed").empty());
}

// A history.ndjson from an older version holding ordinary commands that merely name a
// program with rules (a package list, a file list, smbclient's tar mode, grep for SQL's words)
// beside true secrets, some of them typed to a program (Redis, SQL, MongoDB), others behind
// every kind of program that runs another (the shared tables): at start the ordinary commands
// stay in history_list and in the file, the secrets leave both, and history_add takes the
// ordinary ones again and refuses the secrets.
TEST(CmdhostStore, HistoryLoadDropsOnlyTheSecrets) {
  std::vector<std::string> ordinary(history_cases::kOrdinaryLines.begin(), history_cases::kOrdinaryLines.end());
  for (auto cmd : history_cases::kValueWordLines) ordinary.emplace_back(cmd);
  for (auto cmd : history_cases::kNoLiteralLines) ordinary.emplace_back(cmd);
  // real lines: the simple commands of the shell scripts of a Debian machine (below the 5000
  // a load keeps)
  {
    // PELKO_SOURCE_DIR locates the source tree. Blank lines are skipped, and reading stops once
    // ordinary holds 4000 lines, table lines included.
    std::ifstream in(std::string(PELKO_SOURCE_DIR) + "/tests/store/history_script_lines.txt");
    for (std::string cmd; ordinary.size() < 4000 && std::getline(in, cmd);)
      if (!cmd.empty()) ordinary.push_back(cmd);
  }
  std::vector<std::string> secrets = {
      "AUTH default XXX",
      "ALTER USER 'root'@'localhost' IDENTIFIED BY 'XXX';",
      "db.createUser({user: 'app', pwd: 'XXX', roles: ['readWrite']})",
      "mongo -u admin -p XXX db1/app",
      "net use \\\\fs1\\share XXX /user:alice",
      "smbclient //nas/backup XXX -U alice",
  };
  for (std::string& cmd : history_cases::secret_lines()) secrets.push_back(std::move(cmd));
  for (std::string& cmd : history_cases::quoted_program_lines()) secrets.push_back(std::move(cmd));
  for (auto cmd : history_cases::kLiteralSecretLines) secrets.emplace_back(cmd);
  for (auto cmd : history_cases::kUnknownRunnerSecretLines) secrets.emplace_back(cmd);
  // Builds one history line. count is left out for the file as an older version wrote it, and set
  // to 1 for what the store writes back and lists.
  auto line = [](const std::string& cmd, uint64_t at, bool count) {
    json e = {{"cmd", cmd}, {"scope", "u@h:22"}, {"at", at}};
    if (count) e["count"] = 1;
    return e.dump();
  };
  TempDir appdata("pelko-history-purge");
  const fs::path data = appdata / "Pelko";
  const fs::path file = data / "history.ndjson";
  fs::create_directories(data);
  std::string older, rewritten;
  std::vector<std::string> listed;
  // The two lists are interleaved by at: ordinary line i gets 2i+1 and secret line i gets 2i+2, so
  // i=0 gives at 1 and at 2. The lists differ in length, so each is guarded, and only ordinary
  // lines enter rewritten and listed.
  for (size_t i = 0; i < std::max(ordinary.size(), secrets.size()); ++i) {
    if (i < ordinary.size()) {
      older += line(ordinary[i], 2 * i + 1, false) + "\n";
      rewritten += line(ordinary[i], 2 * i + 1, true) + "\n";
      listed.push_back(line(ordinary[i], 2 * i + 1, true));
    }
    if (i < secrets.size()) older += line(secrets[i], 2 * i + 2, false) + "\n";
  }
  std::string listed_json;
  // Joins listed in reverse into an array body, because history_list answers newest first, highest
  // at leading.
  for (auto it = listed.rbegin(); it != listed.rend(); ++it) listed_json += (listed_json.empty() ? "" : ",") + *it;
  std::ofstream(file, std::ios::binary) << older;
  CmdHost host({{"APPDATA", appdata.str()}, {"XDG_DATA_HOME", appdata.str()}});

  // A limit of 5000 covers every ordinary line, of which there are at most 4000.
  EXPECT_EQ(host.call("history_list", R"({"limit":5000})").raw, "[" + listed_json + "]");
  EXPECT_EQ(read_file(file), rewritten);
  for (const auto& e : fs::directory_iterator(data))
    EXPECT_NE(e.path().filename().string().rfind("history.ndjson.corrupt-", 0), 0u) << e.path();
  EXPECT_TRUE(host.events("store:write-failed").empty());
  // Adding under scope v@h:22 makes each ordinary line a new entry instead of merging into the
  // u@h:22 one. Every secret answers false.
  for (const std::string& cmd : ordinary)
    EXPECT_EQ(host.call("history_add", json{{"scope", "v@h:22"}, {"cmd", cmd}}.dump()).raw, "true") << cmd;
  for (const std::string& cmd : secrets)
    EXPECT_EQ(host.call("history_add", json{{"scope", "v@h:22"}, {"cmd", cmd}}.dump()).raw, "false") << cmd;
  // none of the secrets reached the file (some script lines hold XXX: mktemp's template)
  const std::set<std::string> secret_set(secrets.begin(), secrets.end());
  // Each stored line is parsed and its whole cmd is checked against the exact secret set, so
  // script lines that merely contain XXX are not flagged.
  std::istringstream stored(read_file(file));
  size_t stored_lines = 0;
  for (std::string l; std::getline(stored, l); ++stored_lines)
    EXPECT_EQ(secret_set.count(json::parse(l).at("cmd").get<std::string>()), 0u) << l;
  // Two lines per ordinary command: the u@h:22 one kept at start and the v@h:22 one added now.
  EXPECT_EQ(stored_lines, 2 * ordinary.size());
}

TEST(CmdhostStore, HistoryCommands) {
  CmdHost host;
  EXPECT_EQ(host.call("history_add", R"({"scope":"u@h:22","cmd":"ls -la"})").raw, "true");
  // An export line holding a token is refused with false, not with an error.
  EXPECT_EQ(host.call("history_add", R"({"scope":"u@h:22","cmd":"export TOKEN=1 secret"})").raw, "false");
  EXPECT_EQ(host.call("history_add", R"({"scope":"v@h:22","cmd":"uptime"})").raw, "true");
  auto all = host.call("history_list", "{}");
  ASSERT_EQ(all.value.size(), 2u);
  EXPECT_EQ(keys_of(all.value[0]), (std::vector<std::string>{"cmd", "scope", "at", "count"}));
  // Explicit nulls act the same as absent fields.
  EXPECT_EQ(host.call("history_list", R"({"scope":null,"limit":null})").value.size(), 2u);
  EXPECT_EQ(host.call("history_list", R"({"scope":"u@h:22"})").value.size(), 1u);
  // A limit of 0 still returns one of the two entries.
  EXPECT_EQ(host.call("history_list", R"({"limit":0})").value.size(), 1u);
  EXPECT_EQ(host.call("history_delete", R"({"scope":"u@h:22","cmd":"ls -la"})").raw, "null");
  EXPECT_EQ(host.call("history_list", R"({"scope":"u@h:22"})").raw, "[]");
  EXPECT_EQ(host.call("history_clear", R"({})").raw, "null");
  EXPECT_EQ(host.call("history_list", "{}").raw, "[]");
}

TEST(CmdhostStore, ExportScanImport) {
  CmdHost host;
  ASSERT_TRUE(host.call("profile_save", R"({"profile":{"id":"p1","name":"one","host":"h1","user":"u"},"secret":"s"})").ok);
  std::string file = (host.dir() / "export.json").string();
  // An explicitly empty ids array exports nothing and errors, while leaving ids out exports every
  // profile, here one.
  EXPECT_EQ(host.call("sessions_export", json{{"path", file}, {"ids", json::array()}, {"includeSecret", false}, {"format", "json"}}.dump()).error,
            "没有可导出的会话");
  EXPECT_EQ(host.call("sessions_export", json{{"path", file}, {"includeSecret", false}, {"format", "json"}}.dump()).raw, "1");
  auto scan = host.call("sessions_scan", json{{"path", file}}.dump());
  ASSERT_TRUE(scan.ok) << scan.error;
  EXPECT_EQ(keys_of(scan.value), (std::vector<std::string>{"kind", "total", "items"}));
  EXPECT_EQ(scan.value["kind"], "pelko");
  EXPECT_EQ(scan.value["total"], 1);
  auto imp = host.call("sessions_import", json{{"path", file}, {"mode", "Overwrite"}}.dump());
  ASSERT_TRUE(imp.ok) << imp.error;
  EXPECT_EQ(keys_of(imp.value), (std::vector<std::string>{"added", "updated", "skipped", "ids"}));
  EXPECT_EQ(imp.value["skipped"], 1);  // the mode is compared exactly
  EXPECT_EQ(host.call("xshell_local_dir").raw, "null");
  // Scanning a file that does not exist fails.
  EXPECT_FALSE(host.call("sessions_scan", json{{"path", (host.dir() / "none").string()}}.dump()).ok);
}

TEST(CmdhostStore, LinksInstallerAndUpdateTexts) {
  CmdHost host;
  // All of these are refused: an uppercase scheme, other schemes, blanks, "http:/" without the
  // second slash, and links holding control characters or a newline.
  for (std::string url : {"HTTPS://example.com", "mailto:a@b", "file:///etc/passwd", "", "   ", "ftp://x", "http:/",
                          "https://exa mple.com/\x01", "https://a\nb"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(host.call("open_external", json{{"url", url}}.dump()).error, "只支持 http/https 链接");
  }
  EXPECT_EQ(host.call("update_install", R"({"path":"/nonexistent/x.exe"})").error, "安装包不存在：/nonexistent/x.exe\n请重新下载");
  // With a blank stored updateUrl and a blank given url, the answer is the not-configured text
  // rather than a network error.
  ASSERT_TRUE(host.call("settings_patch", R"({"patch":{"updateUrl":" "}})").ok);
  EXPECT_EQ(host.call("update_check", R"({"url":"  "})").error,
            "还没有配置更新源。在「设置 → 关于」里填入 update.json 的地址。");
  EXPECT_EQ(host.call("update_download", R"({"url":" ","fileName":"a.exe"})").error, "下载地址为空");
}

// A stand-in for the desktop's link opener: it records the argument it was given.
TEST(CmdhostStore, OpenExternalHandsTheTrimmedLinkToTheOpenerAsOneArgument) {
  // A script named xdg-open is put first on PATH. It appends the argument count and first argument
  // to a log, exposing exactly what the host passed.
  TempDir bin("pelko-fake-opener");
  std::string log = (bin / "opened.txt").string();
  std::string opener = (bin / "xdg-open").string();
  // "$1" stays quoted, so a log line "1|link" means one argument arrived intact.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << log << "'\n";
  ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  // If PATH is unset, standard bin folders are used so the script's sh can still be found.
  CmdHost host({{"PATH", bin.str() + ":" + (path ? path : "/usr/bin:/bin")}});

  struct Case {
    std::string url, opened;  // opened empty: refused
  };
  const std::vector<Case> cases = {
      {" \n https://example.com/a b?x=$(id)&y=`id`\t", "https://example.com/a b?x=$(id)&y=`id`"},
      {"\u3000\u00a0http://example.com/\u3000", "http://example.com/"},  // white space of any script
      {"http://", "http://"},
      {"https://example.com/\u0085x", ""},  // a C1 control inside
      {"https://example.com/\u007f", ""},
  };
  std::string expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = host.call("open_external", json{{"url", c.url}}.dump());
    if (c.opened.empty()) {
      EXPECT_EQ(r.error, "只支持 http/https 链接");
    } else {
      EXPECT_EQ(r.raw, "null") << r.error;
      expected += "1|" + c.opened + "\n";
    }
  }
  // The opener runs detached; wait for all of it to arrive.
  for (int i = 0; i < 500 && read_file(log).size() < expected.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string got = read_file(log);
  std::vector<std::string> lines, want;
  // Both texts are split into lines and sorted, since detached openers may finish in any order.
  for (auto* v : {&got, &expected}) {
    auto& out = v == &got ? lines : want;
    size_t start = 0;
    for (size_t nl; (nl = v->find('\n', start)) != std::string::npos; start = nl + 1) out.push_back(v->substr(start, nl - start));
    std::sort(out.begin(), out.end());
  }
  EXPECT_EQ(lines, want);
}

TEST(CmdhostStore, UpdateCheckTakesTheStoredAddressWhenTheGivenOneIsUnicodeBlank) {
  CmdHost host;
  // Nothing listens on port 1: the stored address fails at once, and differently from a
  // missing address.
  ASSERT_TRUE(host.call("settings_patch", R"({"patch":{"updateUrl":"https://127.0.0.1:1/update.json"}})").ok);
  // Each given url is either empty or blank by Unicode white space (ideographic, no-break or em
  // space), so the stored address is used and the error is the network one.
  for (std::string url : {"\u3000", "\u00a0 \u2003", ""}) {
    SCOPED_TRACE(url);
    // The url is spliced raw into the JSON, so the characters arrive as UTF-8.
    auto r = host.call("update_check", "{\"url\":\"" + url + "\"}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("网络不可达：", 0), 0u) << r.error;
  }
}

TEST(CmdhostStore, QuitAnswersAndExitsZero) {
  CmdHost host;
  // app_quit still answers null before the process exits with status 0.
  auto r = host.call("app_quit");
  EXPECT_EQ(r.raw, "null");
  EXPECT_EQ(host.wait_exit(false), 0);
}

TEST(CmdhostStore, EndOfInputExitsZeroAfterAnsweringEverything) {
  CmdHost host;
  // Both requests are sent without waiting. Once input ends, the host answers each pending request
  // before exiting with 0.
  int a = host.send("local_list", "{}");
  int b = host.send("app_ping", "{}");
  EXPECT_EQ(host.wait_exit(true), 0);
  EXPECT_TRUE(host.answered(a));
  EXPECT_TRUE(host.answered(b));
}

TEST(CmdhostStore, MalformedLinesAreAnsweredAndTheHostGoesOn) {
  CmdHost host;
  // A line that is not JSON gets an error with id null, because no id can be read from it.
  host.send_line("not json");
  // A request with an id but no cmd gets an error carrying id 77.
  host.send_line(R"({"id":77})");
  // Arguments nested far deeper than any real call: refused as a whole, not a crash.
  const size_t depth = 200000;
  // 200000 nested arrays. The error carries id null, so the line was refused as a whole before its
  // id was read, and the ping that follows still answers.
  host.send_line(R"({"id":78,"cmd":"app_ping","args":)" + std::string(depth, '[') + std::string(depth, ']') + "}");
  EXPECT_EQ(host.call("app_ping").raw, "\"pong\"");
  auto lines = host.lines();
  // At least four lines come back: the three errors, then the pong.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("{\"id\":null,\"err\":", 0), 0u);
  EXPECT_EQ(lines[1].rfind("{\"id\":77,\"err\":", 0), 0u);
  EXPECT_EQ(lines[2].rfind("{\"id\":null,\"err\":", 0), 0u);
}

}  // namespace
}  // namespace pelko::test
