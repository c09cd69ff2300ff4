#include <gtest/gtest.h>

#include "../store/test_dirs.h"
#include "platform/protect.h"

namespace pelko {
namespace {

using testing::mode_of;
using testing::ScopedEnv;
using testing::TempDir;

class ProtectTest : public ::testing::Test {
 protected:
  TempDir t;
  ScopedEnv config{"XDG_CONFIG_HOME", (t / "config").string()};
  ScopedEnv home{"HOME", (t / "home").string()};
  ScopedEnv appdata{"APPDATA", (t / "appdata").string()};
};

TEST_F(ProtectTest, KeyLivesInTheConfigFolderAndIsPrivate) {
  EXPECT_EQ(vault_key_path(), t / "config" / "Pelko" / "vault.key");
  {
    ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(vault_key_path(), t / "home" / ".config" / "Pelko" / "vault.key");
  }
  ASSERT_TRUE(dpapi_protect("x").ok());
  EXPECT_EQ(std::filesystem::file_size(vault_key_path()), 32u);
  EXPECT_EQ(mode_of(vault_key_path()), 0600u);
  EXPECT_EQ(mode_of(vault_key_path().parent_path()), 0700u);
  EXPECT_FALSE(std::filesystem::exists(t / "appdata"));
}

TEST_F(ProtectTest, RoundTripAndBlobLayout) {
  for (std::string secret : {std::string("pässwörd 密码 🔑"), std::string(""), std::string(1000, 'x'),
                             std::string("\0\n\xff", 3)}) {
    auto blob = dpapi_protect(secret);
    ASSERT_TRUE(blob.ok());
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
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*dpapi_unprotect(*a), "same");
  EXPECT_EQ(*dpapi_unprotect(*b), "same");
}

TEST_F(ProtectTest, AnyChangedByteFails) {
  auto blob = dpapi_protect("secret");
  ASSERT_TRUE(blob.ok());
  for (size_t i = 0; i < blob->size(); ++i) {
    std::string bad = *blob;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    auto r = dpapi_unprotect(bad);
    ASSERT_FALSE(r.ok()) << "byte " << i;
    EXPECT_EQ(r.error(), "DPAPI 解密失败（可能换了 Windows 账户或密文已损坏）");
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

TEST_F(ProtectTest, DamagedKeyFileIsNeverReplaced) {
  std::filesystem::create_directories(vault_key_path().parent_path());
  testing::spit(vault_key_path(), "short");
  auto r = dpapi_protect("x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "DPAPI 加密失败");
  EXPECT_EQ(testing::slurp(vault_key_path()), "short");
}

TEST_F(ProtectTest, NoKnownHomeFailsCleanly) {
  ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  auto r = dpapi_protect_with({}, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "DPAPI 加密失败");
}

}  // namespace
}  // namespace pelko
