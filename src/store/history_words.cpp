// Simple commands and their own programs. The programs that run another are rows of one
// table: their options (those that take a value), the words between them and the command.
#include "store/history_words.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "util/unicode.h"

namespace pelko::history_words {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_separator(char c) {
  return c == ';' || c == '|' || c == '&' || c == '(' || c == ')' || c == '`' || c == '\n';
}
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A program that runs another one: its options, then (for some) NAME=value words or a fixed
// number of operands, then the command it runs.
struct Runner {
  std::vector<std::string_view> programs;
  std::vector<std::string_view> subcommands = {};  // runs a command only behind one of these (docker exec)
  std::vector<std::string_view> through = {};      // words that may come before the subcommand (compose)
  bool subcommand_anywhere = false;                // the subcommand may follow any words (find .. -exec)
  std::string_view valued = {};                    // getopt letters that take a value
  std::vector<std::string_view> names = {};        // long names (dashes included) that take the next word
  std::string_view command_letters = {};           // letters whose value is the command line itself (sh -c)
  std::vector<std::string_view> command_names = {};  // the same for long names (su --command)
  size_t operands = 0;            // words before the command: timeout's duration, ssh's host
  bool settings = false;          // NAME=value words before the command (env, sudo)
  bool runs_operand = true;       // false: only the value of a command letter is run (su)
  std::string_view operand_letters = {};  // letters with which it runs its operand after all (runuser -u)
  bool here_string = false;       // the text of a here-string is a command line it runs (at now <<< 'cmd')
};

const std::vector<Runner>& runners() {
  static const std::vector<Runner> rows = {
      // the shell's own words in front of a command, and programs whose options take no word
      // of their own (valgrind --tool=memcheck)
      {.programs = {"!", "{", "if", "then", "else", "elif", "do", "while", "until", "command", "builtin", "eval",
                    "nohup", "setsid", "coproc", "unbuffer", "catchsegv", "busybox", "valgrind", "firejail"}},
      {.programs = {"time"}, .valued = "fo", .names = {"--format", "--output"}},
      {.programs = {"pkexec"}, .names = {"--user"}},
      {.programs = {"exec"}, .valued = "a"},
      {.programs = {"sudo"},
       .valued = "aCcDgpRrTtUu",
       .names = {"--auth-type", "--close-from", "--login-class", "--chdir", "--group", "--prompt", "--chroot", "--role",
                 "--type", "--command-timeout", "--other-user", "--user"},
       .settings = true},
      {.programs = {"doas"}, .valued = "uC"},
      {.programs = {"env"},
       .valued = "uC",
       .names = {"--unset", "--chdir"},
       .command_letters = "S",
       .command_names = {"--split-string"},
       .settings = true},
      {.programs = {"nice"}, .valued = "n", .names = {"--adjustment"}},
      {.programs = {"ionice"}, .valued = "cnpPu", .names = {"--class", "--classdata", "--pid", "--pgid", "--uid"}},
      {.programs = {"stdbuf"}, .valued = "ioe", .names = {"--input", "--output", "--error"}},
      {.programs = {"timeout"}, .valued = "ks", .names = {"--kill-after", "--signal"}, .operands = 1},
      {.programs = {"chroot"}, .names = {"--userspec", "--groups"}, .operands = 1},
      {.programs = {"watch"}, .valued = "nq", .names = {"--interval", "--equexit"}},
      {.programs = {"xargs"},
       .valued = "adEILnPs",
       .names = {"--arg-file", "--delimiter", "--max-args", "--max-procs", "--max-chars", "--process-slot-var"}},
      {.programs = {"parallel"},
       .valued = "adEIjLnNPSs",
       .names = {"--arg-file", "--delimiter", "--jobs", "--max-args", "--max-lines", "--sshlogin", "--sshloginfile",
                 "--tmpdir", "--workdir", "--timeout", "--retries", "--joblog", "--results"}},
      // the command of -exec, -execdir, -ok and -okdir
      {.programs = {"find"}, .subcommands = {"-exec", "-execdir", "-ok", "-okdir"}, .subcommand_anywhere = true},
      {.programs = {"sh", "bash", "dash", "zsh", "ksh", "mksh"}, .valued = "oO", .command_letters = "c",
       .here_string = true},
      {.programs = {"su", "runuser"},
       .valued = "gGsuw",
       .names = {"--group", "--supp-group", "--shell", "--whitelist-environment", "--user"},
       .command_letters = "c",
       .command_names = {"--command", "--session-command"},
       .runs_operand = false,
       .operand_letters = "u",
       .here_string = true},
      {.programs = {"strace"}, .valued = "abeEIoOpPsSuUX"},
      {.programs = {"ltrace"}, .valued = "aADeFlnopsuwx", .names = {"--align", "--indent", "--library", "--output"}},
      {.programs = {"gdb"}, .command_names = {"--args"}, .runs_operand = false},
      // the remote command behind the host
      {.programs = {"ssh"}, .valued = "BbcDEeFIiJLlmOoPpQRSWw", .operands = 1, .here_string = true},
      // the command in a container behind the image (run) or the container or service (exec)
      {.programs = {"docker", "podman", "nerdctl", "docker-compose", "podman-compose"},
       .subcommands = {"exec", "run"},
       .through = {"compose", "container"},
       .valued = "acefhHlmpuvw",
       .names = {"--config", "--context", "--host", "--log-level", "--file", "--project-name", "--project-directory",
                 "--profile", "--index", "--env", "--env-file", "--user", "--workdir", "--detach-keys", "--name",
                 "--network", "--net", "--entrypoint", "--mount", "--label", "--restart", "--volume", "--publish",
                 "--hostname", "--memory", "--cpus", "--platform", "--pull", "--log-driver", "--log-opt", "--add-host",
                 "--dns", "--device", "--cap-add", "--cap-drop", "--security-opt", "--tmpfs", "--ulimit", "--shm-size",
                 "--gpus", "--pid", "--ipc", "--runtime", "--volumes-from", "--link", "--expose", "--attach",
                 "--cpu-shares"},
       .operands = 1},
      {.programs = {"kubectl", "oc"},
       .subcommands = {"exec"},
       .valued = "ncsf",
       .names = {"--namespace", "--container", "--context", "--kubeconfig", "--server", "--cluster", "--user",
                 "--filename", "--pod-running-timeout"},
       .operands = 1},
      {.programs = {"lxc"},
       .subcommands = {"exec"},
       .names = {"--env", "--cwd", "--user", "--group", "--mode", "--project"},
       .operands = 1},
      {.programs = {"ip"}, .subcommands = {"exec"}, .through = {"netns"}, .valued = "nbf", .operands = 1},
      // the CPU list or mask, the lock file, the priority, the user or group behind the options
      {.programs = {"taskset"}, .operands = 1},
      {.programs = {"flock"},
       .valued = "wE",
       .names = {"--timeout", "--wait", "--conflict-exit-code"},
       .command_letters = "c",
       .command_names = {"--command"},
       .operands = 1},
      {.programs = {"chrt"}, .valued = "TPD", .names = {"--sched-runtime", "--sched-period", "--sched-deadline"},
       .operands = 1},
      {.programs = {"gosu"}, .operands = 1},
      {.programs = {"sg"}, .command_letters = "c", .operands = 1},
      {.programs = {"setpriv"},
       .names = {"--reuid", "--regid", "--ruid", "--rgid", "--euid", "--egid", "--groups", "--securebits",
                 "--pdeathsig", "--inh-caps", "--ambient-caps", "--bounding-set", "--selinux-label",
                 "--apparmor-profile", "--landlock-access", "--landlock-rule"}},
      {.programs = {"script"},
       .valued = "EIOBTmo",
       .names = {"--echo", "--log-in", "--log-out", "--log-io", "--log-timing", "--logging-format", "--output-limit"},
       .command_letters = "c",
       .command_names = {"--command"},
       .runs_operand = false},
      // the shell command of a new session, window, pane or popup, or the keys typed into one
      {.programs = {"tmux"},
       .subcommands = {"new", "new-session", "new-window", "neww", "split-window", "splitw", "respawn-pane",
                       "respawnp", "respawn-window", "respawnw", "run-shell", "run", "display-popup", "popup",
                       "send-keys", "send"},
       .valued = "cefFlLnsStTxy"},
      {.programs = {"screen"}, .valued = "cehpsStT"},
      {.programs = {"fakeroot"}, .valued = "lisb", .names = {"--lib", "--faked"}},
      {.programs = {"proxychains", "proxychains4"}, .valued = "f"},
      {.programs = {"torsocks"}, .valued = "uapP", .names = {"--user", "--pass", "--address", "--port"}},
      {.programs = {"unshare"},
       .valued = "RwSGl",
       .names = {"--propagation", "--setgroups", "--map-user", "--map-group", "--map-users", "--map-groups", "--root",
                 "--wd", "--setuid", "--setgid", "--monotonic", "--boottime", "--load-interp"}},
      {.programs = {"nsenter"}, .valued = "tGS", .names = {"--target", "--setgid", "--setuid"}},
      {.programs = {"numactl"},
       .valued = "imNCpPw",
       .names = {"--interleave", "--membind", "--cpunodebind", "--physcpubind", "--preferred", "--preferred-many",
                 "--weighted-interleave", "--cpubind"}},
      {.programs = {"cpulimit"}, .valued = "lpePc", .names = {"--limit", "--pid", "--exe", "--path", "--cpu"}},
      {.programs = {"systemd-run"},
       .valued = "upHME",
       .names = {"--unit", "--property", "--host", "--machine", "--setenv", "--description", "--slice", "--uid",
                 "--gid", "--nice", "--working-directory", "--service-type", "--on-active", "--on-boot",
                 "--on-startup", "--on-unit-active", "--on-unit-inactive", "--on-calendar", "--timer-property",
                 "--path-property", "--socket-property"}},
      {.programs = {"caffeinate"}, .valued = "tw"},
      {.programs = {"xvfb-run"},
       .valued = "efnpsw",
       .names = {"--error-file", "--auth-file", "--server-num", "--xauth-protocol", "--server-args", "--wait"}},
      {.programs = {"sshpass"}, .valued = "fdpP"},
      // the time is any number of words; the commands come on standard input
      {.programs = {"at", "batch"}, .valued = "qft", .runs_operand = false, .here_string = true},
  };
  return rows;
}

bool one_of(std::string_view word, const std::vector<std::string_view>& names) {
  for (auto n : names)
    if (word == n) return true;
  return false;
}

// Programs that take every word behind them as a name, a value or text of their own and run
// none of them as a command.
const std::vector<std::string_view>& plain_programs() {
  static const std::vector<std::string_view> rows = {
      // text (echo, printf, grep, sed and the like are text_programs)
      "cut", "sort", "uniq", "wc", "head", "tail", "cat", "tac", "less", "more", "tee", "diff", "cmp", "comm", "column",
      "fold", "fmt", "nl", "paste", "join", "expand", "base64", "md5sum", "sha1sum", "sha256sum", "sha512sum",
      "jq", "yq", "xxd", "od", "hexdump", "strings", "iconv", "gettext", "envsubst",
      // files and folders
      "ls", "ll", "cp", "mv", "rm", "ln", "mkdir", "rmdir", "touch", "chmod", "chown", "chgrp", "stat", "file",
      "readlink", "realpath", "basename", "dirname", "du", "df", "install", "mktemp", "truncate", "dd", "shred",
      "tar", "gzip", "gunzip", "zcat", "xz", "unxz", "bzip2", "zstd", "vi", "vim", "nvim", "nano", "emacs", "code",
      "mount", "umount", "locate", "tree", "which", "whereis", "man", "info", "help", "type", "hash",
      // the shell's own words that take names and values
      "cd", "pushd", "popd", "test", "[", "[[", ":", "true", "false", "read", "local", "export", "declare",
      "typeset", "readonly", "unset", "set", "shift", "return", "exit", "break", "continue", "wait", "umask",
      "ulimit", "getopts", "history", "fc", "jobs", "fg", "bg", "disown", "let", "shopt", "complete", "compgen",
      "unalias",
      // processes, services, logs and packages
      "ps", "kill", "pkill", "pgrep", "killall", "pidof", "top", "htop", "free", "uptime", "journalctl",
      "systemctl", "service", "dmesg", "lsof", "apt", "apt-get", "apt-cache", "dpkg", "dpkg-query", "rpm", "yum",
      "dnf", "snap", "flatpak", "date", "sleep", "hostname", "id", "whoami", "groups", "uname", "lsblk", "blkid",
      "ss", "netstat", "ping", "dig", "host", "nslookup", "traceroute", "tput", "stty", "clear", "reset",
      "git", "make", "cmake", "seq", "yes", "expr", "bc",
  };
  return rows;
}

// What the words know of a program: the runner it is, or whether it runs none of its words
// (and takes them as text).
struct Known {
  const Runner* runner = nullptr;
  Kind kind = Kind::unknown;
};

const Known* known_of(std::string_view prog) {
  static const std::unordered_map<std::string_view, Known> by_name = [] {
    std::unordered_map<std::string_view, Known> m;
    for (auto name : plain_programs()) m[name] = {nullptr, Kind::plain};
    // text and patterns: a command line named there is not run
    for (auto name : {"echo", "printf", "grep", "egrep", "fgrep", "zgrep", "rg", "ag", "ack", "sed", "logger", "wall",
                      "tr"})
      m[name] = {nullptr, Kind::text};
    for (const Runner& r : runners())
      for (auto name : r.programs) m[name] = {&r, Kind::runner};
    return m;
  }();
  const auto it = by_name.find(prog);
  return it == by_name.end() ? nullptr : &it->second;
}

const Runner* runner_of(std::string_view prog) {
  const Known* k = known_of(prog);
  return k == nullptr ? nullptr : k->runner;
}

// The first word from s.words[i] on that is no assignment or redirection: the program of a
// command (A=1 2>/dev/null cmd).
size_t program_word(const Simple& s, size_t i) {
  const int line = i < s.words.size() ? s.inner[i] : 0;
  for (bool bare = false; i < s.words.size();) {
    if (assignment(s.words[i])) {
      i = next_word(s, i, line);
    } else if (redirection(s.words[i], bare)) {
      i = next_word(s, i, line);
      if (bare) i = next_word(s, i, line);
    } else {
      break;
    }
  }
  return i;
}

// The command that the runner at s.words[at] runs: the index of its first word, if any.
std::optional<size_t> command_behind(const Runner& r, const Simple& s, size_t at) {
  const auto& w = s.words;
  // A runner inside a quoted command line (ssh h 'sudo cmd ..', sh -c 'env A=1 cmd ..') is
  // followed by the words of that line; a quoted option value ("%e %M") is one word, also
  // inside such a line.
  const int line = s.inner[at];
  auto step = [&](size_t i) { return next_word(s, i, line); };
  size_t j = step(at);
  if (!r.subcommands.empty()) {
    while (j < w.size() && !one_of(w[j], r.subcommands)) {
      const std::string& a = w[j];
      if (r.subcommand_anywhere) {
        j = step(j);
        continue;
      }
      if (one_of(a, r.through)) {
        j = step(j);
        continue;
      }
      if (a.size() < 2 || a[0] != '-') return std::nullopt;  // another subcommand
      size_t after = step(j);
      if (starts_with(a, "--")) {
        if (one_of(a, r.names)) after = step(after);
      } else if (r.valued.find(a.back()) != std::string_view::npos) {
        after = step(after);
      }
      j = after;
    }
    if (j >= w.size()) return std::nullopt;
    j = step(j);
  }
  size_t operands = r.operands;
  bool runs_operand = r.runs_operand;
  while (j < w.size()) {
    const std::string& a = w[j];
    bool bare = false;
    if (redirection(a, bare)) {
      // exec 3>&1 cmd; at now <<< 'cmd'
      if (bare && r.here_string && a == "<<<") return step(j);
      j = step(j);
      if (bare) j = step(j);
    } else if (a == "--" || a == "-") {
      j = step(j);
    } else if (a[0] == '-' && starts_with(a, "--")) {
      const std::string_view name = std::string_view(a).substr(0, a.find('='));
      const bool attached = name.size() < a.size();
      if (one_of(name, r.command_names)) return attached ? std::nullopt : std::optional<size_t>(step(j));
      j = step(j);
      if (!attached && one_of(name, r.names)) j = step(j);
    } else if (a[0] == '-') {
      size_t after = step(j);
      for (size_t k = 1; k < a.size(); ++k) {
        if (r.command_letters.find(a[k]) != std::string_view::npos) {
          // "-cCMD" holds the command inside the word: not one of ours to judge
          if (k + 1 < a.size()) return std::nullopt;
          return after;
        }
        if (r.operand_letters.find(a[k]) != std::string_view::npos) runs_operand = true;
        if (r.valued.find(a[k]) != std::string_view::npos) {
          if (k + 1 == a.size()) after = step(after);
          break;
        }
      }
      j = after;
    } else if (r.settings && assignment(a)) {
      j = step(j);
    } else if (operands > 0 || !runs_operand) {
      if (operands > 0) --operands;
      j = step(j);
    } else {
      return j;
    }
  }
  return std::nullopt;
}

}  // namespace

