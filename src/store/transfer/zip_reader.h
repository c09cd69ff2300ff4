// Reading the session files out of an Xshell archive (.xts, a ZIP file) held in memory.
//
// Written for hostile input: every offset is checked against the end of the buffer with
// 64-bit arithmetic, at most 5000 directory entries are examined, and the members together
// may inflate to at most 64 MiB (the decompressor is never allowed to run further).
// Only stored (0) and DEFLATE (8) members are understood. Pure; any thread may call it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace pelko::transfer {

inline constexpr uint64_t kArchiveInflateCap = 67'108'864;  // 64 MiB over all members
inline constexpr uint32_t kArchiveMaxEntries = 5000;

struct ArchiveMember {
  std::string name;  // as stored in the central directory, decoded as UTF-8 (U+FFFD for bad bytes)
  std::string data;  // the member's bytes after inflating
};

// Returns the ".xsh" members (name ending in ".xsh", ASCII case ignored) in directory
// order, or the archive's failure text. Other entries are passed over unread.
// An empty list is a success here; the caller decides what "no sessions" means.
Result<std::vector<ArchiveMember>> read_xsh_members(std::string_view zip);

}  // namespace pelko::transfer
