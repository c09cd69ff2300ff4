// Import merge and session export against a real store in a temporary data folder:
// round trips export -> scan -> import in each mode, with and without secrets, the
// merge rules, and the export file's content, selection and permissions.
#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include "store/store.h"
#include "store/transfer/import_merge.h"
#include "store/transfer/session_export.h"
#include "transfer_test_support.h"

namespace pelko::transfer {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::write_all;
using testing::xsh;

class MergeTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // Each test gets a store whose files live in root()/data. data() points there so that
    // profiles.json and vault.dat can be checked directly.
    store_ = Store::open_at(root() / "data");
  }
  Store& store() { return *store_; }

  // Saves a profile with an optional secret and returns the id the store assigned to it.
  std::string save(std::string name, std::string host, uint16_t port, std::string user,
                   std::optional<std::string> secret = std::nullopt) {
    Profile p;
    p.name = std::move(name);
    p.host = std::move(host);
    p.port = port;
    p.user = std::move(user);
    auto v = store().save_profile(p, std::move(secret));
    EXPECT_TRUE(v.ok());
    return v->profile.id;
  }
  // An export file holding the given records.
  fs::path source(const std::string& profiles_json) {
    // The counter gives each source its own file name. The records are wrapped in brackets to form
    // a bare-array export.
    fs::path p = root() / ("src" + std::to_string(++sources_) + ".json");
    write_all(p, "[" + profiles_json + "]");
    return p;
  }
  // Does a linear search of the stored list. Returns nullopt when no profile has that id.
  std::optional<ProfileView> view(const std::string& id) {
    for (auto& v : store().list_profiles())
      if (v.profile.id == id) return v;
    return std::nullopt;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& v : store().list_profiles()) out.push_back(v.profile.name);
    return out;
  }
  fs::path data(const char* f) { return root() / "data" / f; }

  std::unique_ptr<Store> store_;
  int sources_ = 0;
};

TEST_F(MergeTest, RoundTripInEveryModeWithAndWithoutSecrets) {
  for (bool secrets : {false, true}) {
    for (std::string mode : {"skip", "overwrite", "duplicate"}) {
      SCOPED_TRACE(mode + (secrets ? " with secrets" : " without secrets"));
      // Export from one store ...
      auto from = Store::open_at(root() / ("from-" + mode + std::to_string(secrets)));
      Profile a;
      a.name = "web";
      a.group = "prod";
      a.host = "10.0.0.5";
      a.port = 2222;
      a.user = "root";
      ASSERT_TRUE(from->save_profile(a, std::string("pw-web")).ok());
      Profile b;
      b.name = "db";
      b.host = "db.example";
      b.user = "dba";
      b.auth = AuthKind::Key;
      b.keyPath = "/home/u/.ssh/id";
      ASSERT_TRUE(from->save_profile(b, std::nullopt).ok());
      fs::path file = root() / ("export-" + mode + std::to_string(secrets) + ".json");
      // nullopt selects every profile, and secrets decides whether web's password is written.
      auto n = export_sessions(*from, file.string(), std::nullopt, secrets, "json");
      ASSERT_TRUE(n.ok()) << n.error();
      EXPECT_EQ(*n, 2u);

      // ... scan it ...
      auto preview = scan_sessions(file.string());
      ASSERT_TRUE(preview.ok()) << preview.error();
      EXPECT_EQ(preview->kind, "pelko");
      EXPECT_EQ(preview->total, 2u);
      // Only web has a secret, and it is exported only when secrets is true. db never has one.
      EXPECT_EQ(preview->items[0].hasPassword, secrets);
      EXPECT_FALSE(preview->items[1].hasPassword);

      // ... into a store that already has "web" with another secret.
      auto into = Store::open_at(root() / ("into-" + mode + std::to_string(secrets)));
      // This is a copy of web with its id cleared, so the store saves it as a new profile with the
      // same name and target but the secret old-pw.
      Profile old = a;
      old.id.clear();
      auto saved = into->save_profile(old, std::string("old-pw"));
      ASSERT_TRUE(saved.ok());
      const std::string web_id = saved->profile.id;

      auto r = import_sessions(*into, file.string(), mode);
      ASSERT_TRUE(r.ok()) << r.error();
      auto list = into->list_profiles();
      if (mode == "skip") {
        EXPECT_EQ(r->added, 1u);
        EXPECT_EQ(r->skipped, 1u);
        // Skip leaves the matched web and its secret untouched and adds only db.
        EXPECT_EQ(into->get_credential(web_id), "old-pw");
      } else if (mode == "overwrite") {
        EXPECT_EQ(r->updated, 1u);
        EXPECT_EQ(r->added, 1u);
        // Overwrite replaces the secret only when the export carries a password. Otherwise the old
        // one stays.
        EXPECT_EQ(into->get_credential(web_id), secrets ? "pw-web" : "old-pw");
      } else {
        EXPECT_EQ(r->added, 2u);
        ASSERT_EQ(list.size(), 3u);
        // The copy of web is renamed web (2) and lands right after the existing web, so db is
        // third.
        EXPECT_EQ(list[1].profile.name, "web (2)");
        EXPECT_EQ(into->get_credential(list[1].profile.id), secrets ? std::optional<std::string>("pw-web") : std::nullopt);
      }
      // db is added last in every mode, with its key auth and path intact and no secret.
      const ProfileView& db = list.back();
      EXPECT_EQ(db.profile.name, "db");
      EXPECT_EQ(db.profile.auth, AuthKind::Key);
      EXPECT_EQ(db.profile.keyPath, "/home/u/.ssh/id");
      EXPECT_FALSE(db.hasSecret);
      EXPECT_EQ(r->ids.back(), db.profile.id);
    }
  }
}

