// Small file helpers with errors as values.
//
// write_file_atomic is how every store file reaches disk: the text goes to a
// sibling temporary file (created with the given mode), is flushed with fsync,
// renamed over the target, and the folder is flushed after the rename, so a
// crash leaves either the old or the new content and never a mix. Any thread;
// callers serialise writes to the same path themselves.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "util/result.h"

namespace pelko {

// The whole file as bytes, or the system's error text.
Result<std::string> read_file(const std::filesystem::path& path);

// The target path with its extension replaced by "tmp" ("profiles.json" -> "profiles.tmp").
std::filesystem::path tmp_sibling(const std::filesystem::path& path);

// Writes bytes to tmp_sibling(path), fsyncs it, renames it over path and fsyncs
// the folder. A failure while writing removes the partial temporary file; a
// failed rename leaves the complete temporary file behind. Returns the error text.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

// Flushes a folder's entries to disk (after a rename or create inside it).
Status fsync_dir(const std::filesystem::path& dir);

// Creates dir and any missing parents, each new folder with the given mode
// (existing folders are left as they are).
Status create_dirs(const std::filesystem::path& dir, mode_t mode = 0700);

// strerror text of errno values, in English.
std::string errno_text(int err);

}  // namespace pelko
