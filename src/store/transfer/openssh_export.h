// Writing profiles as OpenSSH client configuration text: one "Host" block per profile,
// named by an alias made from the profile name, ready to be used as `ssh <alias>`.
//
// The text never changes what ssh does with a value: values with blanks or quoting
// characters are double-quoted, "%" is doubled where ssh expands it, and a profile with
// a control character (or an environment reference "${" in its key path, which ssh
// would expand) is refused. Key paths are written as stored (a backslash is an ordinary
// file-name character here). Passwords are never written. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/records.h"
#include "util/result.h"

namespace pelko::transfer {

// Letters and digits (Unicode), "-", "." and "_" are kept; every other character becomes "-".
// A leading "-" (which ssh would read as an option) becomes "_".
std::string host_alias(std::string_view name);

// The configuration text, or a failure naming the first profile that cannot be written.
Result<std::string> export_openssh_config(const std::vector<Profile>& profiles);

}  // namespace pelko::transfer
