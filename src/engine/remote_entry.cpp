// RemoteEntry helpers: the JSON forms, the listing order and the permission text.
// Pure functions; any thread.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/remote.h"
#include "util/json.h"
#include "util/unicode.h"

namespace pelko::engine {

namespace {

json::Value entry_json(const RemoteEntry& e) {
  return {{"name", e.name},
          {"path", e.path},
          {"isDir", e.is_dir},
          {"isSymlink", e.is_symlink},
          {"size", e.size},
          {"mtime", e.mtime},
          {"perms", e.perms ? json::Value(*e.perms) : json::Value(nullptr)}};
}

}  // namespace

// Remote names need not be valid UTF-8; the writer turns bad sequences into U+FFFD.
std::string remote_entry_to_json(const RemoteEntry& e) { return json::dump_compact(entry_json(e)); }

std::string remote_entries_to_json(const std::vector<RemoteEntry>& entries) {
  json::Value a = json::Value::array();
  for (const auto& e : entries) a.push_back(entry_json(e));
  return json::dump_compact(a);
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