TEST_F(MergeTest, OverwriteTwiceUpdatesEverything) {
  fs::path src = source(R"({"name":"a","host":"h1","user":"u"},{"name":"b","host":"h2","user":"u","password":"p"})");
  auto first = import_sessions(store(), src.string(), "overwrite");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->added, 2u);
  auto second = import_sessions(store(), src.string(), "overwrite");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->added, 0u);
  EXPECT_EQ(second->updated, 2u);
  // The listed id belongs to a, which has no password. b's password was stored in the first run.
  ASSERT_EQ(second->ids.size(), 1u);  // only the one without a stored secret
  // Overwrite reuses the matched profile, so a keeps the id it got in the first run.
  EXPECT_EQ(second->ids[0], first->ids[0]);
}

TEST_F(MergeTest, ModesOtherThanOverwriteAndDuplicateLeaveMatchesAlone) {
  save("web", "h", 22, "u");
  fs::path src = source(R"({"name":"WEB","host":"other","user":"x"},{"name":"new","host":"n","user":"u"})");
  // Mode names match exactly. Overwrite with a capital and unknown strings behave like skip.
  for (std::string mode : {"skip", "", "Overwrite", "whatever"}) {
    SCOPED_TRACE(mode);
    auto r = import_sessions(store(), src.string(), mode);
    ASSERT_TRUE(r.ok());
    // The first run, skip, adds new. Every later run matches both items.
    EXPECT_EQ(r->skipped, mode == "skip" ? 1u : 2u);  // "new" matches from the second run on
    EXPECT_EQ(r->updated, 0u);
  }
  // WEB matched web by name regardless of case, so web keeps host h and new was added only once.
  EXPECT_EQ(names(), (std::vector<std::string>{"web", "new"}));
  EXPECT_EQ(store().list_profiles()[0].profile.host, "h");
}

TEST_F(MergeTest, SameNameTwiceInOneSource) {
  fs::path src = source(R"({"name":"x","host":"h1","user":"u"},{"name":"X","host":"h2","user":"v"})");
  auto r = import_sessions(store(), src.string(), "overwrite");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->added, 1u);
  // X matches the x added just before regardless of case, so the second item overwrites it. That
  // leaves one profile with h2 and the name X.
  EXPECT_EQ(r->updated, 1u);
  ASSERT_EQ(store().list_profiles().size(), 1u);
  EXPECT_EQ(store().list_profiles()[0].profile.host, "h2");
  EXPECT_EQ(store().list_profiles()[0].profile.name, "X");
}

