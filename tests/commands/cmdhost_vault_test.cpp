// pelko-cmdhost as a black box for the stored secrets at start: a vault key that is missing,
// unusable or another one loses no secret, and profiles sharing an id are repaired without
// handing one host's password to another or leaving vault entries no profile holds.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmdhost_client.h"

namespace pelko::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// One user's folders, shared by the starts of a test: the data folder and two config
// folders, the one holding the vault key and another.
struct VaultUser {
  TempDir root{"pelko-vault"};
  fs::path data = root / "appdata" / "Pelko";
  fs::path config = root / "config";
  fs::path elsewhere = root / "elsewhere";

  std::map<std::string, std::optional<std::string>> env(const fs::path& config_home) const {
    return {{"APPDATA", (root / "appdata").string()},
            {"XDG_DATA_HOME", (root / "appdata").string()},
            {"XDG_CONFIG_HOME", config_home.string()}};
  }
  std::vector<std::string> kept_aside() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data))
      if (e.path().filename().string().find(".corrupt-") != std::string::npos) out.push_back(e.path().filename());
    return out;
  }
};

std::string vault_notices(CmdHost& host) {
  std::string all;
  for (const auto& e : host.events("store:write-failed")) all += e.payload.get<std::string>() + "\n";
  return all;
}

// A key of a start that does not find the user's: none (also with the config folder gone),
// one that cannot serve, another. `make` puts it at `key`, given the user's own key file.
struct KeyState {
  const char* what;
  std::function<void(const fs::path& key, const fs::path& own_key)> make;
  std::string told;  // part of the start-up notice
  bool read_fails;   // credential_get fails naming the key file (else answers null)
};

std::vector<KeyState> key_states() {
  const auto owner = fs::perms::owner_read | fs::perms::owner_write;
  auto file = [owner](std::string bytes, fs::perms mode = fs::perms::none) {
    return [owner, bytes, mode](const fs::path& key, const fs::path&) {
      ASSERT_TRUE(write_file(key, bytes));
      fs::permissions(key, mode == fs::perms::none ? owner : mode);
    };
  };
  return {
      {"no key file", [](const fs::path&, const fs::path&) {}, "不存在", true},
      {"the config folder gone",
       [](const fs::path& key, const fs::path&) { fs::remove_all(key.parent_path().parent_path()); }, "不存在", true},
      {"a key file of the wrong size", file("short"), "无法使用：长度为 5 字节，应为 32 字节", true},
      {"a key file of 16 bytes", file(std::string(16, 'k')), "无法使用：长度为 16 字节，应为 32 字节", true},
      {"a key file of 33 bytes", file(std::string(33, 'k')), "无法使用：长度为 33 字节，应为 32 字节", true},
      {"the own key readable by others",
       [owner](const fs::path& key, const fs::path& own) {
         ASSERT_TRUE(write_file(key, read_file(own)));
         fs::permissions(key, owner | fs::perms::group_read | fs::perms::others_read);
       },
       "权限为 0644", true},
      {"a link to the own key", [](const fs::path& key, const fs::path& own) { fs::create_symlink(own, key); },
       "它是一个符号链接", true},
      {"a folder", [](const fs::path& key, const fs::path&) { fs::create_directory(key); },
       "它不是普通文件，而是文件夹", true},
      {"another key", file(std::string(32, 'k')), "都无法用密钥文件", false},
  };
}

// Puts the key state in the other config folder and gives the key file's path there.
fs::path make_key_state(const VaultUser& u, const KeyState& state) {
  const fs::path key = u.elsewhere / "Pelko" / "vault.key";
  fs::create_directories(key.parent_path());
  fs::permissions(key.parent_path(), fs::perms::owner_all);
  state.make(key, u.config / "Pelko" / "vault.key");
  return key;
}

// Setting alice's secret and the profile_save `save` are both refused, naming the key file.
void expect_no_secret_saved(CmdHost& host, const fs::path& key, const char* save) {
  auto set = host.call("credentials_set", R"({"ids":["alice"],"secret":"pw-new"})");
  ASSERT_FALSE(set.ok) << set.raw;
  EXPECT_EQ(set.error.rfind("加密密码失败：", 0), 0u) << set.error;
  EXPECT_NE(set.error.find(key.string()), std::string::npos) << set.error;
  auto saved = host.call("profile_save", save);
  ASSERT_FALSE(saved.ok) << saved.raw;
  EXPECT_NE(saved.error.find(key.string()), std::string::npos) << saved.error;
}

