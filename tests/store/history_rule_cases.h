// The history filter's cases rule by rule: the program is the word the shell runs after its
// own quote removal; a word that the line's programs take as a value or as text runs nothing;
// a SQL or MongoDB password is the literal, wherever it stands. Shared by the store's tests
// and the command host's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/history_cases.h"

namespace pelko::history_cases {

// The program word as the shell reads it once its quotes are removed, with its folder: P stands
// for the program's name, REST for the rest of the secret form. A form holding the quote mark
// of the line around it is left out.
inline const std::vector<std::string_view> kQuotedProgramForms = {
    "'P' REST",
    "\"P\" REST",
    "\"$HOME/bin/P\" REST",
    "'/usr/bin/P' REST",
    "sudo \"P\" REST",
    "env A=1 '/usr/bin/P' REST",
    "time \"P\" REST",
    "ssh h '\"P\" REST'",
};

// Every secret form with its program word written in each of those ways.
inline std::vector<std::string> quoted_program_lines() {
  std::vector<std::string> out;
  for (std::string_view form : kQuotedProgramForms) {
    const bool in_single = form.substr(0, 7) == "ssh h '";
    for (std::string_view secret : kSecretForms) {
      const size_t blank = secret.find(' ');
      const std::string_view prog = secret.substr(0, blank);
      const std::string_view rest = secret.substr(blank + 1);
      if (in_single && secret.find('\'') != std::string_view::npos) continue;
      // forms refused by their words alone (a filter word, a SQL or MongoDB line)
      if (secret.find("password") != std::string_view::npos || secret.find("IDENTIFIED") != std::string_view::npos ||
          secret.find(".auth(") != std::string_view::npos)
        continue;
      std::string line;
      for (size_t i = 0; i < form.size(); ++i) {
        if (form.substr(i, 4) == "REST") {
          line += rest;
          i += 3;
        } else if (form[i] == 'P' && (i == 0 || form[i - 1] == '\'' || form[i - 1] == '"' || form[i - 1] == '/')) {
          line += prog;
        } else {
          line += form[i];
        }
      }
      out.push_back(line);
    }
  }
  return out;
}

// Words that a program of the line takes as an option's value, a host, a path, a message, a
// script, a pattern or text: they name a program with rules and run nothing.
inline const std::vector<std::string_view> kValueWordLines = {
    "docker run -d --name mongo -p 27017:27017 mongo:7",
    "podman run --name mongo -p 27017:27017 docker.io/library/mongo:7",
    "docker run --rm --name curl -u 1000:1000 curlimages/curl -sS https://example.org",
    "docker run -d --name redis-cli -a stdout redis:7",
    "ssh mongo -p 2222",
    "ssh mysql-prod -p2222",
    "ssh -l admin sshpass -p 2222",
    "kubectl logs mongo -p mongod",
    "journalctl -u mariadb -p3",
    "journalctl -u mongo -p err --since today",
    "cp mysql.cnf /etc/mysql/ -pv",
    "cp -r zip -P dest",
    "find /var/lib/mysql -name \"*.err\" -print",
    "find /var/lib/mongo -type f -mtime +7",
    "find / -name sshpass -print",
    "git commit -m 'drop sshpass -p from the deploy script'",
    "git commit -am \"curl -u me:pw is gone from the deploy script\"",
    "git commit --message='use redis-cli -a only in tests'",
    "sed -i 's/sshpass -p [^ ]*/sshpass -e/' deploy.sh",
    "sed -n '/curl -u [a-z]*:/p' deploy.sh",
    "echo 'usage: sshpass -p PW cmd' >> NOTES",
    "echo sshpass -p is read from the environment now",
    "printf '%s\\n' 'zip -P pw a.zip f' >> NOTES",
    "ps aux | grep \"sudo -S\"",
    "history | grep 'sudo -S'",
    "bash -c 'echo \"sshpass -p X\"'",
};

// A SQL or MongoDB password literal, wherever the text stands: written to a file, given to any
// client, assigned at a prompt, in a quoted command line inside a quoted one.
inline const std::vector<std::string_view> kLiteralSecretLines = {
    "echo \"CREATE USER 'app'@'%' IDENTIFIED BY 'XXX';\" > init.sql",
    "printf \"ALTER USER app IDENTIFIED BY 'XXX';\\n\" > reset.sql",
    "clickhouse-client --query \"CREATE USER app IDENTIFIED BY 'XXX'\"",
    "mycli -e \"ALTER USER app@localhost IDENTIFIED BY 'XXX'\"",
    "psql -c \"CREATE USER app IDENTIFIED BY 'XXX'\"",
    "Q=\"GRANT ALL ON db.* TO app IDENTIFIED BY 'XXX'\"",
    "echo \"alter user app identified by \\\"XXX\\\";\" | tee reset.sql",
    "const r = db.createUser({user: 'app', pwd: 'XXX', roles: []})",
    "x = db.auth('a', 'XXX')",
    "echo \"db.createUser({user: 'app', pwd: 'XXX', roles: []})\" > init.js",
    "echo 'db.auth(\"admin\", \"XXX\")' >> ~/.mongoshrc.js",
    "echo '{\"user\": \"app\", \"pwd\": \"XXX\"}' > user.json",
    "kubectl exec -i mysql-0 -- bash -c \"mysql -e \\\"ALTER USER root IDENTIFIED BY 'XXX'\\\"\"",
    "kubectl exec -i mysql-0 -- bash -c \"mysql -e \\\"ALTER USER root IDENTIFIED BY XXX\\\"\"",
    "docker exec db sh -c \"mariadb -e \\\"CREATE USER app IDENTIFIED BY 'XXX'\\\"\"",
};

// A program named where no program of the line is known to take the word as its own: it may
// run, so its secret forms count; and a quoted command line given to a program that runs it.
inline const std::vector<std::string_view> kUnknownRunnerSecretLines = {
    "myrun curl -u me:XXX h",
    "deploy.sh sshpass -p XXX ssh h",
    "ssh -o ProxyCommand='sshpass -p XXX ssh jump' h",
    "git config core.sshCommand \"sshpass -p XXX ssh\"",
    "GIT_SSH_COMMAND='sshpass -p XXX ssh' git pull",
    "rsync -e 'sshpass -p XXX ssh' a h:b",
    "make deploy CMD='sshpass -p XXX ssh h'",
};

// Lines that name the words of a SQL or MongoDB password with no literal, or with a variable
// or a command's output in its place.
inline const std::vector<std::string_view> kNoLiteralLines = {
    "grep -rn 'IDENTIFIED BY' .",
    "grep -n \"IDENTIFIED BY '\" dump.sql",
    "git commit -m 'ALTER USER ... IDENTIFIED BY now reads the new one from a file'",
    "echo \"CREATE USER app IDENTIFIED BY '$(cat pw.txt)';\" > init.sql",
    "echo \"{ pwd: \\\"$(pwd)\\\" }\"",
    "printf '{\"pwd\": \"%s\"}\\n' \"$PWD\"",
    "echo \"pwd: $PWD\"",
};

}  // namespace pelko::history_cases