TEST_F(MergeTest, DuplicateFindsAFreeName) {
  save("web", "h", 22, "u");
  save("Web (2)", "h2", 22, "u");
  auto r = import_sessions(store(), source(R"({"name":"web","host":"h9","user":"u"})").string(), "duplicate");
  ASSERT_TRUE(r.ok());
  // Web (2) blocks web (2) despite the different case, so the copy becomes web (3).
  EXPECT_EQ(names(), (std::vector<std::string>{"web", "Web (2)", "web (3)"}));

  // Matched by host, port and user; the name is made unique as it will be stored (trimmed).
  auto spaced = import_sessions(store(), source(R"({"name":" web ","host":"h","user":"u"})").string(), "duplicate");
  ASSERT_TRUE(spaced.ok());
  EXPECT_EQ(spaced->added, 1u);
  EXPECT_EQ(names(), (std::vector<std::string>{"web", "Web (2)", "web (3)", "web (4)"}));
}

TEST_F(MergeTest, UniqueNameRunsOutAfter998) {
  std::vector<Profile> list(1);
  list[0].name = "n";
  // Together with n, this takes every numbered name from 2 to 998. Upper case still blocks the
  // lower-case candidates.
  for (int i = 2; i <= 998; ++i) {
    list.emplace_back();
    list.back().name = "N (" + std::to_string(i) + ")";
  }
  std::string name = unique_profile_name(list, "n");
  EXPECT_EQ(name.rfind("n (", 0), 0u);
  EXPECT_GT(name.size(), std::string("n (998)").size());  // the millisecond clock
  // Freeing only the last number makes n (998) the answer, so candidates are tried up to 998
  // inclusive.
  list.pop_back();
  EXPECT_EQ(unique_profile_name(list, "n"), "n (998)");
}

// The merge looks matches up by index: each replacement moves the profile to its new
// target and name, so later items of the same source see the list as it now stands.
TEST_F(MergeTest, MatchesFollowEarlierReplacementsInTheSameSource) {
  save("a", "h1", 22, "u");
  save("b", "h2", 22, "u");
  auto r = import_sessions(store(),
                           source(R"({"name":"a","host":"h2","user":"u"},)"      // A by name (first), moves to h2
                                  R"({"name":"zzz","host":"H1","user":"u"},)"    // h1 is free now: added
                                  R"({"name":"x","host":"h2","user":"u"},)"      // h2: A comes before B
                                  R"({"name":"A","host":"h9","user":"v"})")      // A is called x now: added
                               .string(),
                           "overwrite");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->added, 2u);
  EXPECT_EQ(r->updated, 2u);
  // Names in stored order: a renamed to x in its place, b untouched, then the two added items.
  EXPECT_EQ(names(), (std::vector<std::string>{"x", "b", "zzz", "A"}));
}

TEST_F(MergeTest, DuplicateNamesFillGapsThenRunOutAfter998) {
  save("n", "h", 22, "u");
  save("N (3)", "h", 23, "u");
  std::string items;
  for (int i = 0; i < 1000; ++i) items += std::string(i ? "," : "") + R"({"name":"n","host":"h","user":"u"})";
  auto r = import_sessions(store(), source(items).string(), "duplicate");
  ASSERT_TRUE(r.ok());
  // Every item is added even after the numbered names run out.
  EXPECT_EQ(r->added, 1000u);
  auto all = names();
  // That is two saved profiles plus a thousand added ones.
  ASSERT_EQ(all.size(), 1002u);
  EXPECT_EQ(all[2], "n (2)");
  // The saved N (3) blocks number 3, so the next copy after n (2) is n (4).
  EXPECT_EQ(all[3], "n (4)");
  EXPECT_EQ(all[997], "n (998)");
  // 2..998 less the 3 that was taken: 996 numbered names, then the millisecond clock.
  for (size_t i = 998; i < all.size(); ++i) {
    EXPECT_EQ(all[i].rfind("n (", 0), 0u);
    EXPECT_GT(all[i].size(), std::string("n (998)").size()) << all[i];
  }
}

