// Finds the folder where a locally installed Xshell keeps its session files, so the
// import dialog can offer it. Looks under the home folder (USERPROFILE when set, else
// HOME), OneDrive and APPDATA (each when set and non-empty) and answers the first
// candidate that really holds ".xsh" files, or none.
//
// Reads the environment and the file system, changes nothing, never fails; any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace pelko::transfer {

std::optional<std::filesystem::path> find_xshell_dir();

}  // namespace pelko::transfer
