// pelko-cmdhost as a black box for the stored secrets at start: a vault key that is missing,
// unusable or another one loses no secret, and profiles sharing an id are repaired without
// handing one host's password to another or leaving vault entries no profile holds.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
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

// A key of a start that does not find the user's: none, one that cannot serve, another.
// Each start keeps every entry and vault.dat as it is, says which key file to put back,
// saves no new secret that would cost the stored ones; with the key back, all open again.
TEST(CmdhostVault, SecretsWaitForTheirKeyAndOpenAgainWithIt) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& key)> make;
    std::string told;      // part of the start-up notice
    bool read_fails;       // credential_get fails naming the key file (else answers null)
  };
  const std::vector<Case> cases = {
      {"no key file", [](const fs::path&) {}, "不存在", true},
      {"a key file of the wrong size",
       [](const fs::path& key) {
         ASSERT_TRUE(write_file(key, "short"));
         fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
       },
       "无法使用：长度为 5 字节，应为 32 字节", true},
      {"another key",
       [](const fs::path& key) {
         ASSERT_TRUE(write_file(key, std::string(32, 'k')));
         fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
       },
       "都无法用密钥文件", false},
  };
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
    const fs::path key = u.elsewhere / "Pelko" / "vault.key";
    fs::create_directories(key.parent_path());
    fs::permissions(key.parent_path(), fs::perms::owner_all);
    c.make(key);
    const std::string key_before = read_file(key);
    const bool had_key = fs::exists(key);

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
      auto set = host.call("credentials_set", R"({"ids":["alice"],"secret":"new"})");
      ASSERT_FALSE(set.ok) << set.raw;
      EXPECT_EQ(set.error.rfind("加密密码失败：", 0), 0u) << set.error;
      EXPECT_NE(set.error.find(key.string()), std::string::npos) << set.error;
      auto saved = host.call("profile_save", R"({"profile":{"id":"carol","name":"丙","host":"h3","user":"carol"},"secret":"pw-carol"})");
      ASSERT_FALSE(saved.ok) << saved.raw;
      EXPECT_NE(saved.error.find(key.string()), std::string::npos) << saved.error;
      auto imported = host.call("sessions_import", json{{"path", export_file}, {"mode", "duplicate"}}.dump());
      ASSERT_TRUE(imported.ok) << imported.error;
      EXPECT_EQ(imported.value["added"], 2);
      EXPECT_EQ(host.call("profiles_list").value.size(), 5u);
      EXPECT_EQ(host.wait_exit(true), 0);
    }
    EXPECT_EQ(read_file(u.data / "vault.dat"), vault_before) << "vault.dat changed while its key was away";
    EXPECT_TRUE(u.kept_aside().empty());
    EXPECT_EQ(fs::exists(key), had_key);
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