TEST_F(MergeTest, OverwriteAndTheStoredSecret) {
  struct Case {
    std::string label, item;
    std::optional<std::string> secret_after;
    bool listed;
  } cases[] = {
      {"same target, no password", R"({"name":"web","host":"h","port":22,"user":"u"})", "old", false},
      {"same target, empty password", R"({"name":"web","host":"h","user":"u","password":""})", std::nullopt, false},
      {"same target, new password", R"({"name":"web","host":"h","user":"u","password":"new"})", "new", false},
      {"host differs only in case", R"({"name":"web","host":"H","user":"u"})", "old", false},
      {"new host", R"({"name":"web","host":"evil.example","user":"u"})", std::nullopt, true},
      {"new port", R"({"name":"web","host":"h","port":2222,"user":"u"})", std::nullopt, true},
      {"new user", R"({"name":"web","host":"h","user":"root"})", std::nullopt, true},
      {"new host with its own password", R"({"name":"web","host":"n","user":"u","password":"np"})", "np", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Clearing the store first makes each case start from one profile, web at h:22 as u, with the
    // secret old.
    for (auto& v : store().list_profiles()) store().delete_profile(v.profile.id);
    std::string id = save("web", "h", 22, "u", std::string("old"));
    auto r = import_sessions(store(), source(c.item).string(), "overwrite");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->updated, 1u);
    // On the same target, an absent password keeps the secret, an empty one removes it and a new
    // one replaces it. A changed host, port or user drops the secret unless the item brings its
    // own password.
    EXPECT_EQ(store().get_credential(id), c.secret_after);
    // In this table, ids is non-empty exactly in the cases whose target changed, including the one
    // that brought a password.
    EXPECT_EQ(!r->ids.empty(), c.listed);
    EXPECT_EQ(view(id)->profile.name, "web");  // position and id kept
  }
}

TEST_F(MergeTest, NewAndDuplicatedProfilesWithEmptyPasswordGetAnEmptySecret) {
  // The first run adds "a"; the second matches it and, in "duplicate", adds "a (2)".
  const fs::path src = source(R"({"name":"a","host":"h","user":"u","password":""})");
  for (std::string mode : {"skip", "duplicate"}) {
    SCOPED_TRACE(mode);
    auto r = import_sessions(store(), src.string(), mode);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->added, 1u);
    ASSERT_EQ(r->ids.size(), 1u);
    EXPECT_EQ(view(r->ids[0])->profile.name, mode == "skip" ? "a" : "a (2)");
    // A matched profile overwritten with an empty password keeps no secret. A new or duplicated
    // one stores the empty string as its secret.
    EXPECT_TRUE(view(r->ids[0])->hasSecret);
    EXPECT_EQ(store().get_credential(r->ids[0]), "");
  }
}

TEST_F(MergeTest, ItemsAreTrimmedIntoProfilesAndIdsAreUnique) {
  std::string many;
  // Every item trims to the same host, user and group with port 0. Duplicate mode therefore adds
  // all fifty, and their distinct names need no numbering.
  for (int i = 0; i < 50; ++i) many += std::string(i ? "," : "") + R"({"name":" n)" + std::to_string(i) + R"( ","host":" h ","user":" u ","group":" g ","port":0})";
  auto r = import_sessions(store(), source(many).string(), "duplicate");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->added, 50u);
  std::set<std::string> ids(r->ids.begin(), r->ids.end());
  // All fifty ids differ even though they were made within one import.
  EXPECT_EQ(ids.size(), 50u);
  const Profile p = store().list_profiles()[0].profile;
  EXPECT_EQ(p.name, "n0");
  EXPECT_EQ(p.host, "h");
  EXPECT_EQ(p.user, "u");
  EXPECT_EQ(p.group, "g");
  EXPECT_EQ(p.port, 22);
  EXPECT_EQ(p.id.rfind("p_", 0), 0u) << p.id;
}

TEST_F(MergeTest, SessionFilesNeverStoreASecret) {
  fs::path f = root() / "s.xsh";
  // The Password line is written after the generated text, so it is part of the session file read.
  write_all(f, xsh("h", "u", "") + "Password=encrypted-by-xshell\n");
  auto r = import_sessions(store(), f.string(), "overwrite");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->added, 1u);
  EXPECT_FALSE(view(r->ids[0])->hasSecret);
  // vault.dat, if it was written at all, must not mention the new profile's id.
  EXPECT_FALSE(fs::exists(data("vault.dat")) && read_all(data("vault.dat")).find(r->ids[0]) != std::string::npos);
}

