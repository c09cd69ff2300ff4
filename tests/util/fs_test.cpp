/*
 * Checks the file helpers. tmp_sibling names a temporary file by swapping the target's extension
 * for .tmp, and write_file_atomic writes through that file. A failed or cut-short write leaves the
 * old content and no temporary file behind, while a successful one leaves mode 0600. read_file
 * returns bytes exactly, and create_dirs makes every missing level with the given mode.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "../store/test_dirs.h"
#include "util/fs.h"

namespace pelko {
namespace {

using testing::TempDir;

TEST(Fs, TmpSiblingReplacesTheExtension) {
  EXPECT_EQ(tmp_sibling("/d/profiles.json"), std::filesystem::path("/d/profiles.tmp"));
  EXPECT_EQ(tmp_sibling("/d/history.ndjson"), std::filesystem::path("/d/history.tmp"));
  EXPECT_EQ(tmp_sibling("/d/vault.dat"), std::filesystem::path("/d/vault.tmp"));
}

TEST(Fs, AtomicWriteReplacesContentWithPrivateMode) {
  TempDir dir;
  auto target = dir / "a.json";
  testing::spit(target, "old");
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(write_file_atomic(target, "new content").ok());
  EXPECT_EQ(testing::slurp(target), "new content");
  EXPECT_EQ(testing::mode_of(target), 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.tmp"));
}

TEST(Fs, FailedWriteLeavesTheTargetAlone) {
  TempDir dir;
  auto target = dir / "a.json";
  testing::spit(target, "old");
  // A folder at a.tmp blocks the temporary file, so the write fails and the target keeps its old
  // content.
  std::filesystem::create_directory(dir / "a.tmp");  // the temporary file cannot be created
  Status s = write_file_atomic(target, "new");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(testing::slurp(target), "old");
}

// A full disk in the middle of the write: the target keeps its content and the
// partial temporary file is removed.
TEST(Fs, WriteCutShortLeavesNoPartialFile) {
  TempDir dir;
  auto target = dir / "a.json";
  testing::spit(target, "old");
  Status s;
  {
    // The 100-byte cap lasts only for this scope, so the 5000-byte write fails partway and the
    // later reads run without the cap.
    testing::ScopedFileSizeLimit limit(100);
    ASSERT_TRUE(limit.ok());
    s = write_file_atomic(target, std::string(5000, 'x'));
  }
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(testing::slurp(target), "old");
  EXPECT_FALSE(std::filesystem::exists(dir / "a.tmp"));
}

TEST(Fs, ReadFileReportsMissingAndFolders) {
  TempDir dir;
  auto missing = read_file(dir / "nope");
  ASSERT_FALSE(missing.ok());
  // os error 2 is the system's no-such-file code. A folder also fails, and a NUL byte inside a
  // file is read back in full.
  EXPECT_NE(missing.error().find("os error 2"), std::string::npos);
  EXPECT_FALSE(read_file(dir.path()).ok());
  testing::spit(dir / "f", std::string("a\0b", 3));
  EXPECT_EQ(*read_file(dir / "f"), std::string("a\0b", 3));
}

TEST(Fs, CreateDirsMakesPrivateFolders) {
  TempDir dir;
  auto deep = dir / "a/b/c";
  // The intermediate level a gets 0700 too. A second call on existing folders succeeds, while a
  // path already held by a file fails.
  ASSERT_TRUE(create_dirs(deep, 0700).ok());
  EXPECT_EQ(testing::mode_of(dir / "a"), 0700u);
  EXPECT_EQ(testing::mode_of(deep), 0700u);
  EXPECT_TRUE(create_dirs(deep, 0700).ok());
  testing::spit(dir / "file", "x");
  EXPECT_FALSE(create_dirs(dir / "file", 0700).ok());
}

}  // namespace
}  // namespace pelko