// Each start under a key state keeps every entry and vault.dat as it is, says which key
// file to put back, saves no new secret that would cost the stored ones; with the key
// back, all open again.
TEST(CmdhostVault, SecretsWaitForTheirKeyAndOpenAgainWithIt) {
  const std::vector<KeyState> cases = key_states();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VaultUser u;
    const std::string export_file = (u.root / "export.json").string();
    {
      CmdHost host(u.env(u.config));
      ASSERT_TRUE(host.call("profile_save", R"({"profile":{"id":"alice","name":"甲","host":"h1","user":"alice"},"secret":"pw-alice"})").ok);
      ASSERT_TRUE(host.call("profile_save", R"({"profile":{"id":"bob","name":"乙","host":"h2","user":"bob"},"secret":"pw-bob"})").ok);
      ASSERT_EQ(host.call("sessions_export", json{{"path", export_file}, {"includeSecret", true}, {"format", "json"}}.dump()).raw, "2");
      ASSERT_EQ(host.wait_exit(true), 0);
    }
    const std::string vault_before = read_file(u.data / "vault.dat");
    ASSERT_NE(vault_before.find("alice"), std::string::npos);
    const fs::path key = make_key_state(u, c);
    const std::string key_before = read_file(key);
    const bool had_key = fs::exists(fs::symlink_status(key));

    {
      CmdHost host(u.env(u.elsewhere));
      auto list = host.call("profiles_list");
      ASSERT_EQ(list.value.size(), 2u);
      for (const auto& p : list.value) EXPECT_EQ(p["hasSecret"], true) << p["name"];
      const std::string told = vault_notices(host);
      EXPECT_EQ(host.events("store:write-failed").size(), 1u) << told;
      EXPECT_NE(told.find((u.data / "vault.dat").string() + " 里的 2 个已存密码"), std::string::npos) << told;
      EXPECT_NE(told.find(key.string()), std::string::npos) << told;
      EXPECT_NE(told.find(c.told), std::string::npos) << told;
      EXPECT_NE(told.find("原样保留"), std::string::npos) << told;

      auto got = host.call("credential_get", R"({"id":"alice"})");
      if (c.read_fails) {
        ASSERT_FALSE(got.ok) << got.raw;
        EXPECT_NE(got.error.find(key.string()), std::string::npos) << got.error;
      } else {
        EXPECT_EQ(got.raw, "null");
      }
      // A new secret is not protected with a key that would cost the stored ones.
      expect_no_secret_saved(host, key, R"({"profile":{"id":"carol","name":"丙","host":"h3","user":"carol"},"secret":"pw-carol"})");
      auto imported = host.call("sessions_import", json{{"path", export_file}, {"mode", "duplicate"}}.dump());
      ASSERT_TRUE(imported.ok) << imported.error;
      EXPECT_EQ(imported.value["added"], 2);
      EXPECT_EQ(host.call("profiles_list").value.size(), 5u);
      EXPECT_EQ(host.wait_exit(true), 0);
    }
    EXPECT_EQ(read_file(u.data / "vault.dat"), vault_before) << "vault.dat changed while its key was away";
    EXPECT_TRUE(u.kept_aside().empty());
    EXPECT_EQ(fs::exists(fs::symlink_status(key)), had_key);
    EXPECT_EQ(read_file(key), key_before);

    CmdHost host(u.env(u.config));
    EXPECT_EQ(host.call("credential_get", R"({"id":"alice"})").raw, "\"pw-alice\"");
    EXPECT_EQ(host.call("credential_get", R"({"id":"bob"})").raw, "\"pw-bob\"");
    EXPECT_EQ(host.call("credential_get", R"({"id":"carol"})").raw, "null");
    EXPECT_TRUE(host.events("store:write-failed").empty()) << vault_notices(host);
    EXPECT_EQ(host.call("credentials_set", R"({"ids":["carol"],"secret":"pw-carol"})").raw, "1");
    EXPECT_EQ(host.call("credential_get", R"({"id":"carol"})").raw, "\"pw-carol\"");
    EXPECT_EQ(host.call("credential_get", R"({"id":"alice"})").raw, "\"pw-alice\"");
  }
}

