// Lines typed to Redis, SQL and MongoDB clients that carry a password (history_typed.h).
#include "store/history_typed.h"

#include "util/unicode.h"

namespace pelko::history_typed {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool one_of(std::string_view word, const std::vector<std::string_view>& names) {
  for (auto n : names)
    if (word == n) return true;
  return false;
}
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A Redis command that carries a password, from its name at w[at] on: AUTH [user] PASSWORD,
// HELLO .. AUTH user PASSWORD, MIGRATE .. AUTH PASSWORD or AUTH2 user PASSWORD, CONFIG SET
// requirepass|masterauth PASSWORD, ACL SETUSER name .. >PASSWORD (or <PASSWORD, removing it).
bool redis_command_secret(Words w, size_t at) {
  if (w[at].size() > 7) return false;  // none of the names below
  const std::string lowered = ascii_lower(w[at]);
  const std::string_view name = lowered;
  const size_t args = w.size() - at - 1;
  auto arg = [&](size_t k) { return ascii_lower(w[at + k]); };  // 1-based
  if (name == "auth") return args >= 1;
  if (name == "hello" || name == "migrate") {
    for (size_t k = 1; k <= args; ++k) {
      if (arg(k) == "auth" && k + (name == "hello" ? 2 : 1) <= args) return true;
      if (name == "migrate" && arg(k) == "auth2" && k + 2 <= args) return true;
    }
    return false;
  }
  if (name == "config" && args >= 1 && arg(1) == "set") {
    for (size_t k = 2; k < args; ++k)
      if ((arg(k) == "requirepass" || arg(k) == "masterauth") && !w[at + k + 1].empty()) return true;
    return false;
  }
  if (name == "acl" && args >= 2 && arg(1) == "setuser") {
    for (size_t k = 3; k <= args; ++k) {
      const std::string& rule = w[at + k];
      if (rule.size() > 1 && (rule[0] == '>' || rule[0] == '<')) return true;
    }
  }
  return false;
}

// A literal that only stands for a value given elsewhere: a variable or a command's output
// ("$PW", "$(pwd)", `cat f`), or a printf conversion ("%s").
bool placeholder(std::string_view v) {
  if (v.find_first_of("$`") != std::string_view::npos) return true;
  if (v.size() < 2 || v[0] != '%') return false;
  const size_t conv = v.find_first_not_of("-+ #0123456789.", 1);
  return conv + 1 == v.size() && ((v[conv] >= 'a' && v[conv] <= 'z') || (v[conv] >= 'A' && v[conv] <= 'Z'));
}

// A password literal: not empty, on one line, and (unless `any`) no placeholder.
bool password_literal(std::optional<std::string_view> v, bool any) {
  return v && !v->empty() && v->find('\n') == std::string_view::npos && (any || !placeholder(*v));
}

bool is_name_at(std::string_view text, size_t p, std::string_view word) {
  return text.substr(p, word.size()) == word && (p == 0 || !is_name_char(text[p - 1]));
}

}  // namespace

// A Redis command typed at redis-cli's prompt (the program's word is the command's name), or
// given to redis-cli behind its options.
bool redis_secret(Words w, size_t at, const std::string& prog) {
  if (prog != "redis-cli") return redis_command_secret(w, at);
  static const std::vector<std::string_view> names = {
      "--user", "--pass", "--sni",  "--cacert", "--cacertdir", "--cert",    "--key",           "--tls-ciphers",
      "--tls-ciphersuites", "--eval", "--rdb", "--functions-rdb", "--pattern", "--quoted-pattern", "--count",
      "--memkeys-samples", "--cluster"};
  for (size_t i = at + 1; i < w.size(); ++i) {
    const std::string& a = w[i];
    if (a.size() < 2 || a[0] != '-') return redis_command_secret(w, i);
    if (starts_with(a, "--")) {
      if (one_of(a, names)) ++i;
    } else if (a.size() == 2 && std::string_view("hpsauirnDd").find(a[1]) != std::string_view::npos) {
      ++i;
    }
  }
  return false;
}

