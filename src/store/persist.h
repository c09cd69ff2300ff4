// How the store puts its files on disk: a file that could not be loaded is kept aside
// (under "<name>.corrupt-<unix-ms>") before it is first overwritten, then the new content
// goes through a flushed temporary sibling that replaces the target. Internal to the
// store; callers hold the lock of the record whose file they write.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace pelko::persist {

// Renames path to "<name>.corrupt-<unix-ms>" and says so on standard error. The new
// path, or the system's reason.
Result<std::filesystem::path> set_aside(const std::filesystem::path& path);

// Writes bytes (the file's content as read) to "<name>.corrupt-<unix-ms>" beside path,
// flushed, mode 0600, and says so on standard error; path itself stays as it is. The
// copy's path, or the system's reason.
Result<std::filesystem::path> copy_aside(const std::filesystem::path& path, std::string_view bytes);

// Renames path aside as set_aside does. True when the path is now free to write (also
// when it no longer exists).
bool move_aside(const std::filesystem::path& path);

// Writes text as the file's whole new content (mode 0600). When set_aside_pending
// is true the damaged file is first moved aside; if that fails, nothing is
// written so the damaged file is never lost. The outcome goes to the caller, whose
// change stays in memory either way.
Status write_through(const std::filesystem::path& path, std::string_view text, bool& set_aside_pending);

}  // namespace pelko::persist
