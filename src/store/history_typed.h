// Lines typed to a program that reads them as commands (Redis, SQL and MongoDB clients), in
// the forms that carry a password: the program's own history leaves them out, and so does
// the command history.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/history_words.h"

namespace pelko::history_typed {

using Words = std::span<const std::string>;

// The string literals of a line: where each quote mark's next like mark stands, found in one
// pass from the end, so that looking for a literal's end costs nothing.
class Literals {
 public:
  // Reads a line (kept by reference until the next one).
  void read(std::string_view text) {
    text_ = text;
    next_.assign(text.size(), std::string_view::npos);
    size_t seen[2] = {std::string_view::npos, std::string_view::npos};
    for (size_t i = text.size(); i-- > 0;) {
      const int k = text[i] == '\'' ? 0 : text[i] == '"' ? 1 : -1;
      if (k < 0) continue;
      next_[i] = seen[k];
      seen[k] = i;
    }
  }

  // The literal opening at text[i] (a quote mark, or a backslash before one as in
  // "pwd: \"x\""): its text, and in `end` where it closes; nullopt when none opens there
  // or it never closes.
  std::optional<std::string_view> at(size_t i, size_t& end) const {
    if (i < text_.size() && text_[i] == '\\') ++i;
    if (i >= text_.size() || next_[i] == std::string_view::npos) return std::nullopt;
    end = next_[i];
    std::string_view v = text_.substr(i + 1, end - i - 1);
    if (!v.empty() && v.back() == '\\') v.remove_suffix(1);
    return v;
  }

  size_t skip_blanks(size_t i) const {
    while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\n' || text_[i] == '\r')) ++i;
    return i;
  }

 private:
  std::string_view text_;
  std::vector<size_t> next_;
};

// A Redis command typed at redis-cli's prompt (the program's word, `prog` its file name, is the
// command's name), or given to redis-cli behind its options.
bool redis_secret(Words w, size_t at, const std::string& prog);

// SQL that gives an account its password: ALTER USER / CREATE USER / GRANT .. IDENTIFIED BY
// 'PASSWORD' (any case), in the words from w[from] on.
bool sql_identified_by(Words w, size_t from);

// Such a statement typed at the client's prompt, or run as a command line: its first word
// stands where a command's program does.
bool sql_statement(Words w, size_t at);

// MongoDB's user commands: a pwd key given a non-empty string ({user: 'app', pwd: 'PASSWORD'},
// also quoted as JSON), and db.auth('user', 'PASSWORD'). `any`: a literal standing for a value
// given elsewhere ("$PW", "$(pwd)", "%s") counts too.
bool mongo_secret(std::string_view cmd, const Literals& lit, bool any);

// SQL's IDENTIFIED BY '<literal>' (any case; `lowered` is the line ASCII lower-cased), wherever
// the text stands: typed at a client's prompt, given to any client, written to a file by echo,
// assigned to a variable. A variable or a command's output in its place is no literal.
bool sql_literal(std::string_view lowered, const Literals& lit);

// A line typed at a MongoDB shell's prompt: a method called where a command's program stands
// (db.createUser(..), db.getSiblingDB('admin').auth(..)).
bool js_call(const history_words::Simple& s);

}  // namespace pelko::history_typed