void simple_commands(std::string_view cmd, Split& split) {
  split.words.clear();
  split.depth.clear();
  split.inner.clear();
  split.marks.clear();
  std::vector<Split::Mark>& marks = split.marks;
  marks.push_back({0});
  auto simple_empty = [&] { return split.words.size() == marks.back().from; };
  // The word read so far, as the shell hands it on: quoting marks are left out, and so is a
  // backslash that makes a quote mark plain text (the mark stays as text); other backslashes
  // stay (\\srv\share, \;).
  std::string word;
  bool started = false;  // a word is being read (also '' that gives an empty word)
  // The quotes open, the outermost first: ' and " as written, and e for a \" inside double
  // quotes (the quote of a command line quoted in a quoted one: sh -c "mysql -e \"..\"").
  // Each kind is open at most once: a mark of a kind already open closes it and every quote
  // opened inside it.
  std::string open;
  int depth = 0;  // the quotes open before the word (Simple::depth)
  auto end_word = [&] {
    if (started) {
      split.words.push_back(word);
      split.depth.push_back(depth);
      split.inner.push_back(static_cast<int>(open.size()));
    }
    word.clear();
    started = false;
  };
  auto begin_word = [&] {
    if (!started) depth = static_cast<int>(open.size());
    started = true;
  };
  auto quote = [&](char kind) {
    begin_word();
    const size_t at = open.find(kind);
    if (at == std::string::npos) {
      open += kind;
    } else {
      open.resize(at);
    }
  };
  auto in = [&](char kind) { return open.find(kind) != std::string::npos; };
  for (size_t i = 0; i < cmd.size(); ++i) {
    const char c = cmd[i];
    const char next = i + 1 < cmd.size() ? cmd[i + 1] : '\0';
    if (c == '\\') {
      // a backslash at the end of a line continues it on the next
      if (next == '\n' || (next == '\r' && cmd.substr(i + 2, 1) == "\n")) {
        i += next == '\r' ? 2 : 1;
        continue;
      }
      const bool single = !open.empty() && open.back() == '\'';
      if (open.empty() && next != '\0') {
        // outside quotes the next character is plain text: \sshpass, \", \;, an escaped blank
        begin_word();
        if (next != '\'' && next != '"') word += c;
        word += next;
        ++i;
        continue;
      }
      if (!single && in('"') && next == '"') {
        quote('e');
        ++i;
        continue;
      }
      if (!single && in('"') && next == '\\') {
        begin_word();
        word += "\\\\";
        ++i;
        continue;
      }
      begin_word();
      word += c;
      continue;
    }
    if (c == '\'') {
      quote('\'');
      continue;
    }
    if (c == '"') {
      quote('"');
      continue;
    }
    // 2>&1, >&2, &>log: the & of a redirection is part of its word
    const bool redirecting = c == '&' && ((!word.empty() && (word.back() == '>' || word.back() == '<')) || next == '>');
    if (is_separator(c) && !redirecting) {
      const bool call = c == '(' && started;
      end_word();
      if (call) marks.back().call = true;
      const bool pipe = c == '|' && next != '|' && (i == 0 || cmd[i - 1] != '|');
      if (!simple_empty() || pipe) marks.push_back({static_cast<uint32_t>(split.words.size())});
      if (pipe) marks.back().piped_into = true;
    } else if (is_blank(c)) {
      end_word();
    } else {
      begin_word();
      word += c;
    }
  }
  end_word();
}