// profile_save arguments: alice with her password.
constexpr const char* kAlice = R"({"profile":{"id":"alice","name":"甲","host":"h1","user":"alice"},"secret":"pw-alice"})";

// Saves profiles (profile_save arguments) under the user's own key.
void save_with_own_key(const VaultUser& u, std::initializer_list<const char*> saves) {
  CmdHost host(u.env(u.config));
  for (const char* args : saves) ASSERT_TRUE(host.call("profile_save", args).ok) << args;
  ASSERT_EQ(host.wait_exit(true), 0);
}

// An own export holding two passwords: one for alice's profile ("甲", h1) and one for a
// new profile ("丙", h3).
json export_with_passwords() {
  auto profile = [](const char* name, const char* host, const char* user, const char* password) {
    return json{{"name", name}, {"group", ""}, {"host", host}, {"port", 22}, {"user", user}, {"auth", "password"},
                {"password", password}};
  };
  return json{{"format", "pelko.sessions"}, {"version", 1}, {"app", "Marnet 0.7.3"}, {"exportedAt", 0},
              {"profiles", json::array({profile("甲", "h1", "alice", "pw-alice-2"), profile("丙", "h3", "carol", "pw-carol")})}};
}

// Under every key state an import stores each password or says how many were not stored
// and why (an overwritten profile keeping its old secret), an export with passwords fails
// naming the key file rather than leave them out, and vault.dat stays as it is. With the key
// back every password opens, and the same import and export hold all of them.
TEST(CmdhostVault, ImportAndExportNeverLeaveAPasswordOutQuietly) {
  for (const auto& c : key_states()) {
    SCOPED_TRACE(c.what);
    VaultUser u;
    const std::string source = (u.root / "source.json").string();
    const fs::path out = u.root / "out" / "export.json";
    ASSERT_TRUE(write_file(source, export_with_passwords().dump(2)));
    save_with_own_key(u, {kAlice, R"({"profile":{"id":"bob","name":"乙","host":"h2","user":"bob"},"secret":"pw-bob"})"});
    const std::string vault_before = read_file(u.data / "vault.dat");
    const fs::path key = make_key_state(u, c);

    {
      CmdHost host(u.env(u.elsewhere));
      for (const char* mode : {"overwrite", "duplicate"}) {
        SCOPED_TRACE(mode);
        auto imported = host.call("sessions_import", json{{"path", source}, {"mode", mode}}.dump());
        ASSERT_TRUE(imported.ok) << imported.error;
        EXPECT_EQ(imported.value["added"], mode == std::string("overwrite") ? 1 : 2) << imported.raw;
        EXPECT_EQ(imported.value["updated"], mode == std::string("overwrite") ? 1 : 0) << imported.raw;
        EXPECT_EQ(imported.value["secretsNotStored"], 2) << imported.raw;
        const std::string why = imported.value.value("secretsNotStoredReason", "");
        EXPECT_EQ(why.rfind("加密密码失败：", 0), 0u) << why;
        EXPECT_NE(why.find(key.string()), std::string::npos) << why;
      }
      auto list = host.call("profiles_list").value;
      ASSERT_EQ(list.size(), 5u);
      for (const auto& p : list) EXPECT_EQ(p["hasSecret"], p["id"] == "alice" || p["id"] == "bob") << p["name"];

      auto exported = host.call("sessions_export", json{{"path", out.string()}, {"includeSecret", true}, {"format", "json"}}.dump());
      ASSERT_FALSE(exported.ok) << exported.raw;
      EXPECT_NE(exported.error.find(key.string()), std::string::npos) << exported.error;
      EXPECT_FALSE(fs::exists(out));
      EXPECT_EQ(host.call("sessions_export", json{{"path", out.string()}, {"includeSecret", false}, {"format", "json"}}.dump()).raw, "5");
      EXPECT_EQ(host.wait_exit(true), 0);
    }
    EXPECT_EQ(read_file(u.data / "vault.dat"), vault_before) << "vault.dat changed while its key was away";
    EXPECT_EQ(json::parse(read_file(u.data / "profiles.json"))["profiles"].size(), 5u);

    CmdHost host(u.env(u.config));
    EXPECT_EQ(host.call("credential_get", R"({"id":"alice"})").raw, "\"pw-alice\"") << "the old secret stays";
    EXPECT_EQ(host.call("credential_get", R"({"id":"bob"})").raw, "\"pw-bob\"");
    auto imported = host.call("sessions_import", json{{"path", source}, {"mode", "overwrite"}}.dump());
    ASSERT_TRUE(imported.ok) << imported.error;
    EXPECT_EQ(imported.value["updated"], 2) << imported.raw;
    EXPECT_FALSE(imported.value.contains("secretsNotStored")) << imported.raw;
    EXPECT_EQ(host.call("credential_get", R"({"id":"alice"})").raw, "\"pw-alice-2\"");
    ASSERT_EQ(host.call("sessions_export", json{{"path", out.string()}, {"includeSecret", true}, {"format", "json"}}.dump()).raw, "5");
    const json written = json::parse(read_file(out));
    size_t passwords = 0;
    for (const auto& p : written["profiles"]) passwords += p.contains("password");
    EXPECT_EQ(passwords, 3u) << "甲, 乙 and the overwritten 丙";
  }
}

