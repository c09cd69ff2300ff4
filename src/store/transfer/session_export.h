// Session export: the chosen saved profiles (all, or those named by id, always in stored
// order) written to a file in this program's JSON format, optionally with passwords in
// plain text, or as OpenSSH client configuration text.
//
// Works on a snapshot of the profile list; with secrets, all of them are read through the
// store at once, and one that cannot be read fails the export. An export holding passwords is created with mode 0600 (an existing file is
// restricted before anything is written). Runs on the calling thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.h"
#include "store/store.h"
#include "store/transfer/export_format.h"
#include "util/result.h"

namespace pelko::transfer {

// Returns the number of profiles written, or the failure text.
// format "openssh" (exactly) gives OpenSSH text; any other format gives the JSON export.
Result<uint64_t> export_sessions(Store& store, std::string_view path, const std::optional<std::vector<std::string>>& ids,
                                 bool includeSecret, std::string_view format);

// The export record of a profile; its password is the profile's entry of `secrets`, if any.
ExportProfile profile_to_export(const Profile& profile, const std::map<std::string, std::string>& secrets);

}  // namespace pelko::transfer
