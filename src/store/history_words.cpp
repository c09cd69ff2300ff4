// Simple commands and their own programs. The programs that run another are rows of one
// table: their options (those that take a value), the words between them and the command.
#include "store/history_words.h"

#include <optional>

#include "util/unicode.h"

namespace pelko::history_words {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_separator(char c) { return c == ';' || c == '|' || c == '&' || c == '(' || c == ')'; }
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string unquoted(std::string_view w) {
  std::string out;
  for (char c : w)
    if (c != '\'' && c != '"') out += c;
  return out;
}

// A program that runs another one: its options, then (for some) NAME=value words or a fixed
// number of operands, then the command it runs.
struct Runner {
  std::vector<std::string_view> programs;
  std::vector<std::string_view> subcommands;  // runs a command only behind one of these (docker exec)
  std::string_view valued;                    // getopt letters that take a value
  std::vector<std::string_view> names;        // long names (dashes included) that take the next word
  std::string_view command_letters = {};      // letters whose value is the command line itself (sh -c)
  std::vector<std::string_view> command_names = {};  // the same for long names (su --command)
  size_t operands = 0;           // words before the command: timeout's duration, ssh's host
  bool settings = false;         // NAME=value words before the command (env, sudo)
  bool runs_operand = true;      // false: only the value of a command letter is run (su)
  bool subcommand_anywhere = false;  // the subcommand may follow any words (find .. -exec)
  std::vector<std::string_view> through = {};  // words that may come before the subcommand (compose)
};

const std::vector<Runner>& runners() {
  static const std::vector<Runner> rows = {
      // the shell's own words in front of a command
      {{"!", "{", "if", "then", "else", "elif", "do", "while", "until", "command", "builtin", "eval", "nohup",
        "setsid"},
       {},
       "",
       {}},
      {{"time"}, {}, "fo", {"--format", "--output"}},
      {{"pkexec"}, {}, "", {"--user"}},
      {{"exec"}, {}, "a", {}},
      {{"sudo"},
       {},
       "aCcDgpRrTtUu",
       {"--auth-type", "--close-from", "--login-class", "--chdir", "--group", "--prompt", "--chroot", "--role",
        "--type", "--command-timeout", "--other-user", "--user"},
       "",
       {},
       0,
       true},
      {{"doas"}, {}, "uC", {}},
      {{"env"}, {}, "uC", {"--unset", "--chdir"}, "S", {"--split-string"}, 0, true},
      {{"nice"}, {}, "n", {"--adjustment"}},
      {{"ionice"}, {}, "cnpPu", {"--class", "--classdata", "--pid", "--pgid", "--uid"}},
      {{"stdbuf"}, {}, "ioe", {"--input", "--output", "--error"}},
      {{"timeout"}, {}, "ks", {"--kill-after", "--signal"}, "", {}, 1},
      {{"chroot"}, {}, "", {"--userspec", "--groups"}, "", {}, 1},
      {{"watch"}, {}, "nq", {"--interval", "--equexit"}},
      {{"xargs"},
       {},
       "adEILnPs",
       {"--arg-file", "--delimiter", "--max-args", "--max-procs", "--max-chars", "--process-slot-var"}},
      {{"parallel"},
       {},
       "adEIjLnNPSs",
       {"--arg-file", "--delimiter", "--jobs", "--max-args", "--max-lines", "--sshlogin", "--sshloginfile",
        "--tmpdir", "--workdir", "--timeout", "--retries", "--joblog", "--results"}},
      // the command of -exec, -execdir, -ok and -okdir
      {{"find"}, {"-exec", "-execdir", "-ok", "-okdir"}, "", {}, "", {}, 0, false, true, true},
      {{"sh", "bash", "dash", "zsh", "ksh", "mksh"}, {}, "oO", {}, "c"},
      {{"su"},
       {},
       "gGsw",
       {"--group", "--supp-group", "--shell", "--whitelist-environment"},
       "c",
       {"--command", "--session-command"},
       0,
       false,
       false},
      {{"strace"}, {}, "abeEIoOpPsSuUX", {}},
      // the remote command behind the host
      {{"ssh"}, {}, "BbcDEeFIiJLlmOoPpQRSWw", {}, "", {}, 1},
      // the command in a container behind the image (run) or the container or service (exec)
      {{"docker", "podman", "docker-compose", "podman-compose"},
       {"exec", "run"},
       "acefhHlmpuvw",
       {"--config", "--context", "--host", "--log-level", "--file", "--project-name", "--project-directory",
        "--profile", "--index", "--env", "--env-file", "--user", "--workdir",
        "--detach-keys", "--name", "--network", "--net", "--entrypoint", "--mount", "--label", "--restart", "--volume",
        "--publish", "--hostname", "--memory", "--cpus", "--platform", "--pull", "--log-driver", "--log-opt",
        "--add-host", "--dns", "--device", "--cap-add", "--cap-drop", "--security-opt", "--tmpfs", "--ulimit",
        "--shm-size", "--gpus", "--pid", "--ipc", "--runtime", "--volumes-from", "--link", "--expose", "--attach",
        "--cpu-shares"},
       "",
       {},
       1,
       false,
       true,
       false,
       {"compose", "container"}},
      {{"kubectl"},
       {"exec"},
       "ncsf",
       {"--namespace", "--container", "--context", "--kubeconfig", "--server", "--cluster", "--user", "--filename",
        "--pod-running-timeout"},
       "",
       {},
       1},
  };
  return rows;
}

bool one_of(std::string_view word, const std::vector<std::string_view>& names) {
  for (auto n : names)
    if (word == n) return true;
  return false;
}

const Runner* runner_of(const std::string& prog) {
  for (const Runner& r : runners())
    if (one_of(prog, r.programs)) return &r;
  return nullptr;
}

// The index of the word after w[i] that does not continue it inside quotes.
size_t next_word(const Simple& s, size_t i) {
  ++i;
  while (i < s.words.size() && s.joined[i]) ++i;
  return i;
}

// The command that the runner at s.words[at] runs: the index of its first word, if any.
std::optional<size_t> command_behind(const Runner& r, const Simple& s, size_t at) {
  const auto& w = s.words;
  // A runner inside a quoted command line (ssh h 'sudo cmd ..', sh -c 'env A=1 cmd ..') is
  // followed by the words of that line, each its own; elsewhere a quoted option value
  // ("%e %M") is one word.
  const bool in_quoted_line = at + 1 < w.size() && s.joined[at + 1];
  auto step = [&](size_t i) { return in_quoted_line ? i + 1 : next_word(s, i); };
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
  while (j < w.size()) {
    const std::string& a = w[j];
    if (a == "--" || a == "-") {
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
        if (r.valued.find(a[k]) != std::string_view::npos) {
          if (k + 1 == a.size()) after = step(after);
          break;
        }
      }
      j = after;
    } else if (r.settings && assignment(a)) {
      j = step(j);
    } else if (operands > 0 || !r.runs_operand) {
      if (operands > 0) --operands;
      j = step(j);
    } else {
      return j;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<Simple> simple_commands(std::string_view cmd) {
  std::vector<Simple> out(1);
  std::string word;
  char quote = 0;
  bool joined = false;
  auto end_word = [&] {
    if (!word.empty()) {
      out.back().words.push_back(unquoted(word));
      out.back().joined.push_back(joined);
      joined = quote != 0;
    }
    word.clear();
  };
  for (size_t i = 0; i < cmd.size(); ++i) {
    const char c = cmd[i];
    if (c == '\'' || c == '"') {
      if (quote == 0) {
        quote = c;
      } else if (quote == c) {
        quote = 0;
      }
    }
    // 2>&1, >&2, &>log: the & of a redirection is part of its word
    const bool redirecting = c == '&' && ((!word.empty() && (word.back() == '>' || word.back() == '<')) ||
                                          (i + 1 < cmd.size() && cmd[i + 1] == '>'));
    if (is_blank(c)) {
      end_word();
    } else if (is_separator(c) && !redirecting) {
      end_word();
      joined = false;
      const bool pipe = c == '|' && (i + 1 >= cmd.size() || cmd[i + 1] != '|') && (i == 0 || cmd[i - 1] != '|');
      if (!out.back().words.empty() || pipe) out.emplace_back();
      if (pipe) out.back().piped_into = true;
    } else {
      word += c;
    }
  }
  end_word();
  return out;
}

std::string program_name(const std::string& word) {
  const size_t slash = word.rfind('/');
  return ascii_lower(slash == std::string::npos ? word : word.substr(slash + 1));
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

std::vector<size_t> own_programs(const Simple& s) {
  std::vector<size_t> out;
  const auto& w = s.words;
  size_t i = 0;
  // assignments and redirections may come before the program: A=1 2>/dev/null cmd
  for (bool bare = false; i < w.size(); i = next_word(s, i)) {
    if (assignment(w[i])) continue;
    if (!redirection(w[i], bare)) break;
    if (bare) i = next_word(s, i);
    if (i >= w.size()) break;
  }
  while (i < w.size()) {
    out.push_back(i);
    const Runner* r = runner_of(program_name(w[i]));
    if (r == nullptr) break;
    const std::optional<size_t> next = command_behind(*r, s, i);
    if (!next || *next >= w.size()) break;
    i = *next;
  }
  return out;
}

}  // namespace pelko::history_words
