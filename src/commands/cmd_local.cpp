// local_list, local_stat: list a local folder, describe a local file or folder.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>

#include "commands/handlers.h"
#include "commands/local_fs.h"
#include "util/json.h"
#include "util/text.h"
#include "util/unicode.h"

namespace pelko::commands {

// The name key of sort_local_entries, so names that differ only in letter case sort next to each
// other.
std::string unicode_lower(std::string_view s) { return pelko::to_lower(s); }

namespace {

// The system's text for err followed by its number, as in "{text} (os error 2)".
std::string errno_text(int err) { return fill("{} (os error {})", std::strerror(err), err); }

// No slash is doubled when folder already ends in one: "/" and "etc" give "/etc", not "//etc".
std::string join_path(const std::string& folder, std::string_view name) {
  if (!folder.empty() && folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

// Whole seconds only; a time before the epoch, with negative seconds, is reported as 0.
int64_t mtime_of(const struct stat& st) { return st.st_mtim.tv_sec < 0 ? 0 : static_cast<int64_t>(st.st_mtim.tv_sec); }

json::Value entry_value(const LocalEntry& e) {
  return {{"name", e.name}, {"path", e.path}, {"isDir", e.is_dir}, {"size", e.size}, {"mtime", e.mtime}};
}

}  // namespace

// Trailing slashes are dropped first: "/a/b//" gives "/a", "/a" gives "/", "a//b" gives "a" with
// its extra slash trimmed, and "/", "" or a single relative name like "a" have no parent.
std::optional<std::string> parent_path(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/" || path.empty()) return std::nullopt;
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;  // a relative single name
  if (slash == 0) return std::string("/");
  std::string parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return parent;
}

// Falls back to the whole path as given when the name would be empty, ".", "..", or the root:
// "/home/u/" gives "u", but "/" and "a/.." stay as they are.
std::string last_component(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || p == "/") return path;
  return last;
}

// Folders come before files, then names by the byte order of their lowercased UTF-8. The stable
// sort keeps listing order for equal keys, and it sorts indices so each entry is moved only once.
void sort_local_entries(std::vector<LocalEntry>& entries) {
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) keys.emplace_back(unicode_lower(entries[i].name), i);
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (entries[a].is_dir != entries[b].is_dir) return entries[a].is_dir;
    return keys[a].first < keys[b].first;  // byte order of the UTF-8 texts
  });
  std::vector<LocalEntry> sorted;
  sorted.reserve(entries.size());
  for (size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

// A missing or blank path lists the home folder (USERPROFILE, then HOME). The answer is {path,
// parent, entries}, with path echoed as given and parent null at the root or for a single relative
// name.
Result<std::string> list_local_dir(const std::optional<std::string>& requested) {
  std::string folder;
  if (requested && has_non_whitespace(*requested)) {
    folder = *requested;
  } else {
    const char* home = std::getenv("USERPROFILE");
    if (home == nullptr) home = std::getenv("HOME");
    if (home == nullptr) return Err("无法确定用户主目录");
    folder = home;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return Err(fill("无法打开 {}: {}", folder, errno_text(errno)));
  std::vector<LocalEntry> entries;
  int dfd = ::dirfd(dir);
  while (dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    struct stat st {};
    // The entry itself: a link is shown as the link, not as what it points to.
    if (::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    LocalEntry e;
    e.name = d->d_name;
    e.path = join_path(folder, d->d_name);
    e.is_dir = S_ISDIR(st.st_mode);
    // Folders always report size 0, whatever the system says for them.
    e.size = e.is_dir ? 0 : static_cast<uint64_t>(st.st_size);
    e.mtime = mtime_of(st);
    entries.push_back(std::move(e));
  }
  ::closedir(dir);
  sort_local_entries(entries);
  auto parent = parent_path(folder);
  json::Value list = json::Value::array();
  for (const auto& e : entries) list.push_back(entry_value(e));
  return json::dump_compact(json::Value{{"path", folder},
                                        {"parent", parent ? json::Value(*parent) : json::Value(nullptr)},
                                        {"entries", std::move(list)}});
}

Result<std::string> stat_local_path(const std::string& path) {
  struct stat st {};
  // Unlike the listing, stat follows a symbolic link, so a link to a folder is described as that
  // folder.
  if (::stat(path.c_str(), &st) != 0) return Err(fill("无法读取 {}: {}", path, errno_text(errno)));
  LocalEntry e;
  e.name = last_component(path);
  e.path = path;
  e.is_dir = S_ISDIR(st.st_mode);
  e.size = e.is_dir ? 0 : static_cast<uint64_t>(st.st_size);
  e.mtime = mtime_of(st);
  return json::dump_compact(entry_value(e));
}

Outcome local_list(Call& c) {
  PELKO_TRY(path, c.args.opt_text("path"));
  // Runs the directory walk on the blocking pool; a failure's text is put into the given pattern
  // in place of {}.
  return run_job(c.pools.blocking, [&] { return list_local_dir(path); }, "读取本地目录失败: {}");
}

Outcome local_stat(Call& c) {
  PELKO_TRY(path, c.args.text("path"));
  return run_job(c.pools.blocking, [&] { return stat_local_path(path); }, "读取本地文件属性失败: {}");
}

}  // namespace pelko::commands
