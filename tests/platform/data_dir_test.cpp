/*
 * Checks the platform folder helpers against a temporary tree, with the environment set per case.
 * It covers where the data folder is looked for, the per-user private temp folder and its 0700
 * mode, the one-time copy of an old data folder into the new one, and the error text of
 * copy_dir_all. ScopedEnv sets or clears a variable for its scope, so each case sees only its own
 * values.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "../store/test_dirs.h"
#include "platform/data_dir.h"

namespace pelko {
namespace {

using testing::mode_of;
using testing::ScopedEnv;
using testing::slurp;
using testing::spit;
using testing::TempDir;

TEST(DataDir, BaseFolderFromTheEnvironment) {
  TempDir t;
  const std::string a = (t / "appdata").string(), x = (t / "xdg").string(), h = (t / "home").string();
  struct Case {
    std::optional<std::string> appdata, xdg, home;
    std::filesystem::path expected;
  };
  // Lookup order: a non-empty APPDATA wins. An empty or unset one falls to XDG_DATA_HOME, which is
  // used only when it is absolute; otherwise HOME/.local/share is used. Each result ends in Pelko.
  const Case cases[] = {
      {a, x, h, t / "appdata" / "Pelko"},
      {std::string(""), x, h, t / "xdg" / "Pelko"},
      {std::nullopt, x, h, t / "xdg" / "Pelko"},
      {std::nullopt, std::string("relative/dir"), h, t / "home/.local/share/Pelko"},
      {std::nullopt, std::string(""), h, t / "home/.local/share/Pelko"},
      {std::nullopt, std::nullopt, h, t / "home/.local/share/Pelko"},
  };
  for (const auto& c : cases) {
    ScopedEnv e1("APPDATA", c.appdata), e2("XDG_DATA_HOME", c.xdg), e3("HOME", c.home);
    EXPECT_EQ(data_dir(), c.expected);
  }
  // Nothing is created by resolving the folder.
  EXPECT_FALSE(std::filesystem::exists(t / "appdata"));
  EXPECT_FALSE(std::filesystem::exists(t / "home"));
}

TEST(DataDir, PrivateTempFolderIsOursAndClosed) {
  TempDir t;
  ScopedEnv tmp("TMPDIR", t.path().string());
  // The name joins the prefix and the numeric user id; for uid 1000 it is pelko-1000.
  const auto expected = t / ("pelko-" + std::to_string(::getuid()));
  EXPECT_EQ(private_temp_dir(), expected);
  EXPECT_EQ(mode_of(expected), 0700u);

  ::chmod(expected.c_str(), 0777);
  EXPECT_EQ(private_temp_dir(), expected);
  EXPECT_EQ(mode_of(expected), 0700u);
}

TEST(DataDir, PrivateTempFolderRefusesOneWeDoNotOwn) {
  TempDir t;
  ScopedEnv tmp("TMPDIR", t.path().string());
  const auto name = t / ("pelko-" + std::to_string(::getuid()));
  std::filesystem::create_directory(t / "elsewhere");
  // A link at the expected name is not used; the helper picks another folder beside it, still
  // private.
  std::filesystem::create_directory_symlink(t / "elsewhere", name);
  auto got = private_temp_dir();
  EXPECT_NE(got, name);
  EXPECT_EQ(got.parent_path(), t.path());
  EXPECT_EQ(mode_of(got), 0700u);

  // Changing a folder's owner needs root, so the case of a real folder owned by another user runs
  // only then.
  if (::getuid() == 0) {  // a folder of another user under the same name
    std::filesystem::remove(name);
    std::filesystem::create_directory(name);
    ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
    EXPECT_NE(private_temp_dir(), name);
  }
}

// Points APPDATA at a fresh temporary base, so the new folder, the old one and the migration
// marker all sit side by side under it.
class MigrationTest : public ::testing::Test {
 protected:
  TempDir base;
  ScopedEnv appdata{"APPDATA", base.path().string()};
  std::filesystem::path dir = base / "Pelko";
  std::filesystem::path old = base / "Vornet";
  std::filesystem::path marker = base / "Pelko.migrating";

  // Builds an old folder with a profiles file, a vault file and a nested file, so the copy can be
  // checked as whole and deep.
  void make_old() {
    std::filesystem::create_directories(old / "sub" / "deeper");
    spit(old / "profiles.json", "{\"profiles\":[]}");
    spit(old / "vault.dat", "{}");
    spit(old / "sub" / "deeper" / "f.txt", "deep");
  }
};

TEST_F(MigrationTest, NothingToMigrate) {
  EXPECT_EQ(data_dir(), dir);
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// A new folder that already has profiles.json is kept as it is, and nothing from the old folder is
// copied into it.
TEST_F(MigrationTest, ExistingProfilesWin) {
  make_old();
  std::filesystem::create_directories(dir);
  spit(dir / "profiles.json", "mine");
  EXPECT_EQ(data_dir(), dir);
  EXPECT_EQ(slurp(dir / "profiles.json"), "mine");
  EXPECT_FALSE(std::filesystem::exists(dir / "vault.dat"));
}

TEST_F(MigrationTest, CopiesTheOldFolderWholeAndLeavesItAlone) {
  make_old();
  // Leftovers under the marker from an earlier run must not reach the result; the copy starts
  // fresh and the marker is gone afterwards.
  std::filesystem::create_directories(marker / "stale");
  spit(marker / "stale" / "left.txt", "from an interrupted run");
  EXPECT_EQ(data_dir(), dir);
  EXPECT_EQ(slurp(dir / "profiles.json"), "{\"profiles\":[]}");
  EXPECT_EQ(slurp(dir / "sub" / "deeper" / "f.txt"), "deep");
  EXPECT_FALSE(std::filesystem::exists(dir / "stale"));
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The old folder stays intact, and in the copy, folders get 0700 and files 0600.
  EXPECT_EQ(slurp(old / "sub" / "deeper" / "f.txt"), "deep");
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "sub"), 0700u);
  EXPECT_EQ(mode_of(dir / "vault.dat"), 0600u);
}

TEST_F(MigrationTest, EmptyTargetIsReplaced) {
  make_old();
  std::filesystem::create_directories(dir);
  EXPECT_EQ(data_dir(), dir);
  EXPECT_TRUE(std::filesystem::exists(dir / "profiles.json"));
}

// A new folder holding other files but no profiles is neither overwritten nor filled, and the old
// folder is returned for this run.
TEST_F(MigrationTest, NonEmptyTargetWithoutProfilesUsesTheOldFolder) {
  make_old();
  std::filesystem::create_directories(dir);
  spit(dir / "settings.json", "{}");
  EXPECT_EQ(data_dir(), old);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(slurp(dir / "settings.json"), "{}");
  EXPECT_FALSE(std::filesystem::exists(dir / "profiles.json"));
}

TEST_F(MigrationTest, LinksAreCopiedAsTheirContent) {
  make_old();
  TempDir outside;
  spit(outside / "target.txt", "linked content");
  std::filesystem::create_symlink(outside / "target.txt", old / "link.txt");
  EXPECT_EQ(data_dir(), dir);
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link.txt"));
  EXPECT_EQ(slurp(dir / "link.txt"), "linked content");
}

// Following a folder link would pull in files from outside the old tree. So the copy fails, the
// old folder serves, and no new folder or marker is left.
TEST_F(MigrationTest, LinkToAFolderIsNotDescendedAndFailsTheCopy) {
  make_old();
  TempDir outside;
  spit(outside / "secret.txt", "x");
  std::filesystem::create_directory_symlink(outside.path(), old / "dirlink");
  EXPECT_EQ(data_dir(), old);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// A FIFO in the old folder must not block start-up: the copy fails and the old
// folder serves for the run.
TEST_F(MigrationTest, SpecialFileFailsTheCopyWithoutBlocking) {
  make_old();
  ASSERT_EQ(::mkfifo((old / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(data_dir(), old);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(CopyDirAll, ReportsAMissingSource) {
  TempDir t;
  Status s = copy_dir_all(t / "missing", t / "to");
  ASSERT_FALSE(s.ok());
  // The error carries the system error number; 2 is ENOENT, for the missing source.
  EXPECT_NE(s.error().find("os error 2"), std::string::npos);
}

}  // namespace
}  // namespace pelko
