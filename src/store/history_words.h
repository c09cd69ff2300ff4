// The words of a command line as the history's secret filter reads them: the simple
// commands it is made of, and in each the words that are a command's own program: the
// first one, and the one that a program which runs another (sudo, env, time, nice, xargs,
// ssh HOST, sh -c, taskset, flock, tmux new, ...) runs, behind that program's options.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::history_words {

// One simple command: its words, how deep in quotes each stands, and whether output of
// another command is piped into it or "(" follows its last word. The words are those of the
// Split it comes from.
struct Simple {
  std::span<const std::string> words;
  // depth[i]: the quotes open at the blank before words[i]. 0 is a word of the line; more is
  // the rest of a quoted word ('get f.pdf') or a word of a quoted command line (sh -c 'a b').
  std::span<const int> depth;
  // inner[i]: the quotes still open where words[i] ends: the depth of the words of a command
  // line that words[i] starts ('vault login X': the depth of login and X; 'vault' login X: 0).
  std::span<const int> inner;
  bool piped_into = false;
  bool call = false;  // "(" follows the last word directly: db.auth(..), f() {..}
};

// A command line's simple commands and the words they are made of (the words of all of them
// in one array, so a line of many short commands costs no more than one of as many words).
struct Split {
  std::vector<std::string> words;
  std::vector<int> depth;
  std::vector<int> inner;
  // each simple command's first word, whether it is piped into and whether "(" follows it;
  // its words are those up to the next one's first
  struct Mark {
    uint32_t from;
    bool piped_into = false;
    bool call = false;
  };
  std::vector<Mark> marks;

  size_t size() const { return marks.size(); }
  Simple operator[](size_t k) const;
};

// Splits at ; | & ( ) `, line feeds and blanks (not at the & of a redirection: 2>&1, &>log);
// a backslash before a line feed joins the lines. The words are as the shell hands them on:
// quote marks are dropped, a backslash outside quotes makes the next character plain (\",
// \ , \;). Quotes are not honoured as grouping (a quoted separator splits too, which only
// ever makes a word shorter); a quote mark of the other kind inside quotes, and \" inside
// double quotes, opens a quote inside (sh -c 'a "b"', sh -c "mysql -e \"..\"").
// `split` is cleared first; a caller that keeps it for the next line keeps its memory too (a
// 4 kB line of many words costs no allocation then).
void simple_commands(std::string_view cmd, Split& split);

// The next word behind s.words[i] that belongs to a command line at depth `line`: the rest of
// a quoted word is skipped.
size_t next_word(const Simple& s, size_t i, int line);

// The end of the command line that s.words[at] starts: the first word behind it outside the
// quote that holds that line (grep "sshpass -p" .: the dot is grep's), else the end of s;
// `limit` at most.
size_t line_end(const Simple& s, size_t at, size_t limit = SIZE_MAX);

// What is known of a program: a program that runs another (its words are read by
// own_programs), one that runs none of the words behind it (cp, git, journalctl, ...), one
// that takes them as text or a pattern (echo, printf, grep, sed: a command line named there
// is not run), or nothing.
enum class Kind { unknown, runner, plain, text };
Kind program_kind(std::string_view prog);

// The file name of a program word, ASCII lower-cased, without the backslash or ! the shell
// reads before it: "/usr/bin/SMBCLIENT" -> "smbclient", "\sshpass" -> "sshpass".
std::string program_name(const std::string& word);

// NAME=value: a shell variable assignment (any value, even empty).
bool assignment(const std::string& word);

// "<f", "2>err", ">>", "<<<", "2>&1", "&>log": a redirection; `bare` when its target is the
// next word.
bool redirection(const std::string& a, bool& bare);

// The indexes of the words of s that are a program the command runs: the first word that
// is no assignment or redirection, then, while that program runs another, the program it
// runs. "sudo -u app env A=1 mysql -pX" gives sudo, env and mysql; "apt install smbclient"
// gives apt alone.
void own_programs(const Simple& s, std::vector<size_t>& out);

}  // namespace pelko::history_words