Simple Split::operator[](size_t k) const {
  const size_t from = marks[k].from;
  const size_t n = (k + 1 < marks.size() ? marks[k + 1].from : words.size()) - from;
  return {.words = std::span<const std::string>(words).subspan(from, n),
          .depth = std::span<const int>(depth).subspan(from, n),
          .inner = std::span<const int>(inner).subspan(from, n),
          .piped_into = marks[k].piped_into,
          .call = marks[k].call};
}

size_t next_word(const Simple& s, size_t i, int line) {
  ++i;
  while (i < s.words.size() && s.depth[i] > line) ++i;
  return i;
}

size_t line_end(const Simple& s, size_t at, size_t limit) {
  limit = std::min(limit, s.words.size());
  if (s.inner[at] == 0) return limit;
  size_t i = at + 1;
  while (i < limit && s.depth[i] >= s.inner[at]) ++i;
  return i;
}

std::string program_name(const std::string& word) {
  const size_t slash = word.rfind('/');
  std::string name;
  for (char c : std::string_view(word).substr(slash == std::string::npos ? 0 : slash + 1))
    if (c != '\\') name += c;
  const size_t bang = name.find_first_not_of('!');
  if (bang != std::string::npos) name.erase(0, bang);
  return ascii_lower(name);
}

bool assignment(const std::string& word) {
  size_t n = 0;
  while (n < word.size() && is_name_char(word[n])) ++n;
  return n > 0 && n < word.size() && word[n] == '=' && !(word[0] >= '0' && word[0] <= '9');
}

bool redirection(const std::string& a, bool& bare) {
  size_t n = starts_with(a, "&>") ? 1 : 0;
  while (n < a.size() && a[n] >= '0' && a[n] <= '9') ++n;
  if (n >= a.size() || (a[n] != '<' && a[n] != '>')) return false;
  bare = a.find_first_not_of("<>&", n) == std::string::npos;
  return true;
}

Kind program_kind(std::string_view prog) {
  const Known* k = known_of(prog);
  return k == nullptr ? Kind::unknown : k->kind;
}

void own_programs(const Simple& s, std::vector<size_t>& out) {
  out.clear();
  for (size_t i = program_word(s, 0); i < s.words.size();) {
    out.push_back(i);
    const Runner* r = runner_of(program_name(s.words[i]));
    if (r == nullptr) break;
    const std::optional<size_t> next = command_behind(*r, s, i);
    if (!next) break;
    i = program_word(s, *next);
  }
}

}  // namespace pelko::history_words
