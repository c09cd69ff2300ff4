// The per-user data folder and the one-time migration from the former product's
// folder.
//
// Base folder: $APPDATA when set and non-empty, else $XDG_DATA_HOME (absolute),
// else $HOME/.local/share, else a per-user folder under the temporary folder
// (created 0700 and checked to be ours). The data folder is "Pelko" in the base.
// While it lacks "profiles.json" and the sibling "Vornet" exists, "Vornet" is
// copied through "Pelko.migrating" and renamed into place; when that fails the old
// folder serves for the run. Any thread; the environment is read on every call.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace pelko {

// The base folder that holds "Pelko" (and "Vornet", "Pelko.migrating").
std::filesystem::path data_base_dir();

// The per-user folder under $TMPDIR (or /tmp) used when no home is known:
// "pelko-<uid>", 0700 and owned by us; when that name is taken by someone else,
// a fresh private folder for this run.
std::filesystem::path private_temp_dir();

// The data folder after the migration when it is due. Never fails; the folder
// need not exist when it returns.
std::filesystem::path data_dir();

// Recursive copy: folders (not links) are descended into; files and links of
// every kind are copied as the content they lead to (mode 0600, replacing an
// existing file); an entry that leads to no regular file (a folder link, a FIFO,
// a device) fails the copy. New folders are made 0700. Stops at the first failure.
Status copy_dir_all(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace pelko