// Re-entering the only stored password under any key state is refused and makes no key:
// the key that made the entry may come back, and then the entry opens.
TEST(CmdhostVault, ReenteringTheOnlyPasswordWaitsForItsKey) {
  for (const auto& c : key_states()) {
    SCOPED_TRACE(c.what);
    VaultUser u;
    save_with_own_key(u, {kAlice});
    const std::string vault_before = read_file(u.data / "vault.dat");
    const fs::path key = make_key_state(u, c);
    const bool had_key = fs::exists(fs::symlink_status(key));
    const std::string key_before = read_file(key);
    {
      CmdHost host(u.env(u.elsewhere));
      expect_no_secret_saved(host, key, R"({"profile":{"id":"alice","name":"甲","host":"h1","user":"alice"},"secret":"pw-new"})");
      EXPECT_EQ(host.wait_exit(true), 0);
    }
    EXPECT_EQ(read_file(u.data / "vault.dat"), vault_before);
    EXPECT_EQ(fs::exists(fs::symlink_status(key)), had_key) << "no key was made";
    EXPECT_EQ(read_file(key), key_before);

    CmdHost host(u.env(u.config));
    EXPECT_EQ(host.call("credential_get", R"({"id":"alice"})").raw, "\"pw-alice\"");
  }
}

// A malformed entry beside those the key does not open: under any key state nothing is
// judged and vault.dat stays as it is; with the key that opens the others, the malformed
// entry alone is dropped, its original kept aside.
TEST(CmdhostVault, NoEntryIsDroppedUntilTheKeyOpensOne) {
  for (const auto& c : key_states()) {
    SCOPED_TRACE(c.what);
    VaultUser u;
    save_with_own_key(u, {kAlice, R"({"profile":{"id":"bob","name":"乙","host":"h2","user":"bob"}})"});
    auto vault = json::parse(read_file(u.data / "vault.dat"));
    vault["bob"] = "01ab";  // a blob cut short
    const std::string original = vault.dump(2);
    ASSERT_TRUE(write_file(u.data / "vault.dat", original));
    make_key_state(u, c);
    {
      CmdHost host(u.env(u.elsewhere));
      ASSERT_EQ(host.call("profiles_list").value.size(), 2u);  // answered after the start-up notice
      const std::string told = vault_notices(host);
      EXPECT_NE(told.find("原样保留"), std::string::npos) << told;
      EXPECT_EQ(told.find("无法解密，已不再使用"), std::string::npos) << told;
      EXPECT_EQ(host.wait_exit(true), 0);
    }
    EXPECT_EQ(read_file(u.data / "vault.dat"), original);
    EXPECT_TRUE(u.kept_aside().empty());

    {
      CmdHost host(u.env(u.config));
      EXPECT_EQ(host.call("credential_get", R"({"id":"alice"})").raw, "\"pw-alice\"");
      EXPECT_NE(vault_notices(host).find("里有 1 个已存密码无法解密"), std::string::npos) << vault_notices(host);
      EXPECT_EQ(host.wait_exit(true), 0);
    }
    auto kept = u.kept_aside();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(u.data / kept[0]), original);
    EXPECT_FALSE(json::parse(read_file(u.data / "vault.dat")).contains("bob"));
  }
}

