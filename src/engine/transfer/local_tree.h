// The local side of a folder upload: the tree below a folder, listed once without
// following links, and the folder's name for the progress events. Plain functions; the
// walk blocks on the file system (run it on a blocking runner).
//
// Symbolic links are skipped (never followed out of the tree or round a loop), and only
// folders and regular files are taken; FIFOs, sockets and devices are skipped. Names are
// kept as they are (a backslash is an ordinary character in a POSIX name).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/result.h"

namespace pelko::xfer {

struct LocalTree {
  std::vector<std::string> folders;  // pre-order, each before its contents
  std::vector<std::string> files;    // depth-first, in listing order
  std::vector<uint64_t> sizes;       // one per file
};

// Appends everything below `folder` (each path the folder joined with the entry's name)
// to `tree`, in the order the file system lists it. A folder that cannot be listed ends
// the walk: "无法读取 {folder}: {cause}". Entries that vanish while listed are skipped.
Status walk_local_tree(const std::string& folder, LocalTree& tree);

// The last component of `local` (trailing "/" and "/." ignored) as valid UTF-8;
// "folder" when there is none ("/", "..").
std::string folder_name(std::string local);

}  // namespace pelko::xfer
