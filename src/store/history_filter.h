// Which command lines are kept out of the command history because they are likely to
// carry a password, token or key on the command line.
#pragma once

#include <string_view>

namespace pelko {

// True when the command (trailing white space already removed) must not be remembered:
// it holds one of the filter words (ASCII case ignored), or one of the common forms that
// put a secret on the command line: a MySQL client's -pVALUE, sshpass -p, an assignment
// to a variable named like a password (DB_PASS=..), curl -u user:password, redis-cli -a,
// a password piped into sudo -S, or a URL with user:password@.
bool history_holds_secret(std::string_view cmd);

}  // namespace pelko
