// The Xshell folder finder against fake profile, OneDrive and application-data folders.
#include <gtest/gtest.h>

#include "store/transfer/xshell_finder.h"
#include "transfer_test_support.h"

namespace pelko::transfer {
namespace {

namespace fs = std::filesystem;
using testing::write_all;
using testing::xsh;

// Each test starts with HOME pointed at an empty temporary folder. docs builds the versioned
// sessions path that the finder looks for under a base folder.
class XshellFinderTest : public testing::TempHome {
 protected:
  fs::path docs(const fs::path& base, const std::string& version) {
    return base / "Documents/NetSarang Computer" / version / "Xshell/Sessions";
  }
};

TEST_F(XshellFinderTest, NothingSetOrNothingThere) {
  EXPECT_EQ(find_xshell_dir(), std::nullopt);  // HOME points at an empty folder
  unsetenv("HOME");
  EXPECT_EQ(find_xshell_dir(), std::nullopt);
}

// Steps through the search order. A folder under HOME is found until USERPROFILE replaces HOME.
// Then the application-data folder is used, with its fixed subfolder ahead of any other. Then the
// next variable's versioned folder wins. Finally the profile's folder wins over all of them once
// it holds a session file.
TEST_F(XshellFinderTest, CandidatesInOrder) {
  const fs::path home = root() / "home", profile = root() / "profile", one = root() / "onedrive",
                 app = root() / "appdata";
  write_all(docs(home, "7") / "a.xsh", xsh("h"));
  EXPECT_EQ(find_xshell_dir(), docs(home, "7"));

  // USERPROFILE, when set, replaces HOME.
  setenv("USERPROFILE", profile.c_str(), 1);
  EXPECT_EQ(find_xshell_dir(), std::nullopt);

  write_all(app / "NetSarang/Other/Sessions/x.xsh", xsh("h"));
  setenv("APPDATA", app.c_str(), 1);
  EXPECT_EQ(find_xshell_dir(), app / "NetSarang/Other/Sessions");

  write_all(app / "NetSarang/Xshell/Sessions/y.xsh", xsh("h"));  // the fixed candidate comes first
  EXPECT_EQ(find_xshell_dir(), app / "NetSarang/Xshell/Sessions");

  write_all(docs(one, "8") / "deep/er/z.XSH", xsh("h"));  // nested, upper-case extension
  setenv("OneDrive", one.c_str(), 1);
  EXPECT_EQ(find_xshell_dir(), docs(one, "8"));

  write_all(docs(profile, "6") / "w.xsh", xsh("h"));
  EXPECT_EQ(find_xshell_dir(), docs(profile, "6"));
}

// A version folder counts only if a session file lies below it. Folder 5 holds just an empty
// subfolder and a text file, so folder 6 is returned.
TEST_F(XshellFinderTest, EmptySessionFoldersArePassedOver) {
  const fs::path home = root() / "home";
  fs::create_directories(docs(home, "5") / "empty/sub");
  write_all(docs(home, "5") / "notes.txt", "x");
  write_all(docs(home, "6") / "s.xsh", xsh("h"));
  EXPECT_EQ(find_xshell_dir(), docs(home, "6"));
}

// The winner is whatever the directory listing yields first, not the lowest name, so the expected
// path is read from that same listing.
TEST_F(XshellFinderTest, FirstListedFolderWins) {
  const fs::path home = root() / "home";
  write_all(docs(home, "a") / "s.xsh", xsh("h"));
  write_all(docs(home, "b") / "s.xsh", xsh("h"));
  fs::path first;
  for (const auto& e : fs::directory_iterator(home / "Documents/NetSarang Computer")) {
    first = e.path();
    break;
  }
  EXPECT_EQ(find_xshell_dir(), first / "Xshell/Sessions");
}

// The link points back at an ancestor, so the walk must stop on its own. Without a session file
// the result is empty; once a file sits in a plain subfolder, it is found.
TEST_F(XshellFinderTest, LinkLoopsEnd) {
  const fs::path home = root() / "home";
  fs::path s = docs(home, "7");
  fs::create_directories(s / "a");
  fs::create_directory_symlink(s, s / "a/loop");
  EXPECT_EQ(find_xshell_dir(), std::nullopt);
  write_all(s / "a/b/s.xsh", xsh("h"));
  EXPECT_EQ(find_xshell_dir(), s);
}

}  // namespace
}  // namespace pelko::transfer
