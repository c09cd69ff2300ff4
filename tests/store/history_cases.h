// The history filter's cases shared by the store's tests and the command host's: secrets in
// their programs' own forms, in front of which stand the programs that run another (known to
// the filter or not) and the shell's forms that hide a program; and ordinary lines that name
// such programs or their words without a secret.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelko::history_cases {

// XXX is the secret in each.
inline const std::vector<std::string_view> kSecretForms = {
    "sshpass -p XXX ssh h",
    "redis-cli -a XXX ping",
    "curl -u me:XXX https://h",
    "docker login -u me -p XXX",
    "lftp -u me,XXX h",
    "mongo -u admin -p XXX",
    "ldapsearch -x -w XXX",
    "zip -P XXX a.zip f",
    "openssl enc -aes-256-cbc -k XXX -in f",
    "sqlcmd -S db -U sa -P XXX",
    "7z a -pXXX a.7z dir",
    "smbclient //srv/share XXX",
    "vault login XXX",
    "mysqldump -uroot -pXXX db",
    "gpg --batch --passphrase XXX -d f.gpg",
    "unzip -P XXX a.zip",
    "ssh-keygen -p -P XXX -N XXX -f k",
    "az login -u me -p XXX",
    "podman login --password=XXX quay.io",
    "openssl rsa -in k.pem -passin pass:XXX",
    "smbclient -U alice%XXX -L srv",
    "rpcclient -U alice%XXX srv",
    "net use \\\\fs1\\share XXX /user:alice",
    "sudo -S id <<< XXX",
    "redis-cli -h cache AUTH XXX",
    "mysql -h db -e \"ALTER USER app IDENTIFIED BY XXX\"",
    "mongosh --eval \"db.auth('app', 'XXX')\"",
};

// CMD stands for the command. A quoted CMD takes only the forms without its quote mark.
inline const std::vector<std::string_view> kRunners = {
    // the programs that run another which the filter knew before
    "CMD",
    "sudo -u backup CMD",
    "env -i LANG=C CMD",
    "time CMD",
    "nice -n 10 CMD",
    "timeout 30 CMD",
    "nohup CMD &",
    "xargs -0 CMD",
    "strace -f CMD",
    "ssh -p 2222 db1 CMD",
    "docker exec -it c CMD",
    "kubectl -n prod exec -it p -- CMD",
    "find . -exec CMD \\;",
    "! CMD",
    "echo $(CMD)",
    // further ones
    "taskset -c 1 CMD",
    "flock /tmp/l CMD",
    "runuser -u x -- CMD",
    "setpriv CMD",
    "unbuffer CMD",
    "script -c 'CMD'",
    "coproc CMD",
    "tmux new 'CMD'",
    "tmux send-keys -t work 'CMD' Enter",
    "screen -dm CMD",
    "fakeroot CMD",
    "valgrind CMD",
    "ltrace CMD",
    "gdb --args CMD",
    "proxychains CMD",
    "torsocks CMD",
    "firejail CMD",
    "unshare -r CMD",
    "nsenter -t 1 CMD",
    "ip netns exec n CMD",
    "catchsegv CMD",
    "chrt 1 CMD",
    "numactl -C 0 CMD",
    "cpulimit -l 5 CMD",
    "sg grp 'CMD'",
    "at now <<< 'CMD'",
    "busybox CMD",
    "systemd-run --scope CMD",
    "gosu app CMD",
    "oc exec pod -- CMD",
    "lxc exec c -- CMD",
    "nerdctl exec c CMD",
    "caffeinate CMD",
    "xvfb-run CMD",
    "exec 3>&1 CMD",
    // the shell's forms
    "\\CMD",
    "!CMD",
    "echo `CMD`",
    "x=`CMD`",
    "bash -c 'CMD'",
    "sh -c \"CMD\"",
    "ssh host 'CMD'",
    "su x -c 'CMD'",
    "eval 'CMD'",
    "watch -n 1 'CMD'",
    "env -S 'CMD'",
    "sudo \\\nCMD",
    "cd /tmp && \\\n  CMD",
    "cd /tmp\nCMD",
};

// Every form in front of every runner.
inline std::vector<std::string> secret_lines() {
  std::vector<std::string> out;
  for (std::string_view runner : kRunners) {
    const size_t at = runner.find("CMD");
    const char quote = at > 0 && (runner[at - 1] == '\'' || runner[at - 1] == '"') ? runner[at - 1] : 0;
    for (std::string_view form : kSecretForms) {
      if (quote != 0 && form.find(quote) != std::string_view::npos) continue;
      out.push_back(std::string(runner.substr(0, at)) + std::string(form) + std::string(runner.substr(at + 3)));
    }
  }
  return out;
}

// Lines that name a program which takes a secret, or the words of a line typed to one, and
// carry no secret.
inline const std::vector<std::string_view> kOrdinaryLines = {
    // packages, files and manual pages named as arguments
    "sudo apt install smbclient cifs-utils",
    "apt-get install -y smbclient samba-common-bin",
    "ls -l /usr/bin/smbclient /usr/bin/smbget",
    "dpkg -L smbclient samba-common-bin",
    "dpkg -L smbclient",
    "sudo apt install vault smbclient unzip",
    "sudo apt install -y sshpass redis-tools lftp mongodb-mongosh",
    "find / -name smbclient -exec ls -l {} +",
    "which sshpass curl 7z vault",
    "man smbclient",
    // the programs asking for the secret, or in a mode that takes words of their own
    "smbclient //nas/backup -U alice -Tc backup.tar docs",
    "smbclient //nas/backup -U alice -NTx backup.tar",
    "bash -c 'smbclient //srv/share -U alice -c \"get report.pdf\"'",
    "ssh h 'smbclient //srv/share -U alice -c \"get report.pdf\"'",
    "taskset -c 1 smbclient //srv/share -U alice",
    "tmux new 'vault login'",
    "at now <<< 'vault status'",
    "flock /tmp/l mysql -h db -p",
    "mongosh -u admin -p",
    "mongo --host db1",
    "net use",
    "net use \\\\fs1\\share * /user:alice",
    "net ads join -U admin",
    // lines typed to a database client without a password
    "SELECT user, host FROM mysql.user;",
    "CREATE USER 'app'@'%' IDENTIFIED WITH auth_socket;",
    "redis-cli INFO",
    "AUTH",
    "CONFIG GET requirepass",
    "db.users.find()",
    "db.users.find({pwd: {$exists: true}})",
    // shell commands that only name the words of such a line
    "grep -rn 'GRANT .* IDENTIFIED BY' .",
    "grep -iE 'create user .* identified by' dump.sql",
    "grep -c 'ALTER USER .* IDENTIFIED BY' *.sql",
    "grep -rn 'GRANT .* IDENTIFIED BY' /etc/mysql",
    "sed -n '/IDENTIFIED BY/p' dump.sql",
    "git commit -m 'crash identified by fuzzing'",
    "git commit -m 'grant access identified by role'",
    "printf 'pwd: \"%s\"\\n' \"$PWD\"",
    "echo \"pwd: $(pwd)\"",
    "echo \"{ pwd: '$(pwd)' }\"",
    "echo 'AUTH comes first' | grep AUTH",
    // a program's option named in a quoted pattern: the word behind the quote is grep's
    "grep -rn \"sshpass -p\" .",
    "grep -n \"redis-cli -a\" deploy.sh",
    "rg 'ldapsearch -w' -g '*.sh'",
};

}  // namespace pelko::history_cases
