// The words of a command line as the history's secret filter reads them: the simple
// commands it is made of, and in each the words that are a command's own program: the
// first one, and the one that a program which runs another (sudo, env, time, nice, xargs,
// ssh HOST, sh -c, ...) runs, behind that program's options.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelko::history_words {

// One simple command: its words, which of them continue the word before inside quotes,
// and whether output of another command is piped into it.
struct Simple {
  std::vector<std::string> words;
  std::vector<bool> joined;  // joined[i]: words[i] is the rest of a quoted word ('get f.pdf')
  bool piped_into = false;
};

// Splits at ; | & ( ) and blanks (not at the & of a redirection: 2>&1, &>log); quotes are
// dropped from the words, not honoured as grouping (a quoted separator splits too, which
// only ever makes a word shorter). A word split off by a blank inside quotes is marked as
// joined to the one before it.
std::vector<Simple> simple_commands(std::string_view cmd);

// The file name of a program word, ASCII lower-cased: "/usr/bin/SMBCLIENT" -> "smbclient".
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
std::vector<size_t> own_programs(const Simple& s);

}  // namespace pelko::history_words
