/*
 * Checks the vault key file and the secret blobs made with it, with XDG_CONFIG_HOME, HOME and
 * APPDATA all pointed into a temporary folder. dpapi_protect and dpapi_unprotect use the key at
 * vault_key_path(), while the _with forms take a key path. dpapi_open_with returns an outcome that
 * tells key problems apart from blob problems. Tests cover key placement and modes, blob size and
 * round trip, tamper detection, damaged key files that must be reported and left in place, the
 * outcome table, the ExistingOnly mode and the user-facing texts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "../store/test_dirs.h"
#include "platform/protect.h"

namespace pelko {
namespace {

using testing::mode_of;
using testing::ScopedEnv;
using testing::TempDir;

// Every test gets its own key location, so a key made by one test never serves another.
class ProtectTest : public ::testing::Test {
 protected:
  TempDir t;
  ScopedEnv config{"XDG_CONFIG_HOME", (t / "config").string()};
  ScopedEnv home{"HOME", (t / "home").string()};
  ScopedEnv appdata{"APPDATA", (t / "appdata").string()};
};

TEST_F(ProtectTest, KeyLivesInTheConfigFolderAndIsPrivate) {
  // XDG_CONFIG_HOME comes first and HOME/.config is the fallback; APPDATA is never used, as the
  // last check of this test shows.
  EXPECT_EQ(vault_key_path(), t / "config" / "Pelko" / "vault.key");
  {
    ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(vault_key_path(), t / "home" / ".config" / "Pelko" / "vault.key");
  }
  // The first protect makes the key: 32 bytes, mode 0600, in a folder with mode 0700.
  ASSERT_TRUE(dpapi_protect("x").ok());
  EXPECT_EQ(std::filesystem::file_size(vault_key_path()), 32u);
  EXPECT_EQ(mode_of(vault_key_path()), 0600u);
  EXPECT_EQ(mode_of(vault_key_path().parent_path()), 0700u);
  EXPECT_FALSE(std::filesystem::exists(t / "appdata"));
}

TEST_F(ProtectTest, RoundTripAndBlobLayout) {
  // Unicode, empty, long and binary secrets, including NUL and 0xFF bytes, must all round-trip.
  for (std::string secret : {std::string("pässwörd 密码 🔑"), std::string(""), std::string(1000, 'x'),
                             std::string("\0\n\xff", 3)}) {
    auto blob = dpapi_protect(secret);
    ASSERT_TRUE(blob.ok());
    // The blob is the secret length plus 29 bytes and starts with format byte 1, so a 1000-byte
    // secret gives 1029 bytes and an empty one gives 29.
    EXPECT_EQ(blob->size(), 1 + 12 + secret.size() + 16);
    EXPECT_EQ(static_cast<unsigned char>((*blob)[0]), 1);
    auto back = dpapi_unprotect(*blob);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, secret);
  }
}

TEST_F(ProtectTest, SameSecretGivesDifferentBlobs) {
  auto a = dpapi_protect("same"), b = dpapi_protect("same");
  ASSERT_TRUE(a.ok() && b.ok());
  // Two blobs of the same secret differ, yet each one opens.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*dpapi_unprotect(*a), "same");
  EXPECT_EQ(*dpapi_unprotect(*b), "same");
}

TEST_F(ProtectTest, AnyChangedByteFails) {
  auto blob = dpapi_protect("secret");
  ASSERT_TRUE(blob.ok());
  // Flipping the low bit of any single byte, the format byte included, must fail with the same
  // fixed text, so the error never says which part changed.
  for (size_t i = 0; i < blob->size(); ++i) {
    std::string bad = *blob;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    auto r = dpapi_unprotect(bad);
    ASSERT_FALSE(r.ok()) << "byte " << i;
    EXPECT_EQ(r.error(), std::string(kUnprotectFailed));
  }
  EXPECT_FALSE(dpapi_unprotect(blob->substr(0, blob->size() - 1)).ok());
  EXPECT_FALSE(dpapi_unprotect("").ok());
}

TEST_F(ProtectTest, AnotherUsersKeyCannotRead) {
  auto blob = dpapi_protect("secret");
  ASSERT_TRUE(blob.ok());
  auto other_key = t / "other" / "vault.key";
  ASSERT_TRUE(dpapi_protect_with(other_key, "x").ok());  // makes a different key
  EXPECT_FALSE(dpapi_unprotect_with(other_key, *blob).ok());
  // Without any key, nothing can be read and no key is made by reading.
  auto none = t / "none" / "vault.key";
  EXPECT_FALSE(dpapi_unprotect_with(none, *blob).ok());
  EXPECT_FALSE(std::filesystem::exists(none));
}

// A key file that cannot serve is named with its cause and the way out, never replaced,
// and never waited on (a FIFO in its place does not hang the caller).
TEST_F(ProtectTest, DamagedKeyFileIsNamedAndNeverReplaced) {
  namespace fs = std::filesystem;
  auto blob = dpapi_protect("secret");
  ASSERT_TRUE(blob.ok());
  const fs::path key = vault_key_path();
  const std::string good = testing::slurp(key);
  const std::string redo =
      "若能找回原来的密钥文件，请把它放回原处；若已经找不回，请退出程序，把这个文件和数据文件夹里的 vault.dat（若有）都移走后"
      "再启动，保存密码时程序会生成新的密钥，已保存的密码需要重新输入";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string cause;
    std::string recovery;
  };
  // The closure copies text and mode because it is stored in the table and run after file()
  // returns; key is captured by reference, since it lives for the whole test.
  auto file = [&](std::string text, fs::perms mode) {
    return [&key, text, mode] {
      testing::spit(key, text);
      fs::permissions(key, mode);
    };
  };
  const auto owner = fs::perms::owner_read | fs::perms::owner_write;
  // Wrong sizes and wrong file types share the same recovery text, while a key that others can
  // read gets a chmod 600 instruction naming the path.
  const Case cases[] = {
      {"empty", file("", owner), "长度为 0 字节，应为 32 字节", redo},
      {"short", file("short", owner), "长度为 5 字节，应为 32 字节", redo},
      {"long", file(std::string(33, 'k'), owner), "长度为 33 字节，应为 32 字节", redo},
      {"readable by others", file(good, owner | fs::perms::group_read | fs::perms::others_read),
       "权限为 0644，其他用户可以访问它", "请执行 chmod 600 \"" + key.string() + "\" 后重试"},
      {"folder", [&] { fs::create_directory(key); }, "它不是普通文件，而是文件夹", redo},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0); }, "它不是普通文件，而是命名管道", redo},
      {"link to the right key", [&] {
         testing::spit(t / "elsewhere.key", good);
         fs::permissions(t / "elsewhere.key", owner);
         fs::create_symlink(t / "elsewhere.key", key);
       }, "它是一个符号链接", redo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(key);
    c.make();
    // Expected problem text: the key path, then the cause, then the recovery. Protect puts its own
    // head before it, and unprotect puts kUnprotectFailedHead and a full-width colon.
    const std::string problem = "密钥文件 " + key.string() + " 无法使用：" + c.cause + "。" + c.recovery;
    // symlink_status does not follow a link, so the link case is seen as a link and not as the
    // good key it points to.
    const auto kind = fs::symlink_status(key).type();
    // The content of a regular file is saved so the checks below can prove that neither call
    // rewrote it.
    const std::string content = kind == fs::file_type::regular ? testing::slurp(key) : "";
    auto p = dpapi_protect("x");
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error(), "加密密码失败：" + problem);
    auto u = dpapi_unprotect(*blob);
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error(), std::string(kUnprotectFailedHead) + "：" + problem);
    // The type check also proves that no new key file took the damaged one's place.
    ASSERT_EQ(fs::symlink_status(key).type(), kind) << "the damaged key file was replaced";
    if (kind == fs::file_type::regular) {
      EXPECT_EQ(testing::slurp(key), content);
    }
  }
  // Put right, the old secrets open again: nothing was replaced along the way.
  fs::remove_all(key);
  testing::spit(key, good);
  fs::permissions(key, owner);
  auto back = dpapi_unprotect(*blob);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, "secret");
}

// What opening a blob finds, for each state of the key file: a key that is missing or
// cannot serve says nothing of the blob; a blob the key does not open, a malformed one and
// one of a later format are each told apart. Reading never makes or changes a key file.
TEST_F(ProtectTest, OpeningTellsTheKeyAndTheBlobApart) {
  namespace fs = std::filesystem;
  using O = OpenOutcome;
  // The key sits in its own folder, apart from the fixture's default path.
  const fs::path key = t / "keys" / "vault.key";
  auto made = dpapi_protect_with(key, "秘密");
  ASSERT_TRUE(made.ok()) << made.error();
  const std::string blob = *made;
  const std::string good_key = testing::slurp(key);
  std::string flipped = blob;
  // The blob is 35 bytes (6 bytes of UTF-8 text plus 29), so byte 20 is inside it: size and format
  // byte stay the same, but the content no longer matches.
  flipped[20] = static_cast<char>(flipped[20] ^ 0x40);
  std::string later = blob;
  // Format byte 2 marks a later format than this code writes.
  later[0] = 2;

  struct Blob {
    const char* what;
    std::string bytes;
  };
  // Cut to 28 bytes is one below the 29-byte minimum. The list also covers format byte 0, an empty
  // blob, and a two-byte blob whose format byte is 7.
  const std::vector<Blob> blobs = {
      {"good", blob},
      {"a changed byte", flipped},
      {"cut short", blob.substr(0, 28)},
      {"version 0", std::string(1, '\0') + blob.substr(1)},
      {"empty", ""},
      {"later format", later},
      {"later format, short", std::string("\x07\x01", 2)},
  };
  const auto owner = fs::perms::owner_read | fs::perms::owner_write;
  struct KeyState {
    const char* what;
    std::function<void()> make;
    // The outcome for each blob above, in order.
    std::vector<O> outcomes;
    std::string problem;  // the key file's problem told with KeyMissing / KeyUnusable
  };
  // In every row the last five blobs give the same outcomes, so Malformed and LaterFormat do not
  // depend on the key. Key states change only the outcome of the two well-formed blobs.
  const std::vector<KeyState> states = {
      {"the key that made it", [&] { testing::spit(key, good_key); fs::permissions(key, owner); },
       {O::Opened, O::NotOpened, O::Malformed, O::Malformed, O::Malformed, O::LaterFormat, O::LaterFormat}, ""},
      {"another key", [&] { testing::spit(key, std::string(32, 'k')); fs::permissions(key, owner); },
       {O::NotOpened, O::NotOpened, O::Malformed, O::Malformed, O::Malformed, O::LaterFormat, O::LaterFormat}, ""},
      {"no key file", [] {},
       {O::KeyMissing, O::KeyMissing, O::Malformed, O::Malformed, O::Malformed, O::LaterFormat, O::LaterFormat},
       "保护已存密码的密钥文件 " + key.string() + " 不存在"},
      {"a key file of the wrong size", [&] { testing::spit(key, "short"); fs::permissions(key, owner); },
       {O::KeyUnusable, O::KeyUnusable, O::Malformed, O::Malformed, O::Malformed, O::LaterFormat, O::LaterFormat},
       "密钥文件 " + key.string() + " 无法使用：长度为 5 字节，应为 32 字节。"},
  };
  for (const auto& state : states) {
    fs::remove_all(key);
    state.make();
    // The key's presence and content are recorded before the reads, so the end of the loop can
    // prove that opening never made, removed or changed it.
    const bool had_key = fs::exists(key);
    const std::string key_before = had_key ? testing::slurp(key) : "";
    for (size_t i = 0; i < blobs.size(); ++i) {
      SCOPED_TRACE(std::string(state.what) + " / " + blobs[i].what);
      const Unprotected u = dpapi_open_with(key, blobs[i].bytes);
      EXPECT_EQ(u.outcome, state.outcomes[i]);
      auto r = dpapi_unprotect_with(key, blobs[i].bytes);
      // The Result form must agree with the outcome. Not opened and malformed share one fixed
      // text, a missing key adds how to restore it, a damaged key repeats the key problem, and a
      // later format gets its own text.
      switch (u.outcome) {
        case O::Opened:
          EXPECT_EQ(u.plain, "秘密");
          ASSERT_TRUE(r.ok());
          EXPECT_EQ(*r, "秘密");
          break;
        case O::NotOpened:
        case O::Malformed:
          ASSERT_FALSE(r.ok());
          EXPECT_EQ(r.error(), std::string(kUnprotectFailed));
          break;
        case O::KeyMissing:
          EXPECT_EQ(u.key_problem.rfind(state.problem, 0), 0u) << u.key_problem;
          ASSERT_FALSE(r.ok());
          EXPECT_EQ(r.error().rfind(std::string(kUnprotectFailedHead) + "：" + state.problem, 0), 0u) << r.error();
          EXPECT_NE(r.error().find("放回原处"), std::string::npos) << r.error();
          break;
        case O::KeyUnusable:
          EXPECT_EQ(u.key_problem.rfind(state.problem, 0), 0u) << u.key_problem;
          ASSERT_FALSE(r.ok());
          EXPECT_EQ(r.error(), std::string(kUnprotectFailedHead) + "：" + u.key_problem);
          break;
        case O::LaterFormat:
          ASSERT_FALSE(r.ok());
          EXPECT_NE(r.error(), std::string(kUnprotectFailed));
          EXPECT_NE(r.error().find("较新版本"), std::string::npos) << r.error();
          break;
      }
      // Plain text is handed back only when the blob opened.
      if (u.outcome != O::Opened) {
        EXPECT_TRUE(u.plain.empty());
      }
    }
    EXPECT_EQ(fs::exists(key), had_key) << state.what;
    if (had_key) {
      EXPECT_EQ(testing::slurp(key), key_before) << state.what;
    }
  }
}

// Protection told to use only an existing key fails on a missing one, naming it, and
// makes none; with the key there it protects as usual.
TEST_F(ProtectTest, ExistingOnlyNeverMakesAKey) {
  const auto key = t / "keys" / "vault.key";
  // ExistingOnly fails on a missing key instead of making one, and does not even create the parent
  // folder.
  auto r = dpapi_protect_with(key, "x", KeyUse::ExistingOnly);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("加密密码失败：保护已存密码的密钥文件 " + key.string() + " 不存在", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("vault.dat"), std::string::npos) << r.error();
  EXPECT_FALSE(std::filesystem::exists(key));
  EXPECT_FALSE(std::filesystem::exists(key.parent_path()));

  // Once the key exists, ExistingOnly protects as usual and the result opens with the same key.
  ASSERT_TRUE(dpapi_protect_with(key, "x").ok());  // made here
  auto again = dpapi_protect_with(key, "y", KeyUse::ExistingOnly);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*dpapi_unprotect_with(key, *again), "y");
}

TEST_F(ProtectTest, NoKnownHomeFailsCleanly) {
  ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  // An empty key path with XDG_CONFIG_HOME cleared fails with one fixed text and no path in it.
  auto r = dpapi_protect_with({}, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "加密密码失败：找不到用户主目录，无法确定密钥文件的位置");
}

// The two texts a user may meet when the key itself works or is gone: both say which file
// protects the secrets on this system and what to do, and speak of no other platform.
TEST(ProtectTexts, NameTheKeyFileAndTheWayOut) {
  for (std::string_view text : {kProtectFailed, kUnprotectFailed}) {
    SCOPED_TRACE(std::string(text));
    EXPECT_NE(text.find("Pelko/vault.key"), std::string_view::npos);
    EXPECT_NE(text.find("XDG_CONFIG_HOME"), std::string_view::npos);
    EXPECT_EQ(text.find("DPAPI"), std::string_view::npos);
    EXPECT_EQ(text.find("Windows"), std::string_view::npos);
  }
  // Each full text begins with its head, the same head the damaged-key and outcome tests put
  // before a specific problem.
  EXPECT_EQ(kProtectFailed.rfind(kProtectFailedHead, 0), 0u);
  EXPECT_EQ(kUnprotectFailed.rfind(kUnprotectFailedHead, 0), 0u);
  EXPECT_NE(kProtectFailed.find("请重试"), std::string_view::npos);
  EXPECT_NE(kUnprotectFailed.find("请重新输入密码"), std::string_view::npos);
}

}  // namespace
}  // namespace pelko
