// The installer this run downloaded last: which file it is and what its bytes hash to,
// so that only that file, verified and unchanged, is ever started. Process-wide state
// behind a mutex; any thread.
#pragma once

#include <string>

#include "util/result.h"

namespace pelko::installer_record {

// Records the file just saved at path. verified: its digest matched the expected one
// given to the download. digest_hex: its SHA-256 as computed while downloading.
void remember(const std::string& path, bool verified, const std::string& digest_hex);

// Succeeds when path names the recorded file (same file system object), that download
// was verified, and the file's bytes still hash to the recorded digest.
Status check(const std::string& path);

}  // namespace pelko::installer_record