TEST_F(MergeTest, AllSkippedRewritesProfilesButNotTheVault) {
  save("web", "h", 22, "u");
  fs::remove(data("vault.dat"));
  // The content is kept so that the rewritten file can be compared byte for byte.
  const std::string before = read_all(data("profiles.json"));
  fs::remove(data("profiles.json"));
  // The blank host is skipped as unusable, and web is skipped as a match in skip mode.
  auto r = import_sessions(store(), source(R"({"host":" "},{"name":"web","host":"x","user":"u"})").string(), "skip");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->skipped, 2u);
  EXPECT_EQ(r->added + r->updated, 0u);
  EXPECT_EQ(read_all(data("profiles.json")), before);
  EXPECT_FALSE(fs::exists(data("vault.dat")));
}

TEST_F(MergeTest, UnreadableSourceChangesNothing) {
  // It is removed first so that any write by the failed import would show up as a new file.
  fs::remove(data("profiles.json"));
  auto r = import_sessions(store(), (root() / "missing").string(), "overwrite");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "读不到这个位置：No such file or directory");
  EXPECT_FALSE(fs::exists(data("profiles.json")));
  EXPECT_FALSE(fs::exists(data("vault.dat")));
}

TEST_F(MergeTest, ResultTexts) {
  // Aggregate order is added, updated, skipped, ids, which is also the key order of the JSON text.
  ImportResult r{1, 2, 3, {"p_1", "p_2"}};
  EXPECT_EQ(import_result_json(r), R"({"added":1,"updated":2,"skipped":3,"ids":["p_1","p_2"]})");
  ImportPreview p{"xshell", 0, {}};
  EXPECT_EQ(import_preview_json(p), R"({"kind":"xshell","total":0,"items":[]})");
}

// ---- export ----

class ExportTest : public MergeTest {};

TEST_F(ExportTest, SelectionAndFailures) {
  std::string a = save("a", "h1", 22, "u");
  std::string b = save("b", "h2", 22, "u");
  std::string c = save("c", "h3", 22, "u");
  fs::path out = root() / "out.json";
  struct Case {
    std::string label;
    std::optional<std::vector<std::string>> ids;
    std::string error;
    std::vector<std::string> hosts;
  } cases[] = {
      {"all", std::nullopt, "", {"h1", "h2", "h3"}},
      {"stored order, duplicates once", std::vector<std::string>{c, a, c, "nope"}, "", {"h1", "h3"}},
      {"empty list", std::vector<std::string>{}, "没有可导出的会话", {}},
      {"unknown ids", std::vector<std::string>{"nope"}, "没有可导出的会话", {}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.label);
    // Every successful case rewrites the same output file, which is then read back through
    // scan_sessions.
    auto r = export_sessions(store(), out.string(), cs.ids, false, "json");
    if (!cs.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), cs.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    // The returned count is the number of records written.
    EXPECT_EQ(*r, cs.hosts.size());
    auto back = scan_sessions(out.string());
    ASSERT_TRUE(back.ok());
    std::vector<std::string> hosts;
    for (auto& i : back->items) hosts.push_back(i.host);
    EXPECT_EQ(hosts, cs.hosts);
  }
  (void)b;
  auto empty = Store::open_at(root() / "empty");
  // A store with no profiles fails with the same text as an empty selection.
  auto none = export_sessions(*empty, out.string(), std::nullopt, false, "json");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "没有可导出的会话");
}

