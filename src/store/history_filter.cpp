// The history's secret filter: filter words first, then a look at the words of each
// simple command for the options that take a password as their value.
#include "store/history_filter.h"

#include <array>
#include <initializer_list>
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

// One simple command: its words, and whether output of another command is piped into it.
struct Simple {
  std::vector<std::string> words;
  bool piped_into = false;
};

// Splits at ; | & ( ) and blanks; quotes are dropped from the words, not honoured as
// grouping (a quoted separator splits too, which only ever makes a word shorter).
std::vector<Simple> simple_commands(std::string_view cmd) {
  std::vector<Simple> out(1);
  std::string word;
  auto end_word = [&] {
    if (!word.empty()) out.back().words.push_back(unquoted(word));
    word.clear();
  };
  for (size_t i = 0; i < cmd.size(); ++i) {
    const char c = cmd[i];
    if (is_blank(c)) {
      end_word();
    } else if (is_separator(c)) {
      end_word();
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

bool non_empty(const std::optional<std::string>& v) { return v && !v->empty(); }
// "user<sep>password" with a non-empty password.
bool has_password_after(const std::optional<std::string>& v, char sep) {
  if (!v) return false;
  const size_t at = v->find(sep);
  return at != std::string::npos && at + 1 < v->size();
}

bool one_of(const std::string& prog, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (prog == n) return true;
  return false;
}

// Programs whose options carry a password as their value (beside those above): the words
// behind the program's name at s.words[at].
bool secret_value_option(const Simple& s, size_t at) {
  const std::string prog = program_name(s.words[at]);
  const auto& w = s.words;
  bool docker_login = false;
  for (size_t i = at + 1; i < w.size(); ++i) {
    const std::string& a = w[i];
    if (prog == "docker") {
      // -p is only a password for the login command (docker run -p publishes a port)
      if (a == "login") docker_login = true;
      if (docker_login && non_empty(short_value(w, i, 'p', "u"))) return true;
    } else if (prog == "openssl") {
      // -passin pass:X carries the password itself; env:, file:, fd: and stdin only say where it is
      for (std::string_view name : {"-pass", "-passin", "-passout", "--pass", "--passin", "--passout"}) {
        const auto v = long_value(w, i, name);
        if (v && starts_with(*v, "pass:") && v->size() > 5) return true;
      }
    } else if (prog == "smbclient") {
      // -U user%password; -U user asks
      if (has_password_after(short_value(w, i, 'U', "ADILMORSTWbcdlmnpst"), '%') ||
          has_password_after(long_value(w, i, "--user"), '%'))
        return true;
    } else if (one_of(prog, {"ldapsearch", "ldapadd", "ldapmodify", "ldapdelete", "ldapmodrdn", "ldapcompare",
                             "ldapwhoami", "ldapexop", "ldappasswd"})) {
      // -w password; -W asks, -y reads a file
      if (non_empty(short_value(w, i, 'w', "abDdEefHhlOoPpRsSTUXyYz"))) return true;
    } else if (prog == "redis-cli") {
      if (non_empty(long_value(w, i, "--pass"))) return true;
    } else if (prog == "gpg" || prog == "gpg2") {
      // --passphrase-file and --passphrase-fd only say where it is
      if (non_empty(long_value(w, i, "--passphrase"))) return true;
    } else if (prog == "zip") {
      if (non_empty(short_value(w, i, 'P', "bnOstxiZ"))) return true;
    } else if (prog == "unzip") {
      // -p (lower case) writes to standard output
      if (non_empty(short_value(w, i, 'P', "dxIO"))) return true;
    } else if (one_of(prog, {"7z", "7za", "7zr", "7zz"})) {
      // -pPASSWORD (switch names ignore case); -p alone asks
      if (a.size() > 2 && a[0] == '-' && (a[1] == 'p' || a[1] == 'P')) return true;
    } else if (prog == "lftp") {
      // -u user,password; -u user asks
      if (has_password_after(short_value(w, i, 'u', "cefp"), ',')) return true;
    } else if (prog == "ssh-keygen") {
      // -N new passphrase, -P old one; an empty one ('') is no secret
      for (char letter : {'N', 'P'})
        if (non_empty(short_value(w, i, letter, "CDEFIMNOPRVZabfmnrstwzY"))) return true;
    } else {
      return false;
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
    }
  }
  return false;
}

}  // namespace pelko