// A key file that cannot serve, with passwords of the key it replaced: the steps its text
// gives work. Moving the key file alone still lets no password be saved (a new key could
// never open the stored ones); with vault.dat moved away as well, saving makes a fresh key.
TEST(CmdhostVault, TheStepsGivenForAKeyThatCannotServeWork) {
  VaultUser u;
  const fs::path key = u.config / "Pelko" / "vault.key";
  const std::string bob = R"({"profile":{"id":"bob","name":"乙","host":"h2","user":"bob"},"secret":"pw-bob"})";
  save_with_own_key(u, {kAlice});
  ASSERT_TRUE(write_file(key, std::string(16, 'k')));
  {
    CmdHost host(u.env(u.config));
    auto saved = host.call("profile_save", bob);
    ASSERT_FALSE(saved.ok) << saved.raw;
    EXPECT_NE(saved.error.find(key.string()), std::string::npos) << saved.error;
    EXPECT_NE(saved.error.find("vault.dat"), std::string::npos) << "the steps name vault.dat: " << saved.error;
    EXPECT_EQ(host.wait_exit(true), 0);
  }
  fs::rename(key, u.root / "damaged.key");
  {
    CmdHost host(u.env(u.config));
    auto saved = host.call("profile_save", bob);
    ASSERT_FALSE(saved.ok) << saved.raw;
    EXPECT_NE(saved.error.find("vault.dat 移走"), std::string::npos) << saved.error;
    EXPECT_EQ(host.wait_exit(true), 0);
  }
  EXPECT_FALSE(fs::exists(key));
  fs::rename(u.data / "vault.dat", u.root / "old-vault.dat");
  {
    CmdHost host(u.env(u.config));
    ASSERT_TRUE(host.call("profile_save", bob).ok);
    EXPECT_EQ(host.call("credential_get", R"({"id":"bob"})").raw, "\"pw-bob\"");
    EXPECT_EQ(host.wait_exit(true), 0);
  }
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::file_size(key), 32u);
}

// A secret that does not open under a key that opens the others is damaged: dropped, with
// the original kept aside and one notice. A secret of a later format is left as it is.
TEST(CmdhostVault, OnlyWhatTheWorkingKeyCannotOpenIsDropped) {
  VaultUser u;
  {
    CmdHost host(u.env(u.config));
    ASSERT_TRUE(host.call("profile_save", R"({"profile":{"id":"a","host":"h1","user":"u"},"secret":"pw-a"})").ok);
    ASSERT_TRUE(host.call("profile_save", R"({"profile":{"id":"b","host":"h2","user":"u"},"secret":"pw-b"})").ok);
    ASSERT_TRUE(host.call("profile_save", R"({"profile":{"id":"c","host":"h3","user":"u"},"secret":"pw-c"})").ok);
    ASSERT_EQ(host.wait_exit(true), 0);
  }
  auto vault = json::parse(read_file(u.data / "vault.dat"));
  std::string damaged = vault["b"];
  damaged[40] = damaged[40] == '0' ? '1' : '0';
  vault["b"] = damaged;
  std::string later = vault["c"];
  later.replace(0, 2, "02");
  vault["c"] = later;
  const std::string original = vault.dump(2);
  ASSERT_TRUE(write_file(u.data / "vault.dat", original));

  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    CmdHost host(u.env(u.config));
    EXPECT_EQ(host.call("credential_get", R"({"id":"a"})").raw, "\"pw-a\"");
    EXPECT_EQ(host.call("credential_get", R"({"id":"b"})").raw, "null");
    EXPECT_EQ(host.call("credential_get", R"({"id":"c"})").raw, "null");
    auto list = host.call("profiles_list").value;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1]["hasSecret"], false);
    EXPECT_EQ(list[2]["hasSecret"], true) << "an entry of a later format stays";
    const auto told = host.events("store:write-failed");
    ASSERT_EQ(told.size(), start == 0 ? 1u : 0u);
    if (start == 0) {
      EXPECT_NE(told[0].payload.get<std::string>().find("里有 1 个已存密码无法解密"), std::string::npos);
    }
    ASSERT_EQ(host.wait_exit(true), 0);
  }
  auto kept = u.kept_aside();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(u.data / kept[0]), original);
  auto now = json::parse(read_file(u.data / "vault.dat"));
  EXPECT_FALSE(now.contains("b"));
  EXPECT_EQ(now["c"], later);
}

