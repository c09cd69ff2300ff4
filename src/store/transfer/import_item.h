// ImportItem: one connection found in an import source (an Xshell session file, a
// session archive or one of this program's export files), as the preview shows it and
// as the merge turns it into a profile.
//
// Plain value type; any thread. The carried password is never part of the JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/records.h"
#include "util/json.h"

namespace pelko::transfer {

// The connection fields, then what the preview shows and the merge needs.
struct ImportItem : ConnectionFields {
  std::string note;                 // remarks joined with " · "
  std::optional<std::string> skip;  // why it cannot be imported
  bool hasPassword = false;
  std::optional<std::string> password;  // only export files carry one; never written out

  bool operator==(const ImportItem&) const = default;
};

// Remarks are joined with a space, U+00B7 MIDDLE DOT and a space.
inline constexpr std::string_view kNoteSeparator = " \xC2\xB7 ";

// Why the item cannot be imported when one of its texts holds a NUL byte: the host, user
// name, key path and password are used as C strings (a cut user name logs in as another
// user), and a stored profile must not hold what the page could not save. The field is
// named in the reason ("用户名里有 NUL 字符（\0）"); nullopt when there is none.
std::optional<std::string> nul_skip_reason(const ImportItem& item);

// The ten keys in order; keyPath and skip null when none; no password.
json::Value import_item_to_value(const ImportItem& item);

}  // namespace pelko::transfer
