// Which command lines are kept out of the command history because they are likely to
// carry a password, token or key on the command line.
#pragma once

#include <string_view>

namespace pelko {

// True when the command (trailing white space already removed) must not be remembered:
// it holds one of the filter words (ASCII case ignored), or one of the common forms that
// put a secret on the command line: a MySQL client's -pVALUE, sshpass -p, an assignment
// to a variable named like a password (DB_PASS=..), curl -u user:password, redis-cli -a
// or --pass, a password piped or written (<<<, <<) into sudo -S, a URL with
// user:password@, docker/podman/az login -p, openssl -passin/-passout/-pass pass:.. and
// -k, smbclient -U user%password or a password after the service, the LDAP clients' -w,
// gpg --passphrase, zip/unzip -P, 7z -pVALUE, lftp -u user,password, ssh-keygen -N/-P
// with a non-empty passphrase, sqlcmd -P/-z/-Z, or a token given to vault login.
bool history_holds_secret(std::string_view cmd);

}  // namespace pelko
