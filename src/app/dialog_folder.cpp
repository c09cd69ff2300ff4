// Start folders of the file dialogs: see dialog_folder.h.
#include "app/dialog_folder.h"

#include <cstdlib>
#include <filesystem>

namespace pelko::app {
namespace {

namespace fs = std::filesystem;

// The error_code overload makes a missing or unreadable path read as false instead of throwing; an
// empty path is never a folder.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

}  // namespace

std::string home_folder() {
  const char* home = std::getenv("USERPROFILE");
  if (home == nullptr) home = std::getenv("HOME");
  return home ? std::string(home) : std::string();
}

std::string DialogFolders::start_folder(const std::string& key, const std::string& default_path) const {
  if (!default_path.empty()) {
    const fs::path given(default_path);
    if (is_folder(given)) return default_path;
    // Only an absolute path falls back to its parent, e.g. "/home/u/new.txt" (absent) with
    // "/home/u" present gives "/home/u"; a relative parent would resolve against the working
    // folder.
    if (given.is_absolute() && is_folder(given.parent_path())) return given.parent_path().string();
  }
  if (auto it = last_.find(key); it != last_.end() && is_folder(it->second)) return it->second;
  std::string home = home_folder();
  return is_folder(home) ? home : std::string();
}

void DialogFolders::chosen(const std::string& key, const std::string& path) {
  const fs::path folder = fs::path(path).parent_path();
  // A bare name has an empty parent and a relative path a relative one, so neither changes what is
  // remembered.
  if (folder.is_absolute()) last_[key] = folder.string();
}

}  // namespace pelko::app
