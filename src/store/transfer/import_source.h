// Import sources: one path chosen by the user (a folder of Xshell session files, an .xts
// archive, one .xsh file, or one of this program's JSON export files) read into a kind
// and the list of ImportItem it holds, in source order. Also the folder helpers that the
// Xshell folder finder uses.
//
// Reads only the file system and changes nothing; runs on the calling thread. Only
// regular files are read (a FIFO or device is refused at once), each within a size cap,
// and folder walks remember the folders they entered so that link loops end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/transfer/import_item.h"
#include "util/result.h"

namespace pelko::transfer {

// Largest session (.xsh) or JSON export file read.
inline constexpr uint64_t kTextFileCap = 4ull << 20;
// Largest archive file read: the members' 64 MiB inflate cap plus room for the directory.
inline constexpr uint64_t kArchiveFileCap = (64ull << 20) + (1ull << 20);
// Folder scans read down to 8 levels below the chosen folder and stop entering
// folders once this many items were found.
inline constexpr unsigned kScanMaxDepth = 8;
inline constexpr size_t kScanItemLimit = 5001;

struct ImportSource {
  std::string kind;  // "xshell" or "pelko"
  std::vector<ImportItem> items;
};

// Reads the source at `path`, or returns the failure text for the user.
Result<ImportSource> import_from_path(std::string_view path);

// Appends one item per ".xsh" file below `folder`, depth first, entries sorted by name
// bytes; groups are the folder path relative to `root` joined with "/". Never fails:
// unreadable folders and files are passed over. The first call passes root twice, depth 0.
void scan_xsh_dir(const std::filesystem::path& root, const std::filesystem::path& folder,
                  std::vector<ImportItem>& items, unsigned depth);

// True when `folder` or any folder below it holds a file with the extension "xsh".
bool dir_has_xsh(const std::filesystem::path& folder);

// Extension of the last component (after its last ".", unless that dot comes first).
std::string path_extension(const std::filesystem::path& p);
// Last component as text (bad bytes -> U+FFFD), cut before its last "." unless that dot
// comes first; ".." stays "..".
std::string file_stem_text(const std::filesystem::path& p);
bool has_xsh_extension(const std::filesystem::path& p);

// Reads a regular file of at most kTextFileCap bytes; with `archive_allowed`, a file that
// starts with "PK" may have up to kArchiveFileCap. Anything that is not a regular file
// (a FIFO, a device) is refused before it is opened. Fails with the reason text (not a
// regular file, too large naming the limit that applies, OS error).
Result<std::string> read_import_file(const std::filesystem::path& p, bool archive_allowed);

}  // namespace pelko::transfer
