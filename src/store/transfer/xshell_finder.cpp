#include "store/transfer/xshell_finder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "store/transfer/import_source.h"

namespace fs = std::filesystem;

namespace pelko::transfer {

namespace {

std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return fs::path(v);
}

// Sub-folders of `base` (links followed) in the order the file system lists them;
// entries whose metadata cannot be read are left out.
std::vector<fs::path> folder_entries(const fs::path& base) {
  std::vector<fs::path> out;
  DIR* d = ::opendir(base.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    fs::path p = base / std::string(n);
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(std::move(p));
  }
  ::closedir(d);
  return out;
}

void add_documents_candidates(const fs::path& home, std::vector<fs::path>& out) {
  for (const fs::path& entry : folder_entries(home / "Documents/NetSarang Computer"))
    out.push_back(entry / "Xshell/Sessions");
}

}  // namespace

std::optional<fs::path> find_xshell_dir() {
  std::vector<fs::path> candidates;
  // On this platform the profile folder is USERPROFILE when set, else HOME.
  std::optional<fs::path> home = env_path("USERPROFILE");
  if (!home) home = env_path("HOME");
  if (home) add_documents_candidates(*home, candidates);
  if (auto onedrive = env_path("OneDrive")) add_documents_candidates(*onedrive, candidates);
  if (auto appdata = env_path("APPDATA")) {
    fs::path base = *appdata / "NetSarang";
    candidates.push_back(base / "Xshell/Sessions");
    for (const fs::path& entry : folder_entries(base))
      if (entry.filename() != "Xshell") candidates.push_back(entry / "Sessions");
  }
  for (const fs::path& c : candidates)
    if (dir_has_xsh(c)) return c;
  return std::nullopt;
}

}  // namespace pelko::transfer
