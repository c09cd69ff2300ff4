// The history's secret filter: filter words, then SQL and MongoDB password literals over the
// whole line, then a look at the words of each simple command (history_words.h): at each
// program the command runs, for the options that take a password as their value, the
// programs that take one as a plain argument and the lines typed to Redis, SQL and MongoDB
// clients that carry one; behind a program nobody knows and in quoted command lines, at every
// word naming a program with option rules. The per-program rules are rows of tables; each
// word is read a bounded number of times, so the cost grows with the line's length.
#include "store/history_filter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "store/history_typed.h"
#include "store/history_words.h"
#include "util/unicode.h"

namespace pelko {

namespace {

// Commands that hold any of these (ASCII case ignored) are never remembered.
constexpr std::array<std::string_view, 14> kFilterWords = {
    "password",   "passwd",      "mysql -p",  "mysql -u",      "token=",     "secret",     "api_key",
    "apikey",     "access_key",  "private_key", "begin rsa",   "begin openssh", "auth-token", "authorization:",
};

// Searchers for the filter words: a plain find compares at every character that begins a
// word, which in a line of "a;a;a;.." is every other one.
const std::vector<std::boyer_moore_horspool_searcher<std::string_view::const_iterator>>& filter_word_searchers() {
  static const auto searchers = [] {
    std::vector<std::boyer_moore_horspool_searcher<std::string_view::const_iterator>> out;
    for (std::string_view w : kFilterWords) out.emplace_back(w.begin(), w.end());
    return out;
  }();
  return searchers;
}

using history_words::program_name;
using history_words::Simple;
using history_typed::js_call;
using history_typed::Literals;
using history_typed::mongo_secret;
using history_typed::redis_secret;
using history_typed::sql_identified_by;
using history_typed::sql_literal;
using history_typed::sql_statement;
// The words of a program's command line: those of its simple command up to where the quote
// that holds the line closes (history_words::line_end).
using Words = std::span<const std::string>;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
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
// `fed`: the simple command's standard input is given in the line (piped in, or a here-string
// or here-document).
bool program_option(bool fed, Words w, size_t at, const std::string& prog) {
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
      if (!fed) return false;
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
std::optional<std::string> short_value(Words w, size_t i, char letter, std::string_view valued) {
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
std::optional<std::string> long_value(Words w, size_t i, std::string_view name) {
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
  bool asks_before_option = false;  // the letter alone, last or before another option, asks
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
      // -U user%password; -U user asks (the credential options the Samba tools share)
      {{"smbclient", "net", "rpcclient", "smbcacls", "smbcquotas", "smbtree", "smbget"},
       "",
       "U",
       "ADILMORSTWbcdlmnpst",
       {"--user"},
       false,
       "",
       '%'},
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
      // the MongoDB shells and tools: -p PASSWORD; -p last or before another option asks
      {{"mongo", "mongosh", "mongodump", "mongorestore", "mongoexport", "mongoimport", "mongostat", "mongotop",
        "mongofiles"},
       "",
       "p",
       "uhdco",
       {},
       false,
       "",
       0,
       true},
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
bool option_shows_secret(const OptionRule& r, Words w, size_t i) {
  const std::string& a = w[i];
  if (r.attached_only)
    return a.size() > 2 && a[0] == '-' && r.letters.find(a[1]) != std::string_view::npos;
  for (char letter : r.letters) {
    std::optional<std::string> value = short_value(w, i, letter, r.valued);
    if (r.asks_before_option && value && starts_with(*value, "-")) continue;
    if (shows_secret(r, std::move(value))) return true;
  }
  for (std::string_view name : r.names)
    if (shows_secret(r, long_value(w, i, name))) return true;
  return false;
}

// The option rules for the program at w[at], over the words behind it.
bool secret_value_option(Words w, size_t at, const std::string& prog) {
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
  // letters and long names behind which every word is the option's own (smbclient -Tc: the
  // tar file and the names to put in it)
  std::string_view last = {};
  std::vector<std::string_view> last_names = {};
  char switch_mark = '-';        // options start with this ('/' for net's /user:name)
  bool behind_service = false;   // only words behind the share count (net use's drive comes before it)
  std::string_view asks = {};    // the word that asks for the secret at a prompt
};

const std::vector<ArgumentRule>& argument_rules() {
  static const std::vector<ArgumentRule> rules = {
      {{"smbclient"},
       "",
       "UADILMORSTWbcdlmnpst",
       {"user", "authentication-file", "workgroup", "port", "command", "directory", "max-protocol", "send-buffer",
        "timeout", "name-resolve", "message", "ip-address", "list", "configfile", "debuglevel", "log-basename",
        "netbiosname", "scope", "socket-options", "signing", "realm", "option", "client-protection", "use-kerberos"},
       true,
       false,
       "T",
       {"tar"}},
      // -method=userpass username=me asks for the password; "-" reads the token from stdin
      {{"vault"},
       "login",
       "",
       {"method", "path", "field", "format", "address", "agent-address", "ca-cert", "ca-path", "client-cert",
        "client-key", "header", "mfa", "namespace", "ns", "policy-override", "tls-server-name", "wrap-ttl"},
       false,
       true},
      // net use [DRIVE:] \\srv\share PASSWORD /user:name; "*" asks
      {{"net", "net.exe"}, "use", "", {}, true, false, "", {}, '/', true, "*"},
  };
  return rules;
}

// Whether the option word a is one behind which every word is the option's own.
bool ends_arguments(const ArgumentRule& r, const std::string& a) {
  if (starts_with(a, "--")) return one_of(a.substr(2, a.find('=') - 2), r.last_names);
  for (size_t j = 1; j < a.size(); ++j) {
    if (r.last.find(a[j]) != std::string_view::npos) return true;
    if (r.valued.find(a[j]) != std::string_view::npos) return false;
  }
  return false;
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

bool secret_argument(const Simple& s, Words w, size_t at, const std::string& prog) {
  // the words of the program's command line, not the rest of a quoted word ('get f.pdf')
  const int line = s.inner[at];
  auto next = [&](size_t i) { return history_words::next_word(s, i, line); };
  for (const ArgumentRule& r : argument_rules()) {
    if (!one_of(prog, r.programs)) continue;
    size_t i = next(at);
    if (!r.after.empty()) {
      while (i < w.size() && starts_with(w[i], "-")) i = next(i);
      if (i >= w.size() || w[i] != r.after) continue;
      i = next(i);
    }
    bool service_seen = !r.service_first;
    for (; i < w.size(); i = next(i)) {
      const std::string& a = w[i];
      bool bare = false;
      if (a.empty() || a == "-" || a == r.asks) continue;
      if (history_words::redirection(a, bare)) {
        if (bare) i = next(i);
      } else if (!service_seen && (starts_with(a, "//") || starts_with(a, "\\\\"))) {
        service_seen = true;
      } else if (a[0] == r.switch_mark) {
        if (ends_arguments(r, a)) break;
        if (takes_next_word(r, a)) i = next(i);
      } else if (r.settings && a.find('=') != std::string::npos) {
        continue;
      } else if (!service_seen && r.behind_service) {
        continue;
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

// What the filter's rules say of a program: option forms, a plain word as the secret, a SQL
// client or a MongoDB shell (where the command line runs one, the line's forms count in all its
// words: mysql -e "..", mysql <<< "..", echo ".." | mongosh).
enum : unsigned { kOptionForms = 1, kArgumentForms = 2, kSqlClient = 4, kMongoShell = 8 };

unsigned rules_of(std::string_view prog) {
  static const std::unordered_map<std::string_view, unsigned> by_name = [] {
    std::unordered_map<std::string_view, unsigned> m;
    for (std::string_view name : {"sshpass", "redis-cli", "curl", "sudo"}) m[name] |= kOptionForms;
    for (const OptionRule& r : option_rules())
      for (auto name : r.programs) m[name] |= kOptionForms;
    for (const ArgumentRule& r : argument_rules())
      for (auto name : r.programs) m[name] |= kArgumentForms;
    for (std::string_view name : {"mysql", "mariadb", "mysqlsh", "sqlplus"}) m[name] |= kSqlClient;
    for (std::string_view name : {"mongo", "mongosh"}) m[name] |= kMongoShell;
    return m;
  }();
  const auto it = by_name.find(prog);
  unsigned rules = it == by_name.end() ? 0 : it->second;
  // the MySQL and MariaDB programs' -pVALUE (mysqldump, mysqladmin, mariadb-dump, ..)
  if (starts_with(prog, "mysql") || starts_with(prog, "mariadb")) rules |= kOptionForms;
  return rules;
}

bool rule_program(std::string_view prog) { return (rules_of(prog) & kOptionForms) != 0; }

// The program a word names when it may start a command line: its file name, or that of its
// text behind an "=" (ProxyCommand=sshpass, alias x=curl); empty when no option rule is about it.
std::string named_program(const std::string& word) {
  std::string prog = program_name(word);
  if (rule_program(prog)) return prog;
  const size_t eq = word.rfind('=');
  if (eq == std::string::npos) return {};
  prog = program_name(word.substr(eq + 1));
  return rule_program(prog) ? prog : std::string();
}

bool option_forms(bool fed, Words w, size_t at, const std::string& prog) {
  return program_option(fed, w, at, prog) || secret_value_option(w, at, prog);
}

// Words nobody runs whatever they name: the text of a program that takes text or a pattern
// (echo, printf, grep, sed), a git message.
std::vector<bool> text_words(const Simple& s, const std::vector<size_t>& own, std::string_view prog) {
  // left empty when there are none
  std::vector<bool> text;
  auto mark = [&](size_t from, size_t to) {
    text.resize(s.words.size(), false);
    for (size_t i = from; i < to; ++i) text[i] = true;
  };
  if (own.empty()) return text;
  const size_t at = own.back();
  const bool text_program = history_words::program_kind(prog) == history_words::Kind::text;
  if (prog != "git" && !text_program) return text;
  const size_t end = history_words::line_end(s, at);
  // a value is one word, or the words of the quote it opens
  auto value_end = [&](size_t i) { return s.inner[i] > s.depth[i] ? history_words::line_end(s, i, end) : i + 1; };
  if (text_program) mark(at + 1, end);
  if (prog != "git") return text;
  for (size_t i = at + 1; i < end; ++i) {
    const std::string& a = s.words[i];
    if (a == "-m" || a == "--message" || (a.size() > 2 && a[0] == '-' && a[1] != '-' && a.back() == 'm')) {
      if (i + 1 < end) mark(i + 1, value_end(i + 1));
    } else if (starts_with(a, "--message=") || (starts_with(a, "-m") && a.size() > 2)) {
      mark(i, value_end(i));
    }
  }
  return text;
}

bool is_text(const std::vector<bool>& text, size_t i) { return i < text.size() && text[i]; }

// The option forms of every program named in s.words[from, to), text words left out: words
// that no program of the line is known to take as its own may run as a command. The forms of
// each name read the words up to the next such name and the one word behind it (an option's
// value), so each word is read for at most two names.
bool named_programs_secret(const Simple& s, bool fed, size_t from, size_t to, const std::vector<bool>& text) {
  size_t at = to;
  std::string prog;
  for (size_t i = from; i <= to; ++i) {
    std::string name = i < to && !is_text(text, i) ? named_program(s.words[i]) : std::string();
    if (i < to && name.empty()) continue;
    if (at < to && option_forms(fed, Words(s.words.data(), std::min(i + 1, to)), at, prog)) return true;
    at = i;
    prog = std::move(name);
  }
  return false;
}

}  // namespace

bool history_holds_secret(std::string_view cmd) {
  const std::string lowered = ascii_lower(cmd);
  for (const auto& word : filter_word_searchers())
    if (std::search(lowered.begin(), lowered.end(), word) != lowered.end()) return true;
  if (url_with_password(cmd)) return true;
  thread_local Literals literals;
  literals.read(cmd);
  // A SQL or MongoDB password literal holds one wherever it stands.
  if (sql_literal(lowered, literals) || mongo_secret(cmd, literals, false)) return true;
  // kept from line to line: a history's load reads thousands
  thread_local history_words::Split simples;
  history_words::simple_commands(cmd, simples);
  std::vector<size_t> own;
  bool sql_client = false;
  bool mongo_line = false;
  for (size_t c = 0; c < simples.size(); ++c) {
    const Simple s = simples[c];
    for (const std::string& w : s.words)
      if (secret_assignment(w)) return true;
    // The programs the command runs, each with its command line up to the command it runs in
    // turn (sudo's options end where its command begins).
    history_words::own_programs(s, own);
    const bool fed = s.piped_into || feeds_text(s);
    for (size_t k = 0; k < own.size(); ++k) {
      const size_t i = own[k];
      const std::string prog = program_name(s.words[i]);
      const Words line(s.words.data(), history_words::line_end(s, i, k + 1 < own.size() ? own[k + 1] : SIZE_MAX));
      const unsigned rules = rules_of(prog);
      if ((rules & kOptionForms) != 0 && option_forms(fed, line, i, prog)) return true;
      if ((rules & kArgumentForms) != 0 && secret_argument(s, line, i, prog)) return true;
      if (redis_secret(line, i, prog) || sql_statement(line, i)) return true;
      sql_client = sql_client || (rules & kSqlClient) != 0;
      mongo_line = mongo_line || (rules & kMongoShell) != 0;
    }
    mongo_line = mongo_line || js_call(s);
    // Where the command's program is none known here, any word behind it may be a program it
    // runs; and a quoted command line may be run by whichever program is given it (ssh -o
    // ProxyCommand='..', git config alias.x '!..'), unless that program takes it as text.
    const std::string last_prog = own.empty() ? std::string() : program_name(s.words[own.back()]);
    const std::vector<bool> text = text_words(s, own, last_prog);
    if (!own.empty()) {
      const size_t last = own.back();
      const std::string& prog = last_prog;
      if (history_words::program_kind(prog) == history_words::Kind::unknown && rules_of(prog) == 0 &&
          named_programs_secret(s, fed, last + 1, history_words::line_end(s, last), text))
        return true;
    }
    for (size_t i = 0; i < s.words.size();) {
      if (is_text(text, i) || s.inner[i] <= s.depth[i]) {
        ++i;
        continue;
      }
      const size_t end = history_words::line_end(s, i);
      if (named_programs_secret(s, fed, i, end, text)) return true;
      i = std::max(end, i + 1);
    }
  }
  if (sql_client)
    for (size_t c = 0; c < simples.size(); ++c)
      if (sql_identified_by(simples[c].words, 0)) return true;
  return mongo_line && mongo_secret(cmd, literals, true);
}

}  // namespace pelko
