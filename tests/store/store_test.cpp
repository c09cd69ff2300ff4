/*
 * Exercises the on-disk store for profiles, an encrypted vault, known host keys, settings and
 * command history. Each test gets a StoreTest fixture that points the config, home and appdata
 * environment variables into a fresh temporary folder, opens the store over `dir`, and drives it
 * through its public methods. Results are checked both in memory and in the exact bytes and modes
 * of the files. Damaged files are planted with spit before the store opens, and corrupt_copies
 * finds the ".corrupt-" copies the store keeps aside. Notices and write failures are observed
 * through a listener on write_report(), which also receives what was recorded before the listener
 * was attached.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <sys/stat.h>

#include "platform/protect.h"
#include "store/store.h"
#include "test_dirs.h"
#include "util/hex.h"

namespace pelko {
namespace {

using testing::mode_of;
using testing::slurp;
using testing::spit;

// Members initialize in declaration order, so root exists before the ScopedEnv members build paths
// from it, and the environment already points inside root before any test opens a store.
class StoreTest : public ::testing::Test {
 protected:
  testing::TempDir root;
  // With these three variables inside root, the key file lands under root/config, where later
  // tests find and damage it.
  testing::ScopedEnv config{"XDG_CONFIG_HOME", (root / "config").string()};
  testing::ScopedEnv home{"HOME", (root / "home").string()};
  testing::ScopedEnv appdata{"APPDATA", (root / "appdata").string()};
  // The fixture never creates this folder; opening the store does, which the fresh-folder test
  // relies on.
  std::filesystem::path dir = root / "data";

  // Each call opens a new store over the same folder, so a second call reads back only what the
  // first one wrote to disk.
  std::unique_ptr<Store> open() { return open_store_at(dir); }

  // Only id, host and user are set, and every other field keeps its Profile default; an empty id
  // lets save_profile generate one.
  static Profile make(std::string id, std::string host, std::string user = "root") {
    Profile p;
    p.id = std::move(id);
    p.host = std::move(host);
    p.user = std::move(user);
    return p;
  }

  // rfind(prefix, 0) == 0 is a starts-with test, so only copies of this one file name are
  // returned, in directory order.
  std::vector<std::string> corrupt_copies(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      if (n.rfind(name + ".corrupt-", 0) == 0) out.push_back(n);
    }
    return out;
  }
};

// Opening creates the folder with mode 0700 but writes no file until something changes.
TEST_F(StoreTest, FreshFolderOpensEmptyAndWritesNothing) {
  auto s = open();
  EXPECT_TRUE(s->list_profiles().empty());
  EXPECT_EQ(s->get_settings(), Settings{});
  EXPECT_FALSE(s->lookup_host_key("h:22").has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// open_store picks its folder from the environment; with APPDATA set by the fixture, it lands
// under root/appdata.
TEST_F(StoreTest, OpenStoreUsesTheDataFolderFromTheEnvironment) {
  auto s = open_store();
  EXPECT_EQ(s->data_dir(), root / "appdata" / "Pelko");
  EXPECT_TRUE(std::filesystem::is_directory(root / "appdata" / "Pelko"));
}

// The inner scope drops the first store, so the reopened store below can only see what was written
// to disk. The padded host is stored trimmed, and the missing name is filled from it.
TEST_F(StoreTest, ChangesAreWrittenThroughAndReadBack) {
  {
    auto s = open();
    auto saved = s->save_profile(make("", "  web.example  "), std::string("pässwörd"));
    ASSERT_TRUE(saved.ok()) << saved.error();
    s->trust_host_key("web.example:22", "SHA256:abc");
    SettingsPatch patch;
    patch.autoCheckUpdate = false;
    s->patch_settings(patch);
    EXPECT_TRUE(s->history().history_record("root@web:22", "ls -la"));
  }
  // Every store file is left readable and writable by the owner only.
  for (const char* f : {"profiles.json", "vault.dat", "known_hosts.json", "settings.json", "history.ndjson"})
    EXPECT_EQ(mode_of(dir / f), 0600u) << f;
  // A write goes through a ".tmp" file first, and none of these may survive a successful write.
  for (const char* f : {"profiles.tmp", "vault.tmp", "known_hosts.tmp", "settings.tmp", "history.tmp"})
    EXPECT_FALSE(std::filesystem::exists(dir / f)) << f;

  auto s = open();
  auto list = s->list_profiles();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].profile.host, "web.example");
  EXPECT_EQ(list[0].profile.name, "web.example");
  EXPECT_TRUE(list[0].hasSecret);
  EXPECT_EQ(s->get_credential(list[0].profile.id), "pässwörd");
  EXPECT_EQ(s->lookup_host_key("web.example:22"), "SHA256:abc");
  EXPECT_FALSE(s->get_settings().autoCheckUpdate);
  EXPECT_EQ(s->history().history_query(std::nullopt, 10).size(), 1u);
  // The secret is never stored in the clear.
  EXPECT_EQ(slurp(dir / "vault.dat").find("pässwörd"), std::string::npos);
}

// Keys come out sorted, with a two-space indent and no trailing newline. Deleting an unknown id
// still rewrites both the profiles file and the vault.
TEST_F(StoreTest, FileLayouts) {
  auto s = open();
  s->trust_host_key("b:22", "SHA256:2");
  s->trust_host_key("a:22", "SHA256:1");
  EXPECT_EQ(slurp(dir / "known_hosts.json"), "{\n  \"a:22\": \"SHA256:1\",\n  \"b:22\": \"SHA256:2\"\n}");
  s->delete_profile("none");
  EXPECT_EQ(slurp(dir / "profiles.json"), "{\n  \"version\": 1,\n  \"profiles\": []\n}");
  EXPECT_EQ(slurp(dir / "vault.dat"), "{}");
}

// A file that exists but cannot be loaded is moved aside as the store opens, and told.
TEST_F(StoreTest, DamagedFilesAreMovedAsideAtOpen) {
  // One case plants a single file in an otherwise empty folder. The cases cover bad JSON, a
  // byte-order mark, a key given twice, a profile with no host, a null or empty settings file, a
  // vault of the wrong shape, and trailing text.
  struct Case {
    const char* file;
    std::string content;
  };
  const Case cases[] = {
      {"profiles.json", "{not json"},
      {"profiles.json", "\xEF\xBB\xBF{\"profiles\":[]}"},
      {"profiles.json", R"({"profiles":[{"id":"a","id":"b","host":"h","user":"u"}]})"},
      {"profiles.json", R"({"profiles":[{"id":"a","host":"h","user":"u"},{"id":"b","user":"u"}]})"},
      {"settings.json", R"({"hotkey":null})"},
      {"settings.json", ""},
      {"vault.dat", R"(["a"])"},
      {"vault.dat", R"({"p":1})"},
      {"known_hosts.json", R"({"h:22":"x"} trailing)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.content);
    // A clean folder per case keeps copies from earlier cases out of the count.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    spit(dir / c.file, c.content);
    auto s = open();
    EXPECT_TRUE(s->list_profiles().empty());
    EXPECT_EQ(s->get_settings(), Settings{});
    // Exactly one copy holds the original bytes, and the damaged name is free again.
    auto copies = corrupt_copies(c.file);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(slurp(dir / copies[0]), c.content);
    EXPECT_FALSE(std::filesystem::exists(dir / c.file));

    std::string f = c.file;
    // Each branch writes the very file that was damaged. delete_profile counts as the vault's
    // write because it rewrites the vault even for an unknown id.
    if (f == "profiles.json") {
      ASSERT_TRUE(s->save_profile(make("x", "h"), std::nullopt).ok());
    }
    if (f == "settings.json") s->set_hotkey("Alt+Z");
    if (f == "vault.dat") s->delete_profile("x");
    if (f == "known_hosts.json") s->trust_host_key("h:22", "y");
    // The first write neither needs nor makes another copy.
    EXPECT_TRUE(std::filesystem::exists(dir / c.file));
    EXPECT_EQ(corrupt_copies(c.file), copies);
    EXPECT_EQ(slurp(dir / copies[0]), c.content);
  }
}

// Damaged store files at start: what the record holds, the original kept aside at once,
// and one notice naming the file and its copy.
TEST_F(StoreTest, DamagedFilesAtStartAreKeptAsideAndToldOnce) {
  // good is a vault entry that decrypts to the password. flipped changes its last hex digit, '0'
  // to '1' and anything else to '0', so that entry no longer decrypts.
  const std::string good = *protect_secret_hex("好密码", {});
  std::string flipped = good;
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  const std::string one = R"({"id":"a","name":"甲","host":"h1","user":"u"})";
  const std::string two = R"({"id":"b","name":"乙","host":"h2","user":"u"})";
  const std::string dup = R"({"id":"a","name":"丙","host":"h3","user":"u"})";
  // Wraps the given profile objects in a version-1 profiles document.
  auto profiles = [](std::string items) { return R"({"version":1,"profiles":[)" + items + "]}"; };

  struct Case {
    std::string name;
    std::string profiles_json, vault_dat;
    const char* damaged;  // the file the notice names
    // After opening: the profiles as "name:hasSecret", in order.
    std::vector<std::string> listed;
    const char* notice;  // a part of the notice
    bool rewritten;      // the damaged file is rewritten from what was usable (else moved away)
  };
  // Damage to a whole file (a bad byte in the JSON text, or truncation) discards the file: no
  // profiles are listed, or no profile keeps a secret. Damage to single entries keeps the usable
  // ones and rewrites the file. In the duplicate-ids case the third profile stays listed under a
  // new id.
  const std::vector<Case> cases = {
      {"invalid UTF-8 byte in a name", profiles(one + "," + R"({"id":"b","name":"乙\xFF","host":"h2","user":"u"})"),
       string_map_text({{"a", good}}), "profiles.json", {}, "已损坏", false},
      {"truncated profiles", profiles(one + "," + two).substr(0, 60), string_map_text({{"a", good}}), "profiles.json", {},
       "已损坏", false},
      {"truncated vault", profiles(one + "," + two), string_map_text({{"a", good}, {"b", good}}).substr(0, 30),
       "vault.dat", {"甲:0", "乙:0"}, "已损坏", false},
      {"bad hex in the vault", profiles(one + "," + two), string_map_text({{"a", good}, {"b", "0g" + good.substr(2)}}),
       "vault.dat", {"甲:1", "乙:0"}, "里有 1 个已存密码无法解密", true},
      {"undecryptable blob", profiles(one + "," + two), string_map_text({{"a", flipped}, {"b", good}}), "vault.dat",
       {"甲:0", "乙:1"}, "里有 1 个已存密码无法解密", true},
      {"duplicate ids", profiles(one + "," + two + "," + dup), string_map_text({{"a", good}}), "profiles.json",
       {"甲:1", "乙:0", "丙:0"}, "里有 1 个会话的 id 与前面的会话重复", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    spit(dir / "profiles.json", c.profiles_json);
    spit(dir / "vault.dat", c.vault_dat);
    // Only the file named as damaged is expected to have a copy, so only its text is kept to
    // compare against.
    const std::string original = c.damaged == std::string("vault.dat") ? c.vault_dat : c.profiles_json;

    auto s = open();
    std::vector<std::string> notices;
    // Set after open, this listener still receives the notice produced while opening.
    s->write_report().set_listener([&](const std::string& text) { notices.push_back(text); });

    auto list = s->list_profiles();
    std::vector<std::string> listed;
    std::set<std::string> ids;
    for (const auto& v : list) {
      listed.push_back(v.profile.name + ":" + (v.hasSecret ? "1" : "0"));
      ids.insert(v.profile.id);
      // Every profile that still has a secret must decrypt to the planted password.
      if (v.hasSecret) EXPECT_EQ(s->get_credential(v.profile.id), "好密码") << v.profile.name;
    }
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(ids.size(), list.size()) << "every profile has an id of its own";

    // The original is kept aside already, byte for byte.
    auto copies = corrupt_copies(c.damaged);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(slurp(dir / copies[0]), original);
    // Files rebuilt from their usable entries exist again; a discarded file stays absent until the
    // next write to it.
    EXPECT_EQ(std::filesystem::exists(dir / c.damaged), c.rewritten);

    ASSERT_EQ(notices.size(), 1u);
    const std::string& notice = notices[0];
    // The notice must hold the file path followed by a space, the case's phrase, and the path of
    // the copy.
    EXPECT_NE(notice.find((dir / c.damaged).string() + " "), std::string::npos) << notice;
    EXPECT_NE(notice.find(c.notice), std::string::npos) << notice;
    EXPECT_NE(notice.find("原文件已保留为 " + (dir / copies[0]).string()), std::string::npos) << notice;

    // Told once: not again to a later listener, nor on later writes.
    s->write_report().set_listener([&](const std::string& text) { notices.push_back(text); });
    ASSERT_TRUE(s->save_profile(make("", "later"), std::string("x")).ok());
    // The first listed profile is deleted, or "none" when nothing is listed, so that the profiles
    // file and the vault are written again.
    s->delete_profile(list.empty() ? "none" : list[0].profile.id);
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_EQ(corrupt_copies(c.damaged), copies);
    EXPECT_EQ(slurp(dir / copies[0]), original);
    // Only the duplicate-ids case lists three. After "later" is added and 甲 (id "a") is deleted,
    // the order is 乙, 丙, later, and 丙 survives because it no longer shares the id "a".
    if (list.size() == 3) {
      // One delete removes one of the former twins.
      auto left = s->list_profiles();
      ASSERT_EQ(left.size(), 3u);
      EXPECT_EQ(left[1].profile.name, "丙");
    }

    // What the store wrote back opens cleanly.
    auto again = open();
    std::vector<std::string> later;
    again->write_report().set_listener([&](const std::string& text) { later.push_back(text); });
    EXPECT_TRUE(later.empty()) << later[0];
    EXPECT_EQ(again->list_profiles(), s->list_profiles());
  }
}

// A damaged history.ndjson at start: every intact entry is kept, the original is kept aside
// before anything is written over it, and one notice names the file and the copy.
TEST_F(StoreTest, DamagedHistoryIsKeptAsideAndToldOnce) {
  // Line two holds a byte that is not valid UTF-8, and line four is cut short, so two lines are
  // unreadable. The kept lines come back newest first by "at": three (3), then one (1).
  const std::string damaged =
      "{\"cmd\":\"one\",\"scope\":\"s\",\"at\":1}\n"
      "{\"cmd\":\"two\xC3\",\"scope\":\"s\",\"at\":2}\n"
      "{\"cmd\":\"three\",\"scope\":\"t\",\"at\":3}\n"
      "{\"cmd\":\"fo";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::vector<std::string> cmds;  // the history after opening, newest first
    const char* notice;
    bool rewritten;  // the file is rewritten from what was intact (else moved away)
  };
  const std::vector<Case> cases = {
      {"lines cut short or not UTF-8", [&] { spit(dir / "history.ndjson", damaged); }, {"three", "one"},
       "里有 2 行命令历史读不出来", true},
      {"a folder in its place",
       [&] { std::filesystem::create_directories(dir / "history.ndjson" / "inside"); }, {}, "已损坏", false},
      {"no readable line", [&] { spit(dir / "history.ndjson", "\xFF\xFE\x00\x01\n"); }, {}, "已损坏", false},
  };
  // Lists the commands from history_query with no scope, capped at 100 entries.
  auto cmds_of = [](Store& s) {
    std::vector<std::string> out;
    for (const auto& e : s.history().history_query(std::nullopt, 100)) out.push_back(e.cmd);
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    c.make();
    // A folder cannot be slurped, so its copy is checked by the subfolder inside it instead.
    const bool folder = std::filesystem::is_directory(dir / "history.ndjson");
    const std::string original = folder ? "" : slurp(dir / "history.ndjson");

    auto s = open();
    std::vector<std::string> notices;
    s->write_report().set_listener([&](const std::string& text) { notices.push_back(text); });
    EXPECT_EQ(cmds_of(*s), c.cmds);

    auto copies = corrupt_copies("history.ndjson");
    ASSERT_EQ(copies.size(), 1u);
    if (folder)
      EXPECT_TRUE(std::filesystem::is_directory(dir / copies[0] / "inside"));
    else
      EXPECT_EQ(slurp(dir / copies[0]), original);
    EXPECT_EQ(std::filesystem::exists(dir / "history.ndjson"), c.rewritten);

    ASSERT_EQ(notices.size(), 1u);
    const std::string& notice = notices[0];
    EXPECT_NE(notice.find((dir / "history.ndjson").string() + " "), std::string::npos) << notice;
    EXPECT_NE(notice.find(c.notice), std::string::npos) << notice;
    EXPECT_NE(notice.find("原文件已保留为 " + (dir / copies[0]).string()), std::string::npos) << notice;

    // Told once: not again to a later listener, nor on later writes; the copy stays as it was.
    s->write_report().set_listener([&](const std::string& text) { notices.push_back(text); });
    // Recording a command and removing one that does not exist both write the history again.
    ASSERT_TRUE(s->history().history_record("s", "later"));
    s->history().history_remove("s", "missing");
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_EQ(corrupt_copies("history.ndjson"), copies);
    if (!folder) EXPECT_EQ(slurp(dir / copies[0]), original);

    // What the store wrote back opens cleanly.
    auto again = open();
    std::vector<std::string> later;
    again->write_report().set_listener([&](const std::string& text) { later.push_back(text); });
    EXPECT_TRUE(later.empty()) << later[0];
    EXPECT_EQ(cmds_of(*again), cmds_of(*s));
  }
}

// A history.ndjson written by an older version: entries today's filter refuses are gone from
// the history and the file at start, and what the reader can read (a byte-order mark, a key
// it does not know, a count above the largest) is no damage: no notice, no copy kept aside.
TEST_F(StoreTest, OlderHistoryOpensWithoutRefusedEntriesAndUntold) {
  std::filesystem::create_directories(dir);
  // The first line begins with a byte-order mark. The second and third commands are ones the
  // filter refuses. The fourth line has a count of 4294967296, one above 4294967295, and a cwd key
  // the reader does not know.
  spit(dir / "history.ndjson",
       "\xEF\xBB\xBF{\"cmd\":\"uptime\",\"scope\":\"u@h:22\",\"at\":1}\n"
       "{\"cmd\":\"docker login -u me -p XXX\",\"scope\":\"u@h:22\",\"at\":2}\n"
       "{\"cmd\":\"mysql -uroot -pXXX db\",\"scope\":\"u@h:22\",\"at\":3}\n"
       "{\"cmd\":\"df -h\",\"scope\":\"u@h:22\",\"at\":4,\"count\":4294967296,\"cwd\":\"/srv\"}\n");
  auto s = open();
  std::vector<std::string> notices;
  s->write_report().set_listener([&](const std::string& text) { notices.push_back(text); });
  EXPECT_TRUE(notices.empty()) << notices[0];
  std::vector<std::string> cmds;
  for (const auto& e : s->history().history_query(std::nullopt, 100)) cmds.push_back(e.cmd);
  // Newest first by "at": "df -h" (4) before "uptime" (1).
  EXPECT_EQ(cmds, (std::vector<std::string>{"df -h", "uptime"}));
  // The rewrite drops the mark, the refused lines and the unknown key. A missing count becomes 1,
  // and 4294967296 is stored as 4294967295.
  EXPECT_EQ(slurp(dir / "history.ndjson"),
            "{\"cmd\":\"uptime\",\"scope\":\"u@h:22\",\"at\":1,\"count\":1}\n"
            "{\"cmd\":\"df -h\",\"scope\":\"u@h:22\",\"at\":4,\"count\":4294967295}\n");
  EXPECT_TRUE(corrupt_copies("history.ndjson").empty());
}

// In a string map a key given twice is not damage: the later value wins and only one key is kept.
// A missing file reads as nullopt, not as an empty map.
TEST_F(StoreTest, StringMapsKeepTheLaterOfTwoKeys) {
  std::filesystem::create_directories(dir);
  spit(dir / "known_hosts.json", R"({"h:22":"old","h:22":"new"})");
  auto s = open();
  EXPECT_EQ(s->lookup_host_key("h:22"), "new");
  auto m = read_string_map(dir / "known_hosts.json");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->size(), 1u);
  EXPECT_FALSE(read_string_map(dir / "missing.json").has_value());
}

// Trust on first use is one step: of many first connects to a new host at once, exactly
// one stores its key and the others are told that key; a later different key is only
// reported, never stored.
TEST_F(StoreTest, HostKeyIsStoredOnlyIfAbsentEvenUnderRace) {
  auto s = open();
  const std::string key = "new.example:22";
  constexpr int kThreads = 16;
  std::vector<std::optional<std::string>> seen(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  // Each thread offers its own key, "SHA256:" followed by its index.
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // A spin barrier: no thread calls until all 16 have started, so the calls overlap as much as
      // possible.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      // nullopt means this call stored its key; otherwise the call returns the key that was
      // already stored.
      seen[i] = s->trust_host_key_if_absent(key, "SHA256:" + std::to_string(i));
    });
  }
  for (auto& t : threads) t.join();
  // Exactly one thread may have seen nullopt, and stored becomes its index.
  int stored = -1;
  for (int i = 0; i < kThreads; ++i) {
    if (seen[i]) continue;
    EXPECT_EQ(stored, -1) << "stored twice: " << stored << " and " << i;
    stored = i;
  }
  ASSERT_NE(stored, -1);
  const std::string winner = "SHA256:" + std::to_string(stored);
  for (int i = 0; i < kThreads; ++i) {
    if (i != stored) EXPECT_EQ(seen[i], winner) << i;
  }
  // Once a key is stored, a different one is returned as a conflict and the stored key is left
  // unchanged.
  EXPECT_EQ(s->trust_host_key_if_absent(key, "SHA256:other"), winner);
  s.reset();
  EXPECT_EQ(open()->lookup_host_key(key), winner);
}

TEST_F(StoreTest, FailedWriteKeepsTheChangeInMemoryAndTheFileIntact) {
  {
    auto s = open();
    ASSERT_TRUE(s->save_profile(make("a", "h1"), std::nullopt).ok());
  }
  const std::string before = slurp(dir / "profiles.json");
  // A folder named profiles.tmp keeps the temporary file from being created, so the rename over
  // profiles.json never happens.
  std::filesystem::create_directory(dir / "profiles.tmp");  // the temporary file cannot be made
  auto s = open();
  std::vector<std::string> told;
  s->write_report().set_listener([&](const std::string& t) { told.push_back(t); });
  ::testing::internal::CaptureStderr();
  auto saved = s->save_profile(make("b", "h2"), std::nullopt);
  // The save still succeeds, and the change is kept in memory only.
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(s->list_profiles().size(), 2u);
  EXPECT_EQ(slurp(dir / "profiles.json"), before);

  // Told once, with the file and the cause, on standard error and to the listener.
  const std::string text = "保存失败：" + (dir / "profiles.json").string() + "：Is a directory (os error 21)" +
                           "，本次更改在重启后会丢失";
  ASSERT_EQ(told, std::vector<std::string>{text});
  // A second save that fails for the same reason is neither told to the listener nor printed
  // again.
  ASSERT_TRUE(s->save_profile(make("c", "h3"), std::nullopt).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[store] " + text + "\n");
  EXPECT_EQ(told.size(), 1u) << "a failure already told is not told again";
  EXPECT_EQ(s->write_report().failure(), text);

  // Another file writing well does not clear it; the failed file writing well does.
  EXPECT_EQ(s->set_hotkey("Alt+2").hotkey, "Alt+2");
  EXPECT_TRUE(s->write_report().failure().has_value());
  // Once the folder is gone the profiles write succeeds and clears the failure. Because that write
  // carries b and c from memory, the reopened store lists four profiles: a, b, c and d.
  std::filesystem::remove(dir / "profiles.tmp");
  ASSERT_TRUE(s->save_profile(make("d", "h4"), std::nullopt).ok());
  EXPECT_FALSE(s->write_report().failure().has_value());
  EXPECT_EQ(open()->list_profiles().size(), 4u);

  // A new failure (the history file this time) is told again.
  std::filesystem::create_directory(dir / "history.ndjson");
  EXPECT_TRUE(s->history().history_record("u@h:22", "ls"));
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1].rfind("保存失败：" + (dir / "history.ndjson").string() + "：", 0), 0u) << told[1];
  // told is destroyed before s, so the listener that refers to it is cleared first.
  s->write_report().set_listener({});
}

// What goes wrong before anyone listens (the store's own writes as it opens) is told to the
// first listener, unless the file has been written well since.
TEST_F(StoreTest, FailuresBeforeAListenerAreToldToTheFirstOne) {
  std::filesystem::create_directories(dir);
  // Two profiles share the id "a", so opening must rewrite the file with a new id. The folder at
  // profiles.tmp makes that rewrite fail.
  spit(dir / "profiles.json", R"({"profiles":[{"id":"a","host":"h","user":"u"},{"id":"a","host":"h2","user":"u"}]})");
  std::filesystem::create_directory(dir / "profiles.tmp");  // the rewrite at open fails
  auto s = open();
  std::vector<std::string> told;
  s->write_report().set_listener([&](const std::string& t) { told.push_back(t); });
  // Both events from open reach the first listener, in this order: the write failure, then the
  // notice about the new ids.
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].rfind("保存失败：" + (dir / "profiles.json").string() + "：", 0), 0u) << told[0];
  EXPECT_NE(told[1].find("已给它们换了新 id"), std::string::npos) << told[1];
  s->write_report().set_listener({});

  // A failure recorded for x.json and then followed by Ok for x.json is cleared. Only the failure
  // for y.json is left to tell the first listener.
  WriteReport report;
  report.record(dir / "x.json", Err(std::string("disk full")));
  report.record(dir / "x.json", Status::Ok());
  report.record(dir / "y.json", Err(std::string("disk full")));
  std::vector<std::string> later;
  report.set_listener([&](const std::string& t) { later.push_back(t); });
  EXPECT_EQ(later, std::vector<std::string>{write_failed_text(dir / "y.json", "disk full")});
}

TEST_F(StoreTest, SaveProfileRules) {
  auto s = open();
  struct Bad {
    const char* host;
    const char* user;
    const char* error;
  };
  // Blank includes the ideographic space U+3000 and a tab. No invalid profile is saved, so nothing
  // is written.
  for (const Bad& b : {Bad{"", "", "主机地址不能为空"}, Bad{" \u3000", "u", "主机地址不能为空"},
                       Bad{"h", "\t", "用户名不能为空"}}) {
    auto r = s->save_profile(make("", b.host, b.user), std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), b.error);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "profiles.json"));

  // Host and user are trimmed, a blank name falls back to the host, and port 0 becomes 22. The
  // group keeps its spaces, and the generated id starts with "p_" and ends with "00".
  Profile p = make("", " h ", " u ");
  p.name = "   ";
  p.port = 0;
  p.keyPath = "";
  p.group = " g ";
  auto r = s->save_profile(p, std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->profile.name, "h");
  EXPECT_EQ(r->profile.user, "u");
  EXPECT_EQ(r->profile.port, 22);
  EXPECT_EQ(r->profile.keyPath, std::string(""));
  EXPECT_EQ(r->profile.group, " g ");
  EXPECT_EQ(r->groupName, " g ");
  EXPECT_EQ(r->profile.id.rfind("p_", 0), 0u);
  EXPECT_EQ(r->profile.id.substr(r->profile.id.size() - 2), "00");
}

// Saving an existing id replaces that profile in place (b stays second); a new id is appended at
// the end.
TEST_F(StoreTest, SaveKeepsPlaceOrAppends) {
  auto s = open();
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(s->save_profile(make(id, id), std::nullopt).ok());
  ASSERT_TRUE(s->save_profile(make("b", "changed"), std::nullopt).ok());
  ASSERT_TRUE(s->save_profile(make("zzz", "new"), std::nullopt).ok());
  auto list = s->list_profiles();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1].profile.host, "changed");
  EXPECT_EQ(list[3].profile.id, "zzz");
}

TEST_F(StoreTest, IdsStayUniqueUnderConcurrentSaves) {
  auto s = open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // 8 threads with 25 saves each give 200 generated ids, which must all differ, both in memory
      // and after reopening.
      for (int i = 0; i < 25; ++i) ASSERT_TRUE(s->save_profile(make("", "h"), std::nullopt).ok());
    });
  for (auto& t : threads) t.join();
  std::set<std::string> ids;
  for (const auto& v : s->list_profiles()) ids.insert(v.profile.id);
  EXPECT_EQ(ids.size(), 200u);
  EXPECT_EQ(open()->list_profiles().size(), 200u);
}

// Operations that take the profiles and vault locks together and one after the
// other, from several threads: nothing deadlocks and the files end up holding
// exactly what memory holds.
TEST_F(StoreTest, MixedOperationsFromSeveralThreadsStayConsistent) {
  auto s = open();
  // A secret that reads back, so that reopening keeps every entry as it is.
  const std::string merged_secret = *protect_secret_hex("merged", {});
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        // i % 5 gives each thread five ids of its own. Only set_credentials also reaches "t0_0",
        // which belongs to thread 0.
        const std::string id = "t" + std::to_string(t) + "_" + std::to_string(i % 5);
        // (t + i) % 5 rotates the operations, so different threads run different operations at the
        // same moment.
        switch ((t + i) % 5) {
          case 0: ASSERT_TRUE(s->save_profile(make(id, "h"), std::string("pw")).ok()); break;
          case 1: (void)s->list_profiles(); break;
          // This may succeed for ids that do not exist; it only counts the ones that do.
          case 2: ASSERT_TRUE(s->set_credentials({id, "t0_0"}, "other").ok()); break;
          case 3: s->delete_profile(id); break;
          case 4:
            s->edit_profiles_and_vault([&](std::vector<Profile>& list, Vault& vault) {
              // Ids stay unique: a file with one id twice would not reopen as it is.
              list.push_back(make(id + "_m" + std::to_string(i), "h"));
              vault[id + "_m" + std::to_string(i)] = merged_secret;
              // Asks for both the profiles file and the vault to be written.
              return Store::Writes{true, true};
            });
            break;
        }
        (void)s->get_credential(id);
      }
    });
  for (auto& t : threads) t.join();
  auto reopened = open();
  EXPECT_EQ(reopened->list_profiles(), s->list_profiles());
  EXPECT_FALSE(s->list_profiles().empty());
}

// A nullopt secret keeps the stored one, and an empty string removes it.
TEST_F(StoreTest, SecretRules) {
  auto s = open();
  ASSERT_TRUE(s->save_profile(make("a", "h"), std::string("one")).ok());
  auto kept = s->save_profile(make("a", "h"), std::nullopt);
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(kept->hasSecret);
  EXPECT_EQ(s->get_credential("a"), "one");
  auto removed = s->save_profile(make("a", "h"), std::string(""));
  ASSERT_TRUE(removed.ok());
  EXPECT_FALSE(removed->hasSecret);
  EXPECT_FALSE(s->get_credential("a").has_value());
}

TEST_F(StoreTest, SetCredentials) {
  auto s = open();
  ASSERT_TRUE(s->save_profile(make("a", "h"), std::nullopt).ok());
  ASSERT_TRUE(s->save_profile(make("b", "h"), std::nullopt).ok());
  // An empty password is refused outright.
  auto empty = s->set_credentials({"a"}, "");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "密码不能为空");

  // When no id is known, nothing is written, so the removed vault stays absent.
  std::filesystem::remove(dir / "vault.dat");
  EXPECT_EQ(*s->set_credentials({"nope", "zzz"}, "pw"), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "vault.dat"));
  // The count is of listed ids that exist, duplicates included: {"a","nope","b"} gives 2, and
  // {"a","a"} gives 2.
  EXPECT_EQ(*s->set_credentials({"a", "nope", "b"}, "pw"), 2u);
  EXPECT_EQ(*s->set_credentials({"a", "a"}, "pw2"), 2u);
  EXPECT_EQ(s->get_credential("a"), "pw2");
  EXPECT_EQ(s->get_credential("b"), "pw");
}

TEST_F(StoreTest, GetCredentialGivesNothingForUnreadableEntries) {
  auto s = open();
  ASSERT_TRUE(s->save_profile(make("good", "h"), std::string("秘密")).ok());
  // The raw hex entry, read straight from the file, is the base for the variants below.
  const std::string hex = read_string_map(dir / "vault.dat")->at("good");
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string flipped = hex;
  flipped[flipped.size() - 1] = flipped.back() == '0' ? '1' : '0';

  // Upper-case hex still decodes. An odd length, a non-hex character and a changed last digit give
  // nothing, as an absent id does.
  std::map<std::string, std::string> vault = {
      {"upper", upper}, {"odd", hex.substr(1)}, {"badchar", "0g" + hex.substr(2)}, {"flipped", flipped}};
  spit(dir / "vault.dat", string_map_text(vault));
  auto r = open();
  EXPECT_EQ(r->get_credential("upper"), "秘密");
  EXPECT_FALSE(r->get_credential("odd").has_value());
  EXPECT_FALSE(r->get_credential("badchar").has_value());
  EXPECT_FALSE(r->get_credential("flipped").has_value());
  EXPECT_FALSE(r->get_credential("absent").has_value());
}

TEST_F(StoreTest, DeleteRemovesProfileAndSecretAndAlwaysRewrites) {
  auto s = open();
  ASSERT_TRUE(s->save_profile(make("a", "h"), std::string("pw")).ok());
  ASSERT_TRUE(s->save_profile(make("b", "h"), std::nullopt).ok());
  s->delete_profile("a");
  auto list = s->list_profiles();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].profile.id, "b");
  // Deleting a profile also deletes its secret, which leaves the vault an empty map.
  EXPECT_EQ(slurp(dir / "vault.dat"), "{}");

  // With both files removed, deleting an unknown id still writes both of them.
  std::filesystem::remove(dir / "profiles.json");
  std::filesystem::remove(dir / "vault.dat");
  s->delete_profile("missing");
  EXPECT_TRUE(std::filesystem::exists(dir / "profiles.json"));
  EXPECT_TRUE(std::filesystem::exists(dir / "vault.dat"));
}

TEST_F(StoreTest, SettingsPatchAndHotkey) {
  auto s = open();
  Settings before = s->get_settings();
  // An empty patch changes nothing but still writes settings.json.
  EXPECT_EQ(s->patch_settings(SettingsPatch{}), before);
  EXPECT_TRUE(std::filesystem::exists(dir / "settings.json"));

  SettingsPatch p;
  p.hotkey = "  Ctrl+K  ";
  p.updateUrl = " \u3000 ";
  Settings after = s->patch_settings(p);
  EXPECT_EQ(after.hotkey, "  Ctrl+K  ");
  EXPECT_EQ(after.updateUrl, "");
  SettingsPatch url;
  url.updateUrl = "  https://u/x.json\t";
  EXPECT_EQ(s->patch_settings(url).updateUrl, "https://u/x.json");
  EXPECT_EQ(s->set_hotkey("Alt+1").hotkey, "Alt+1");
  EXPECT_EQ(open()->get_settings().hotkey, "Alt+1");
}

// Trusting the same key again overwrites it, and lookups are case-sensitive. Forgetting an unknown
// key leaves the file's content as it was.
TEST_F(StoreTest, KnownHosts) {
  auto s = open();
  s->trust_host_key("Host:22", "A");
  s->trust_host_key("Host:22", "B");
  EXPECT_EQ(s->lookup_host_key("Host:22"), "B");
  EXPECT_FALSE(s->lookup_host_key("host:22").has_value());
  s->forget_host_key("nope:1");
  EXPECT_EQ(slurp(dir / "known_hosts.json"), "{\n  \"Host:22\": \"B\"\n}");
  s->forget_host_key("Host:22");
  EXPECT_FALSE(s->lookup_host_key("Host:22").has_value());
}

TEST_F(StoreTest, EditProfilesAndVaultWritesWhatItIsAsked) {
  auto s = open();
  // Writes{true, false} writes only the profiles file. The vault entry stays in memory, so the
  // profile reports a secret while vault.dat is still absent.
  s->edit_profiles_and_vault([](std::vector<Profile>& list, Vault& vault) {
    list.push_back(make("m", "h"));
    vault["m"] = "00";
    return Store::Writes{true, false};
  });
  EXPECT_TRUE(std::filesystem::exists(dir / "profiles.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "vault.dat"));
  EXPECT_TRUE(s->list_profiles()[0].hasSecret);
}

TEST_F(StoreTest, ProtectionFailureKeepsTheProfileAndLeavesTheVault) {
  auto s = open();
  ASSERT_TRUE(s->save_profile(make("a", "h"), std::string("first")).ok());
  const std::string vault_before = slurp(dir / "vault.dat");
  // A damaged key file makes protection fail; it is never replaced.
  const auto key = root / "config" / "Pelko" / "vault.key";
  // A 5-byte key file where 32 bytes are required makes every protect fail. The file is left as it
  // is.
  spit(key, "short");

  const std::string failed = "加密密码失败：密钥文件 " + key.string() + " 无法使用：长度为 5 字节，应为 32 字节。";
  // The profile is still saved and written, but the vault bytes stay as they were, and the error
  // begins with the key-file text.
  auto saved = s->save_profile(make("b", "h2"), std::string("pw"));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().rfind(failed, 0), 0u) << saved.error();
  EXPECT_EQ(s->list_profiles().size(), 2u);
  EXPECT_NE(slurp(dir / "profiles.json").find("h2"), std::string::npos);
  EXPECT_EQ(slurp(dir / "vault.dat"), vault_before);

  auto set = s->set_credentials({"a", "b"}, "pw");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().rfind(failed, 0), 0u) << set.error();
  EXPECT_EQ(slurp(dir / "vault.dat"), vault_before);
  // The old entry was made with the key that "short" replaced, so it no longer decrypts.
  EXPECT_FALSE(s->get_credential("a").has_value());  // the key it was made with is gone
}

// A FIFO put in the key file's place: reading a secret neither hangs nor quietly gives
// nothing, and setting one fails; both name the key file.
TEST_F(StoreTest, DamagedKeyFileIsNamedByTheSecretOperations) {
  auto s = open();
  ASSERT_TRUE(s->save_profile(make("a", "h"), std::string("pw")).ok());
  const auto key = root / "config" / "Pelko" / "vault.key";
  std::filesystem::remove(key);
  // A named pipe in the key's place must be detected and named, not opened and waited on.
  ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
  const std::string problem = "密钥文件 " + key.string() + " 无法使用：它不是普通文件，而是命名管道。";
  auto got = s->read_credential("a");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind(std::string(kUnprotectFailedHead) + "：" + problem, 0), 0u) << got.error();
  // An unknown id gives an empty result, not the key-file error.
  auto none = s->read_credential("nobody");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  auto set = s->set_credentials({"a"}, "new");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().rfind("加密密码失败：" + problem, 0), 0u) << set.error();
  EXPECT_TRUE(s->list_profiles()[0].hasSecret) << "the old secret stays";
}

// Which key may protect a new secret, given the stored entries: a key is made only when
// none of them was made by an earlier one, and a key that opens none of them is not used;
// an entry about to be replaced counts like the others, as its old key may come back.
TEST_F(StoreTest, ANewSecretNeverCostsTheStoredOnes) {
  namespace fs = std::filesystem;
  // The first protect_secret_hex below creates the key, so old_key holds that key's bytes.
  const fs::path key = root / "config" / "Pelko" / "vault.key";
  const std::string old_entry = *protect_secret_hex("old", {});
  const std::string old_key = slurp(key);
  std::string later = old_entry;
  // later changes only the entry's first two hex digits, to "05", which the case list calls a
  // later format.
  later.replace(0, 2, "05");
  const auto owner = fs::perms::owner_read | fs::perms::owner_write;
  enum class KeyFile { Old, None, Other };
  struct Case {
    const char* what;
    KeyFile key;
    Vault vault;
    const char* refused;  // part of the failure text, or nullptr: protected
  };
  // A key is made only when no entry was made by an earlier key; malformed entries do not count. A
  // key that opens none of the entries is refused. Under the old key, an entry starting "00" is
  // accepted alongside the original.
  const std::vector<Case> cases = {
      {"no key, empty vault", KeyFile::None, {}, nullptr},
      {"no key, only malformed entries", KeyFile::None, {{"a", "zz"}, {"b", "01ab"}}, nullptr},
      {"no key, an entry of the old key", KeyFile::None, {{"a", old_entry}}, "不存在"},
      {"no key, an entry of a later format", KeyFile::None, {{"a", later}}, "不存在"},
      {"another key that opens none", KeyFile::Other, {{"a", old_entry}}, "解不开"},
      {"another key that opens none, and a malformed entry", KeyFile::Other, {{"a", old_entry}, {"b", "01ab"}},
       "解不开"},
      {"the old key", KeyFile::Old, {{"a", old_entry}, {"b", "00" + old_entry.substr(2)}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all also clears a key left over by the previous case.
    fs::remove_all(key);
    if (c.key != KeyFile::None) {
      // Other is 32 'k' bytes: the right length, but unable to open the old entry.
      spit(key, c.key == KeyFile::Old ? old_key : std::string(32, 'k'));
      fs::permissions(key, owner);
    }
    const std::string key_before = c.key == KeyFile::None ? "" : slurp(key);
    auto hex = protect_secret_hex("new", c.vault, dir / "vault.dat");
    if (c.refused) {
      ASSERT_FALSE(hex.ok());
      EXPECT_EQ(hex.error().rfind("加密密码失败：", 0), 0u) << hex.error();
      EXPECT_NE(hex.error().find(key.string()), std::string::npos) << hex.error();
      EXPECT_NE(hex.error().find(c.refused), std::string::npos) << hex.error();
      // A refusal neither creates a key nor changes an existing one.
      EXPECT_EQ(fs::exists(key), c.key != KeyFile::None) << "no key is made";
      if (c.key != KeyFile::None) {
        EXPECT_EQ(slurp(key), key_before);
      }
    } else {
      ASSERT_TRUE(hex.ok()) << hex.error();
      // The new entry must decode and decrypt back to "new".
      EXPECT_EQ(*dpapi_unprotect(*hex_decode(*hex)), "new");
      if (c.key != KeyFile::None) {
        EXPECT_EQ(slurp(key), key_before);
      }
    }
  }
}

TEST_F(StoreTest, FolderThatCannotBeCreatedStillWorksInMemory) {
  // A plain file at root/plainfile makes root/plainfile/data impossible to create. The store still
  // works in memory, and each operation reports success.
  spit(root / "plainfile", "x");
  auto s = open_store_at(root / "plainfile" / "data");
  auto saved = s->save_profile(make("a", "h"), std::nullopt);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(s->list_profiles().size(), 1u);
  EXPECT_TRUE(s->history().history_record("s", "ls"));
  EXPECT_EQ(s->set_hotkey("Alt+2").hotkey, "Alt+2");
}

}  // namespace
}  // namespace pelko