// Profiles sharing an id at start: a renamed profile keeps a copy of the secret only when
// it connects to the same host, port and user as the one keeping the id, and the vault
// never holds an entry for an id profiles.json does not, start after start.
TEST(CmdhostVault, DuplicateIdsShareASecretOnlyWithTheSameTarget) {
  struct Case {
    const char* what;
    json twin;                  // the second profile with id "a"
    bool block_copy;            // the copy of profiles.json cannot be made
    std::string twin_secret;    // what the twin ends with ("" none)
    const char* told;           // part of the notice
  };
  auto twin = [](const char* name, const char* host, int port, const char* user) {
    return json{{"id", "a"}, {"name", name}, {"host", host}, {"port", port}, {"user", user}};
  };
  const std::vector<Case> cases = {
      {"same host, port and user", twin("乙", "h1", 22, "alice"), false, "pw-a", "原文件已保留为"},
      {"another host", twin("bob", "other-company.example", 22, "bob"), false, "",
       "「bob（bob@other-company.example）」"},
      {"another port", twin("乙", "h1", 2222, "alice"), false, "", "「乙（alice@h1）」"},
      {"another user", twin("乙", "h1", 22, "root"), false, "", "「乙（root@h1）」"},
      {"profiles.json cannot be copied aside", twin("乙", "h1", 22, "alice"), true, "", "原文件没能另存"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VaultUser u;
    {
      CmdHost host(u.env(u.config));
      ASSERT_TRUE(host.call("profile_save", R"({"profile":{"id":"a","name":"甲","host":"h1","user":"alice"},"secret":"pw-a"})").ok);
      ASSERT_EQ(host.wait_exit(true), 0);
    }
    json file = {{"version", 1},
                 {"profiles", json::array({json{{"id", "a"}, {"name", "甲"}, {"host", "h1"}, {"port", 22}, {"user", "alice"}},
                                           c.twin})}};
    ASSERT_TRUE(write_file(u.data / "profiles.json", file.dump(2)));
    // The copy is written through a temporary sibling named after profiles.json; a folder
    // in its place makes that write fail while the store's own files can still be written.
    if (c.block_copy) fs::create_directory(u.data / "profiles.json.tmp");

    for (int start = 0; start < 3; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      CmdHost host(u.env(u.config));
      auto list = host.call("profiles_list").value;
      ASSERT_EQ(list.size(), 2u);
      std::map<std::string, std::string> secrets;
      std::set<std::string> ids;
      for (const auto& p : list) {
        ids.insert(p["id"].get<std::string>());
        auto got = host.call("credential_get", json{{"id", p["id"]}}.dump());
        ASSERT_TRUE(got.ok) << got.error;
        secrets[p["name"]] = got.value.is_null() ? "" : got.value.get<std::string>();
        EXPECT_EQ(p["hasSecret"], !got.value.is_null()) << p["name"];
      }
      EXPECT_EQ(ids.size(), 2u) << "each profile has an id of its own";
      EXPECT_EQ(secrets["甲"], "pw-a");
      EXPECT_EQ(secrets[c.twin["name"].get<std::string>()], c.twin_secret);
      const std::string told = vault_notices(host);
      if (start == 0 || c.block_copy) {
        EXPECT_NE(told.find("里有 1 个会话的 id 与前面的会话重复"), std::string::npos) << told;
        EXPECT_NE(told.find(c.told), std::string::npos) << told;
      } else {
        EXPECT_EQ(told, "");
      }
      ASSERT_EQ(host.wait_exit(true), 0);

      // Every vault entry belongs to a profile in profiles.json.
      const json profiles = json::parse(read_file(u.data / "profiles.json"));
      const json vault = json::parse(read_file(u.data / "vault.dat"));
      std::set<std::string> stored;
      for (const auto& p : profiles["profiles"]) stored.insert(p["id"].get<std::string>());
      for (const auto& entry : vault.items())
        EXPECT_TRUE(stored.count(entry.key())) << "vault entry " << entry.key() << " has no profile";
    }
    if (c.block_copy) {
      EXPECT_EQ(json::parse(read_file(u.data / "profiles.json")), file) << "kept until its copy can be made";
    }
  }
}

}  // namespace
}  // namespace pelko::test
