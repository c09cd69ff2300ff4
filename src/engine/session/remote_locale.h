// The locale a new shell is given: the value sent as LANG in an environment request
// before the shell starts, so a server that accepts it (OpenSSH's usual "AcceptEnv LANG
// LC_*") prints names in UTF-8 instead of octal escapes. Pure; any thread.
#pragma once

#include <string>

namespace pelko::session {

// `local` is this process's LANG (null when unset): kept when it names UTF-8 ("UTF-8" or
// "utf8", in any letter case), otherwise "C.UTF-8".
std::string remote_lang(const char* local);

}  // namespace pelko::session
