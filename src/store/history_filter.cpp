// The history's secret filter: filter words first, then a look at the words of each
// simple command for the options that take a password as their value and the programs
// that take one as a plain argument. The per-program rules are rows of two tables.
#include "store/history_filter.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "util/unicode.h"

namespace pelko {

namespace {

// Commands that hold any of these (ASCII case ignored) are never remembered.
constexpr std::array<std::string_view, 14> kFilterWords = {
    "password",   "passwd",      "mysql -p",  "mysql -u",      "token=",     "secret",     "api_key",
    "apikey",     "access_key",  "private_key", "begin rsa",   "begin openssh", "auth-token", "authorization:",
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_separator(char c) { return c == ';' || c == '|' || c == '&' || c == '(' || c == ')'; }
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string unquoted(std::string_view w) {
  std::string out;
  for (char c : w)
    if (c != '\'' && c != '"') out += c;
  return out;
}

// One simple command: its words, which of them continue the word before inside quotes,
// and whether output of another command is piped into it.
struct Simple {
  std::vector<std::string> words;
  std::vector<bool> joined;  // joined[i]: words[i] is the rest of a quoted word ('get f.pdf')
  bool piped_into = false;
};

// Splits at ; | & ( ) and blanks; quotes are dropped from the words, not honoured as
// grouping (a quoted separator splits too, which only ever makes a word shorter). A word
// split off by a blank inside quotes is marked as joined to the one before it.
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
    if (is_blank(c)) {
      end_word();
    } else if (is_separator(c)) {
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

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// NAME=value with a non-empty value, NAME looking like a password's.
bool secret_assignment(const std::string& word) {
  size_t n = 0;
  while (n < word.size() && is_name_char(word[n])) ++n;
  if (n == 0 || n + 1 >= word.size() || word[n] != '=' || (word[0] >= '0' && word[0] <= '9')) return false;
  // parts of the name between underscores: DB_PASS, MYSQL_PWD, KEY_PASSPHRASE (not PWD itself)
  const std::string name = ascii_lower(std::string_view(word).substr(0, n));
  if (name == "pwd") return false;
  size_t from = 0;
  while (from <= name.size()) {
    size_t to = name.find('_', from);
    if (to == std::string::npos) to = name.size();
    const std::string_view part = std::string_view(name).substr(from, to - from);
    if (part == "pass" || part == "pwd" || part == "passphrase") return true;
    from = to + 1;
  }
  return false;
}

// A here-string or here-document ("<<< text", "<<EOF") somewhere in the simple command.
bool feeds_text(const Simple& s) {
  for (const auto& w : s.words)
    if (w.find("<<") != std::string::npos) return true;
  return false;
}

// The options of one program in a simple command: the words behind its name.
bool program_option(const Simple& s, size_t at) {
  const std::string prog = program_name(s.words[at]);
  const auto& w = s.words;
  for (size_t i = at + 1; i < w.size(); ++i) {
    const std::string& a = w[i];
    const bool has_next = i + 1 < w.size();
    if (starts_with(prog, "mysql") || starts_with(prog, "mariadb")) {
      // -p alone asks at a prompt; -pVALUE carries the password
      if (starts_with(a, "-p") && a.size() > 2) return true;
    } else if (prog == "sshpass") {
      if (starts_with(a, "-p") && (a.size() > 2 || has_next)) return true;
    } else if (prog == "redis-cli") {
      if (starts_with(a, "-a") && (a.size() > 2 || has_next)) return true;
    } else if (prog == "curl") {
      std::string value;
      if (a == "-u" || a == "--user") {
        if (has_next) value = w[i + 1];
      } else if (starts_with(a, "--user=")) {
        value = a.substr(7);
      } else if (starts_with(a, "-u")) {
        value = a.substr(2);
      }
      const size_t colon = value.find(':');
      if (colon != std::string::npos && colon + 1 < value.size()) return true;
    } else if (prog == "sudo") {
      // a password fed to sudo on its standard input: piped in, or written into the
      // command line as a here-string or here-document
      if (!s.piped_into && !feeds_text(s)) return false;
      if (a == "--stdin") return true;
      if (a[0] != '-') return false;  // the command sudo runs: its options are not sudo's
      if (a.size() > 1 && a[1] != '-') {
        if (a.find('S') != std::string::npos) return true;
        // options whose value is the next word
        if (a.size() == 2 && std::string_view("ugpCDhrtUT").find(a[1]) != std::string_view::npos) ++i;
      }
    } else {
      return false;
    }
  }
  return false;
}

// The value of a short option in a getopt-style cluster at w[i] ("-w X", "-wX", "-xw X"):
// the text after the letter, else the next word; nullopt when the letter is not there or
// has no value. `valued` lists the program's other letters that take a value (the rest of
// the cluster is then theirs).
std::optional<std::string> short_value(const std::vector<std::string>& w, size_t i, char letter,
                                       std::string_view valued) {
  const std::string& a = w[i];
  if (a.size() < 2 || a[0] != '-' || a[1] == '-') return std::nullopt;
  for (size_t j = 1; j < a.size(); ++j) {
    if (a[j] == letter) {
      if (j + 1 < a.size()) return a.substr(j + 1);
      if (i + 1 < w.size()) return w[i + 1];
      return std::nullopt;
    }
    if (valued.find(a[j]) != std::string_view::npos) return std::nullopt;
  }
  return std::nullopt;
}

// The value of a long option at w[i] ("--name X" or "--name=X"); `name` includes its dashes.
std::optional<std::string> long_value(const std::vector<std::string>& w, size_t i, std::string_view name) {
  const std::string& a = w[i];
  if (a == name) return i + 1 < w.size() ? std::optional<std::string>(w[i + 1]) : std::nullopt;
  if (starts_with(a, name) && a.size() > name.size() && a[name.size()] == '=') return a.substr(name.size() + 1);
  return std::nullopt;
}

// An option whose value carries a secret, for the programs named: "-p X", "-pX" or "-xp X"
// for a getopt letter, "--name X" or "--name=X" for a long name (openssl's single-dash names
// too). The value shows the secret when it is not empty after `prefix` and after the first
// `holder` character (user%password).
struct OptionRule {
  std::vector<std::string_view> programs;
  std::string_view after;       // the option counts only behind this word ("login"); empty: anywhere
  std::string_view letters;     // getopt letters whose value is the secret
  std::string_view valued;      // the program's other letters that take a value (they end a cluster)
  std::vector<std::string_view> names;  // long names, dashes included
  bool attached_only = false;   // only "-pSECRET": the letter alone asks at a prompt
  std::string_view prefix{};    // the value names the secret itself only behind this ("pass:")
  char holder = 0;              // the secret is what follows this character in the value
};

const std::vector<OptionRule>& option_rules() {
  static const std::vector<OptionRule> rules = {
      // -p is only a password for the login command (docker run -p publishes a port)
      {{"docker", "podman"}, "login", "p", "u", {}},
      {{"az"}, "login", "p", "ut", {}},
      // -passin pass:X carries the password itself; env:, file:, fd: and stdin only say where it is
      {{"openssl"}, "", "", "", {"-pass", "-passin", "-passout", "--pass", "--passin", "--passout"}, false, "pass:"},
      // enc's -k is the password itself; -kfile names a file
      {{"openssl"}, "", "", "", {"-k", "--k"}},
      // -U user%password; -U user asks
      {{"smbclient"}, "", "U", "ADILMORSTWbcdlmnpst", {"--user"}, false, "", '%'},
      // -w password; -W asks, -y reads a file
      {{"ldapsearch", "ldapadd", "ldapmodify", "ldapdelete", "ldapmodrdn", "ldapcompare", "ldapwhoami", "ldapexop",
        "ldappasswd"},
       "", "w", "abDdEefHhlOoPpRsSTUXyYz", {}},
      {{"redis-cli"}, "", "", "", {"--pass"}},
      // --passphrase-file and --passphrase-fd only say where it is
      {{"gpg", "gpg2"}, "", "", "", {"--passphrase"}},
      {{"zip"}, "", "P", "bnOstxiZ", {}},
      // -p (lower case) writes to standard output
      {{"unzip"}, "", "P", "dxIO", {}},
      // -pPASSWORD (switch names ignore case); -p alone asks
      {{"7z", "7za", "7zr", "7zz"}, "", "pP", "", {}, true},
      // -u user,password; -u user asks
      {{"lftp"}, "", "u", "cefp", {}, false, "", ','},
      // -N new passphrase, -P old one; an empty one ('') is no secret
      {{"ssh-keygen"}, "", "NP", "CDEFIMNOPRVZabfmnrstwzY", {}},
      // -P password; -z and -Z a new one
      {{"sqlcmd"}, "", "PzZ", "SUHdlioftqQvhswacmVkyYrL", {}},
  };
  return rules;
}

bool one_of(const std::string& prog, const std::vector<std::string_view>& names) {
  for (auto n : names)
    if (prog == n) return true;
  return false;
}

bool shows_secret(const OptionRule& r, std::optional<std::string> value) {
  if (!value || !starts_with(*value, r.prefix)) return false;
  std::string_view v = std::string_view(*value).substr(r.prefix.size());
  if (r.holder != 0) {
    const size_t at = v.find(r.holder);
    if (at == std::string_view::npos) return false;
    v.remove_prefix(at + 1);
  }
  return !v.empty();
}

// Whether the option at w[i] gives the rule's secret.
bool option_shows_secret(const OptionRule& r, const std::vector<std::string>& w, size_t i) {
  const std::string& a = w[i];
  if (r.attached_only)
    return a.size() > 2 && a[0] == '-' && r.letters.find(a[1]) != std::string_view::npos;
  for (char letter : r.letters)
    if (shows_secret(r, short_value(w, i, letter, r.valued))) return true;
  for (std::string_view name : r.names)
    if (shows_secret(r, long_value(w, i, name))) return true;
  return false;
}

// The option rules for the program at s.words[at], over the words behind it.
bool secret_value_option(const Simple& s, size_t at) {
  const std::string prog = program_name(s.words[at]);
  const auto& w = s.words;
  for (const OptionRule& r : option_rules()) {
    if (!one_of(prog, r.programs)) continue;
    bool behind = r.after.empty();
    for (size_t i = at + 1; i < w.size(); ++i) {
      behind = behind || w[i] == r.after;
      if (behind && option_shows_secret(r, w, i)) return true;
    }
  }
  return false;
}

// A program that takes a secret as a plain argument, not as an option's value: smbclient's
// password after the service (//srv/share PASSWORD), vault login's token. Every word behind
// the program that is no option, no option's value, no redirection and none of the words
// the rule names as harmless counts as the secret.
struct ArgumentRule {
  std::vector<std::string_view> programs;
  std::string_view after;      // the arguments count only behind this subcommand; empty: none
  std::string_view valued;     // getopt letters that take a value; empty: flags are Go's (-name)
  std::vector<std::string_view> names;  // long names (no dashes) that take the next word as value
  bool service_first = false;  // the first argument naming a share (//srv/share) is no secret
  bool settings = false;       // NAME=value arguments are settings, no secret
};

const std::vector<ArgumentRule>& argument_rules() {
  static const std::vector<ArgumentRule> rules = {
      {{"smbclient"},
       "",
       "UADILMORSTWbcdlmnpst",
       {"user", "authentication-file", "workgroup", "port", "command", "directory", "max-protocol", "send-buffer",
        "timeout", "name-resolve", "message", "ip-address", "tar", "list", "configfile", "debuglevel", "log-basename",
        "netbiosname", "scope", "socket-options", "signing", "realm", "option", "client-protection", "use-kerberos"},
       true},
      // -method=userpass username=me asks for the password; "-" reads the token from stdin
      {{"vault"},
       "login",
       "",
       {"method", "path", "field", "format", "address", "agent-address", "ca-cert", "ca-path", "client-cert",
        "client-key", "header", "mfa", "namespace", "ns", "policy-override", "tls-server-name", "wrap-ttl"},
       false,
       true},
  };
  return rules;
}

// "<f", "2>err", ">>", "<<<": a redirection; `bare` when its target is the next word.
bool redirection(const std::string& a, bool& bare) {
  size_t n = 0;
  while (n < a.size() && a[n] >= '0' && a[n] <= '9') ++n;
  if (n >= a.size() || (a[n] != '<' && a[n] != '>')) return false;
  bare = a.find_first_not_of("<>", n) == std::string::npos;
  return true;
}

// Whether the option word a takes the next word as its value.
bool takes_next_word(const ArgumentRule& r, const std::string& a) {
  const bool go_style = r.valued.empty();
  if (starts_with(a, "--") || go_style) {
    const std::string name = a.substr(starts_with(a, "--") ? 2 : 1);
    return name.find('=') == std::string::npos && one_of(name, r.names);
  }
  for (size_t j = 1; j < a.size(); ++j)
    if (r.valued.find(a[j]) != std::string_view::npos) return j + 1 == a.size();
  return false;
}

bool secret_argument(const Simple& s, size_t at) {
  const std::string prog = program_name(s.words[at]);
  const auto& w = s.words;
  for (const ArgumentRule& r : argument_rules()) {
    if (!one_of(prog, r.programs)) continue;
    size_t i = at + 1;
    if (!r.after.empty()) {
      while (i < w.size() && starts_with(w[i], "-")) ++i;
      if (i >= w.size() || w[i] != r.after) continue;
      ++i;
    }
    bool service_seen = !r.service_first;
    // The next word that is not the rest of a quoted one.
    auto skip_value = [&] {
      ++i;
      while (i + 1 < w.size() && s.joined[i + 1]) ++i;
    };
    for (; i < w.size(); ++i) {
      const std::string& a = w[i];
      bool bare = false;
      if (s.joined[i] || a.empty() || a == "-") continue;
      if (redirection(a, bare)) {
        if (bare) skip_value();
      } else if (a[0] == '-') {
        if (takes_next_word(r, a)) skip_value();
      } else if (r.settings && a.find('=') != std::string::npos) {
        continue;
      } else if (!service_seen && (starts_with(a, "//") || starts_with(a, "\\\\"))) {
        service_seen = true;
      } else {
        return true;
      }
    }
  }
  return false;
}

// scheme://user:password@ (a non-empty password).
bool url_with_password(std::string_view cmd) {
  for (size_t p = cmd.find("://"); p != std::string_view::npos; p = cmd.find("://", p + 3)) {
    size_t i = p + 3;
    size_t colon = std::string_view::npos;
    for (; i < cmd.size(); ++i) {
      const char c = cmd[i];
      if (c == '@') return colon != std::string_view::npos && colon + 1 < i;
      if (c == '/' || c == '?' || c == '#' || is_blank(c) || c == '\'' || c == '"') break;
      if (c == ':' && colon == std::string_view::npos) colon = i;
    }
  }
  return false;
}

}  // namespace

bool history_holds_secret(std::string_view cmd) {
  const std::string lowered = ascii_lower(cmd);
  for (auto w : kFilterWords)
    if (lowered.find(w) != std::string::npos) return true;
  if (url_with_password(cmd)) return true;
  for (const Simple& s : simple_commands(cmd)) {
    for (size_t i = 0; i < s.words.size(); ++i) {
      if (secret_assignment(s.words[i])) return true;
      if (program_option(s, i)) return true;
      if (secret_value_option(s, i)) return true;
      if (secret_argument(s, i)) return true;
    }
  }
  return false;
}

}  // namespace pelko
