// Local folder listing and file description for the file panel (local_list, local_stat),
// exposed for the command tests. Blocking; run on the blocking pool. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace pelko::commands {

struct LocalEntry {
  std::string name;
  std::string path;
  bool is_dir = false;  // false for links in a listing
  uint64_t size = 0;    // 0 for folders
  int64_t mtime = 0;    // seconds since the epoch; 0 before it
};

// LocalListing JSON {"path","parent","entries"} of `requested`, or of the home folder
// when it is absent or blank. Failures: "无法确定用户主目录", "无法打开 {}: {}".
Result<std::string> list_local_dir(const std::optional<std::string>& requested);
// LocalEntry JSON of `path`, following links. Failure: "无法读取 {}: {}".
Result<std::string> stat_local_path(const std::string& path);

// Folders first, then by the Unicode lower-case name compared as UTF-8 bytes; stable.
void sort_local_entries(std::vector<LocalEntry>& entries);
// The path without its last component; none for "/" or a single relative name.
std::optional<std::string> parent_path(std::string path);
// The last component, or the whole path when it has none ("/", "..").
std::string last_component(const std::string& path);
std::string unicode_lower(std::string_view s);

}  // namespace pelko::commands
