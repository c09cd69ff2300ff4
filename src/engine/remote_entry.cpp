// RemoteEntry helpers: the JSON forms, the listing order and the permission text.
// Pure functions; any thread.
#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "engine/remote.h"
#include "util/unicode.h"

namespace pelko::engine {

namespace {

nlohmann::ordered_json entry_json(const RemoteEntry& e) {
  nlohmann::ordered_json j;
  j["name"] = e.name;
  j["path"] = e.path;
  j["isDir"] = e.is_dir;
  j["isSymlink"] = e.is_symlink;
  j["size"] = e.size;
  j["mtime"] = e.mtime;
  if (e.perms) j["perms"] = *e.perms; else j["perms"] = nullptr;
  return j;
}

std::string dump(const nlohmann::ordered_json& j) {
  // Remote names need not be valid UTF-8; bad sequences become U+FFFD rather than failing.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string remote_entry_to_json(const RemoteEntry& e) { return dump(entry_json(e)); }

std::string remote_entries_to_json(const std::vector<RemoteEntry>& entries) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& e : entries) a.push_back(entry_json(e));
  return dump(a);
}

void sort_remote_entries(std::vector<RemoteEntry>& entries) {
  struct Keyed {
    std::string key;
    size_t index;
  };
  std::vector<Keyed> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) keys.push_back({to_lower(entries[i].name), i});
  std::stable_sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
    bool da = entries[a.index].is_dir, db = entries[b.index].is_dir;
    if (da != db) return da;
    return a.key < b.key;  // std::string compares bytes as unsigned char
  });
  std::vector<RemoteEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& k : keys) sorted.push_back(std::move(entries[k.index]));
  entries = std::move(sorted);
}

std::string perms_text(uint32_t mode) {
  static const char kLetters[] = "rwxrwxrwx";
  std::string s(9, '-');
  for (int i = 0; i < 9; ++i)
    if (mode & (0400u >> i)) s[i] = kLetters[i];
  return s;
}

}  // namespace pelko::engine
