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
// -k, smbclient (and the other Samba tools) -U user%password, smbclient's password after
// the service, net use's after the share, the LDAP clients' -w, gpg --passphrase, zip/unzip
// -P, 7z -pVALUE, lftp -u user,password, ssh-keygen -N/-P with a non-empty passphrase,
// sqlcmd -P/-z/-Z, the MongoDB shells' and tools' -p PASSWORD, or a token given to vault
// login. The program is the word the shell runs after its own quote removal, its folder left
// out ('sshpass', "$HOME/bin/vault"): the first word, or the one sudo, env, time, xargs,
// ssh HOST, sh -c, taskset, flock, tmux new and the like run, also inside $( ), backticks and
// a quoted command line; its rules read its own command line from there. A word that the
// line's programs take as a value or as text runs nothing (docker run --name mongo, ssh's
// host, find's and cp's paths, git's message, echo's text, grep's pattern, sed's script);
// behind a program no table here knows, and in a quoted command line given to a program
// (ssh -o ProxyCommand='..'), a program's option forms count. Lines typed to a program that
// reads them as commands are refused in the forms that carry a password: Redis's AUTH, HELLO
// .. AUTH, CONFIG SET requirepass, ACL SETUSER >pw, where typed at redis-cli's prompt or given
// to it; SQL's IDENTIFIED BY and MongoDB's pwd: and db.auth(.., ..) with a literal (not a
// variable or a command's output) wherever the text stands, and with any word in a line that
// runs a SQL client or a MongoDB shell. The cost grows with the line's length.
bool history_holds_secret(std::string_view cmd);

}  // namespace pelko