TEST_F(ExportTest, JsonLayout) {
  Profile p;
  p.name = "网站";
  p.host = "h";
  p.user = "u";
  p.auth = AuthKind::Key;
  p.keyPath = "/k";
  ASSERT_TRUE(store().save_profile(p, std::string("pw")).ok());
  save("b", "h2", 2222, "v");
  fs::path out = root() / "layout.json";
  ASSERT_TRUE(export_sessions(store(), out.string(), std::nullopt, true, "OpenSSH").ok());  // not all lower case: JSON
  std::string text = read_all(out);
  size_t at = text.find("\"exportedAt\": ");
  ASSERT_NE(at, std::string::npos);
  size_t end = text.find(',', at);
  // 14 is the length of the searched text: the quoted key exportedAt, a colon and a space.
  std::string millis = text.substr(at + 14, end - at - 14);
  // This rules out a value counted in seconds rather than milliseconds.
  EXPECT_GT(std::stoull(millis), 1'600'000'000'000ull);
  // With the timestamp cut out, a bare comma line remains. The rest fixes key order, the two-space
  // indent and UTF-8 written as is. keyPath and password appear only where the profile has them.
  EXPECT_EQ(text.substr(0, at) + text.substr(end),
            "{\n  \"format\": \"pelko.sessions\",\n  \"version\": 1,\n  \"app\": \"Marnet 0.7.3\",\n  ,\n"
            "  \"profiles\": [\n"
            "    {\n      \"name\": \"网站\",\n      \"group\": \"\",\n      \"host\": \"h\",\n      \"port\": 22,\n"
            "      \"user\": \"u\",\n      \"auth\": \"key\",\n      \"keyPath\": \"/k\",\n      \"password\": \"pw\"\n    },\n"
            "    {\n      \"name\": \"b\",\n      \"group\": \"\",\n      \"host\": \"h2\",\n      \"port\": 2222,\n"
            "      \"user\": \"v\",\n      \"auth\": \"password\"\n    }\n  ]\n}");
}

TEST_F(ExportTest, PasswordsOnlyWhenAskedAndFileIsPrivate) {
  save("a", "h1", 22, "u", std::string("pw"));
  save("b", "h2", 22, "u");
  fs::path out = root() / "sub/dir/out.json";  // missing folders are created

  ASSERT_TRUE(export_sessions(store(), out.string(), std::nullopt, false, "json").ok());
  // Without the flag, no record gets a password key.
  EXPECT_EQ(read_all(out).find("\"password\":"), std::string::npos);
  // Loosening the file's mode shows that the next export tightens an existing file too.
  fs::permissions(out, fs::perms(0644));

  ASSERT_TRUE(export_sessions(store(), out.string(), std::nullopt, true, "json").ok());
  std::string text = read_all(out);
  EXPECT_NE(text.find("\"password\": \"pw\""), std::string::npos);
  EXPECT_EQ(text.find("\"password\":", text.find("\"password\":") + 1), std::string::npos);  // only one record has one
  struct stat st{};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A file that did not exist before is also created with mode 0600.
  fs::path fresh = root() / "fresh.json";
  ASSERT_TRUE(export_sessions(store(), fresh.string(), std::nullopt, true, "json").ok());
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ExportTest, WriteFailures) {
  save("a", "h1", 22, "u");
  fs::create_directories(root() / "a-folder");
  auto r = export_sessions(store(), (root() / "a-folder").string(), std::nullopt, false, "json");
  ASSERT_FALSE(r.ok());
  // The system error text follows the fixed prefix.
  EXPECT_EQ(r.error(), "写入失败: Is a directory");
}

TEST_F(ExportTest, OpenSshFormat) {
  save("web server", "10.0.0.5", 22, "root", std::string("never-written"));
  fs::path out = root() / "ssh_config";
  auto r = export_sessions(store(), out.string(), std::nullopt, true, "openssh");
  ASSERT_TRUE(r.ok()) << r.error();
  std::string text = read_all(out);
  // The space in the name becomes a hyphen in the Host alias. No Port line is written for port 22,
  // and no password is written even with the flag set.
  EXPECT_NE(text.find("Host web-server\n    HostName 10.0.0.5\n    User root\n\n"), std::string::npos);
  EXPECT_EQ(text.find("never-written"), std::string::npos);

  save("bad", "h\nProxyCommand touch /tmp/x", 22, "u");
  fs::path refused = root() / "refused";
  // One profile with a control character fails the whole export, even though web alone is fine.
  auto bad = export_sessions(store(), refused.string(), std::nullopt, false, "openssh");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "会话「bad」含有控制字符，无法写成 OpenSSH 配置");
  // The refusal leaves no file behind.
  EXPECT_FALSE(fs::exists(refused));
}

}  // namespace
}  // namespace pelko::transfer
