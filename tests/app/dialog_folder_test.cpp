// Where the page's file dialogs open: never the program's working folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/dialog_folder.h"
#include "support/temp_dir.h"

namespace pelko::app {
namespace {

namespace fs = std::filesystem;

class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(DialogFolders, StartInTheGivenFolderElseTheLastUsedElseHome) {
  test::TempDir t;
  const fs::path home = t.path() / "home";
  const fs::path work = t.path() / "work";
  const fs::path picked = t.path() / "picked";
  const fs::path gone = t.path() / "gone";
  for (const auto& d : {home, work, picked, gone}) fs::create_directories(d);
  EnvVar profile("USERPROFILE", std::nullopt);
  EnvVar home_var("HOME", home.string());
  // A working folder that a dialog must not fall back to.
  const fs::path cwd = fs::current_path();
  fs::current_path(work);

  DialogFolders f;
  const std::string exporting = "save\n导出会话";
  const std::string uploading = "open\n选择要上传的文件";
  struct Case {
    std::string key, default_path, start;
  };
  const std::vector<Case> fresh = {
      {exporting, "pelko-sessions-20260101.json", home.string()},  // a bare name: home
      {uploading, "", home.string()},                              // nothing given: home
      {exporting, (picked / "x.json").string(), picked.string()},  // an absolute file: its folder
      {exporting, picked.string(), picked.string()},               // a folder: itself
      {exporting, (t.path() / "nowhere" / "x.json").string(), home.string()},
  };
  for (const auto& c : fresh) EXPECT_EQ(f.start_folder(c.key, c.default_path), c.start) << c.default_path;

  // The folder last chosen in a dialog is where that dialog opens next, and only that one.
  f.chosen(exporting, (picked / "out.json").string());
  EXPECT_EQ(f.start_folder(exporting, "ssh_config"), picked.string());
  EXPECT_EQ(f.start_folder(uploading, ""), home.string());
  f.chosen(uploading, (gone / "a.txt").string());
  EXPECT_EQ(f.start_folder(uploading, ""), gone.string());
  // A given folder still wins over the remembered one.
  EXPECT_EQ(f.start_folder(exporting, (gone / "x").string()), gone.string());
  // A remembered folder that is gone: home again.
  fs::remove_all(gone);
  EXPECT_EQ(f.start_folder(uploading, ""), home.string());

  // USERPROFILE names the home folder when set, as for the local file list.
  {
    EnvVar set("USERPROFILE", picked.string());
    EXPECT_EQ(f.start_folder("open\n选择 SSH 私钥", ""), picked.string());
  }
  // No home at all: the dialog's own choice, still not a guess at the working folder.
  {
    EnvVar no_home("HOME", std::nullopt);
    EXPECT_EQ(f.start_folder("open\n选择 SSH 私钥", "id_rsa"), "");
  }
  fs::current_path(cwd);
}

}  // namespace
}  // namespace pelko::app
