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
// login. A program's option forms count wherever its name stands as a word, behind any
// program that runs it. The forms that take a plain word as the secret count only where
// the program is the one the command runs (the first word, or the one sudo, env, time,
// xargs, ssh HOST, sh -c, taskset, flock, tmux new and the like run, also inside $( ),
// backticks and a quoted command line), not where its name is an argument (apt install
// smbclient). Lines typed to a program that reads them as commands are refused in the
// forms that carry a password: Redis's AUTH, HELLO .. AUTH, CONFIG SET requirepass, ACL
// SETUSER >pw; SQL's IDENTIFIED BY 'pw' for an account; MongoDB's pwd: 'pw' and
// db.auth('user', 'pw'); each where it is typed at the program's prompt (the statement
// stands where a command's program does) or given to the program's own command (mysql -e,
// redis-cli AUTH, echo .. | mongosh), not where a shell command only names the words (grep,
// git commit -m, printf).
bool history_holds_secret(std::string_view cmd);

}  // namespace pelko