// SQL that gives an account its password: ALTER USER / CREATE USER / GRANT .. IDENTIFIED BY
// 'PASSWORD' (any case), in the words from w[from] on.
bool sql_identified_by(Words w, size_t from) {
  bool account = false;
  for (size_t i = from; i < w.size(); ++i) {
    const std::string word = ascii_lower(w[i]);
    if ((word == "alter" || word == "create") && i + 1 < w.size() && ascii_lower(w[i + 1]) == "user")
      account = true;
    if (word == "grant") account = true;
    if (account && word == "identified" && i + 2 < w.size() && ascii_lower(w[i + 1]) == "by" && !w[i + 2].empty())
      return true;
  }
  return false;
}

// Such a statement typed at the client's prompt, or run as a command line: its first word
// stands where a command's program does.
bool sql_statement(Words w, size_t at) {
  if (w[at].size() != 5 && w[at].size() != 6) return false;
  const std::string word = ascii_lower(w[at]);
  return (word == "alter" || word == "create" || word == "grant") && sql_identified_by(w, at);
}

// MongoDB's user commands: a pwd key given a non-empty string ({user: 'app', pwd: 'PASSWORD'},
// also quoted as JSON), and db.auth('user', 'PASSWORD'). `any`: a placeholder counts too.
bool mongo_secret(std::string_view cmd, const Literals& lit, bool any) {
  size_t end = 0;
  for (size_t p = cmd.find("pwd"); p != std::string_view::npos; p = cmd.find("pwd", p + 3)) {
    if (p > 0 && std::string_view("{,'\" \t\n\r\\").find(cmd[p - 1]) == std::string_view::npos) continue;
    size_t i = p + 3;
    if (i < cmd.size() && cmd[i] == '\\') ++i;
    if (i < cmd.size() && (cmd[i] == '\'' || cmd[i] == '"')) ++i;
    i = lit.skip_blanks(i);
    if (i >= cmd.size() || cmd[i] != ':') continue;
    if (password_literal(lit.at(lit.skip_blanks(i + 1), end), any)) return true;
  }
  for (size_t p = cmd.find(".auth("); p != std::string_view::npos; p = cmd.find(".auth(", p + 6)) {
    if (!lit.at(lit.skip_blanks(p + 6), end)) continue;
    size_t i = lit.skip_blanks(end + 1);
    if (i >= cmd.size() || cmd[i] != ',') continue;
    if (password_literal(lit.at(lit.skip_blanks(i + 1), end), any)) return true;
  }
  return false;
}

// SQL's IDENTIFIED BY '<literal>' (any case), wherever the text stands: typed at a client's
// prompt, given to any client, written to a file by echo, assigned to a variable.
bool sql_literal(std::string_view lowered, const Literals& lit) {
  size_t end = 0;
  for (size_t p = lowered.find("identified"); p != std::string_view::npos; p = lowered.find("identified", p + 10)) {
    if (!is_name_at(lowered, p, "identified")) continue;
    size_t i = p + 10;
    if (i >= lowered.size() || !is_blank(lowered[i])) continue;
    i = lit.skip_blanks(i);
    if (lowered.substr(i, 2) != "by" || i + 2 >= lowered.size() || !is_blank(lowered[i + 2])) continue;
    if (password_literal(lit.at(lit.skip_blanks(i + 2), end), false)) return true;
  }
  return false;
}

// A line typed at a MongoDB shell's prompt: a method called where a command's program stands
// (db.createUser(..), db.getSiblingDB('admin').auth(..)).
bool js_call(const history_words::Simple& s) {
  if (!s.call || s.words.size() != 1) return false;
  const std::string& w = s.words[0];
  if (w.find('.') == std::string::npos || w[0] == '.' || (w[0] >= '0' && w[0] <= '9')) return false;
  for (char c : w)
    if (!is_name_char(c) && c != '.' && c != '$') return false;
  return true;
}

}  // namespace pelko::history_typed
