// Completion: word finding, the decision, the script (decoded and run through a real
// bash against real folders), and the parse of compgen's output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/session/complete.h"
#include "support/temp_dir.h"
#include "util/base64.h"

using namespace pelko;

using pelko::session::completion_script;
using pelko::session::completion_word;
using pelko::session::parse_completion_output;
using pelko::session::shell_quote;

namespace fs = std::filesystem;

namespace {

// Runs a command line through /bin/sh as the server's login shell would.
std::string run_sh(const std::string& command, const std::string& cwd) {
  std::string full = "cd '" + cwd + "' && " + command;
  FILE* p = ::popen(full.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace

TEST(Completion, WordAndDecision) {
  struct Case {
    std::string line;
    uint64_t cursor;
    std::optional<std::string> word;  // nullopt: nothing to complete
  };
  const Case cases[] = {
      {"ls -la /us", 99, "/us"},          // a cursor beyond the end is the end
      {"ls -la us", 9, std::nullopt},     // a plain argument word
      {"gi", 2, "gi"},
      {"cd /tmp && gi", 13, "gi"},
      {"a|gi", 4, "gi"},
      {"sudo gi", 7, "gi"},
      {"xdoas  gi", 9, "gi"},             // only the last four bytes are looked at
      {"nohup gi", 8, std::nullopt},
      {"cat ./x", 7, "./x"},
      {"cat ~/d", 7, "~/d"},
      {"echo a=b:c/d", 12, "a=b:c/d"},    // "=" and ":" belong to words
      {"", 0, std::nullopt},
      {"ls ", 3, std::nullopt},           // an empty word
      {"cat /tmp/\xC3\xA9t\xC3\xA9", 12, "/tmp/\xC3\xA9t"},  // cursor inside "é": moved to its start
  };
  for (const auto& c : cases) {
    auto script = completion_script(c.line, c.cursor, std::nullopt);
    EXPECT_EQ(script.has_value(), c.word.has_value()) << c.line;
    if (c.word) {
      EXPECT_EQ(completion_word(c.line, c.cursor).word, *c.word) << c.line;
    }
  }
  EXPECT_EQ(completion_word("cat /tmp/\xC3\xA9", 11).start, 4u);
}

TEST(Completion, QuotingAndScriptForm) {
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  auto cmd = completion_script("cat /etc/ss", 11, std::string("/home/u"));
  ASSERT_TRUE(cmd);
  const std::string head = "bash -c \"$(printf %s ", tail = " | base64 -d)\" 2>/dev/null";
  ASSERT_EQ(cmd->rfind(head, 0), 0u);
  ASSERT_EQ(cmd->substr(cmd->size() - tail.size()), tail);
  auto script = base64_decode(cmd->substr(head.size(), cmd->size() - head.size() - tail.size()));
  ASSERT_TRUE(script);
  EXPECT_EQ(*script,
            "cd '/home/u' 2>/dev/null\necho @@D\ncompgen -d -X '*[[:cntrl:]]*' -- '/etc/ss'\necho @@F\n"
            "compgen -f -X '*[[:cntrl:]]*' -- '/etc/ss'\n");
  for (const char* cwd : {"~/x", "rel", ""}) {
    auto s = base64_decode(completion_script("gi", 2, std::string(cwd))->substr(head.size()).substr(
        0, completion_script("gi", 2, std::string(cwd))->size() - head.size() - tail.size()));
    ASSERT_TRUE(s) << cwd;
    EXPECT_EQ(*s, "echo @@C\ncompgen -c -X '*[[:cntrl:]]*' -- 'gi'\n") << cwd;
  }
}

TEST(Completion, ParseMergesSectionsAndCaps) {
  EXPECT_EQ(parse_completion_output("a\nb\n"), std::vector<std::string>{}) << "no marker";
  EXPECT_EQ(parse_completion_output("@@D\r\n/etc/ssh\r\r\n/etc/ssl\n@@F\n/etc/ssh\n/etc/ssl\nbash: x\n"
                                    "@@C\n/etc/ssh/\n"),
            (std::vector<std::string>{"/etc/ssh/", "/etc/ssl/"}));
  EXPECT_EQ(parse_completion_output("@@D\n/etc/ssh\n@@F\n/etc/ssh\n/etc/ssl\n/etc/ssl\n"),
            (std::vector<std::string>{"/etc/ssh/", "/etc/ssl"}));
  std::string many = "@@F\n";
  for (int i = 0; i < 200; ++i) many += "f" + std::to_string(i) + "\n";
  many += "@@D\nd\n";
  auto c = parse_completion_output(many);
  ASSERT_EQ(c.size(), 80u);
  EXPECT_EQ(c[0], "d/") << "folders first";
}

// Whatever a server sends, a candidate is one bash word: control characters are never
// offered, and shell syntax comes back escaped the way bash's own completion types it.
TEST(Completion, CandidatesAreSingleEscapedWords) {
  struct Case {
    std::string line;                 // as the server sent it, under @@F (or @@C)
    std::optional<std::string> want;  // nullopt: dropped
  };
  const Case files[] = {
      {"/t/plain-name.txt", "/t/plain-name.txt"},
      {"/t/sp ace", "/t/sp\\ ace"},
      {"/t/$(touch P)", "/t/\\$\\(touch\\ P\\)"},
      {"/t/`id`", "/t/\\`id\\`"},
      {"/t/a;b|c&d", "/t/a\\;b\\|c\\&d"},
      {"/t/q'u\"o", "/t/q\\'u\\\"o"},
      {"/t/g*?[x]{a,b}!^", "/t/g\\*\\?\\[x\\]\\{a\\,b\\}\\!\\^"},
      {"/t/back\\slash<>", "/t/back\\\\slash\\<\\>"},
      {"~/my dir", "~/my\\ dir"},
      {"#x", "\\#x"},
      {"/t/ok=é:@%+", "/t/ok=é:@%+"},
      {"x\rtouch F\rx", std::nullopt},
      {"/t/esc\x1b[31m", std::nullopt},
      {"/t/del\x7f", std::nullopt},
      {"/t/tab\there", std::nullopt},
      {"/t/c1\xc2\x9b" "31m", std::nullopt},
  };
  for (const auto& c : files) {
    auto got = parse_completion_output("@@F\n" + c.line + "\n");
    if (c.want) {
      EXPECT_EQ(got, std::vector<std::string>{*c.want}) << c.line;
    } else {
      EXPECT_TRUE(got.empty()) << c.line;
    }
  }
  // Reserved words stay usable; other commands are escaped like file names.
  EXPECT_EQ(parse_completion_output("@@C\n[[\n!\n{\nfoo bar\n"),
            (std::vector<std::string>{"[[", "!", "{", "foo\\ bar"}));
}

// The script through a real bash: candidates come out, and hostile words and folders
// run nothing.
TEST(Completion, HostileWordsRunNothing) {
  pelko::test::TempDir dir;
  fs::create_directory(dir / "sub dir");
  fs::create_directory(dir / "a'$(touch PWNED)`touch PWNED2`\nb");
  std::ofstream(dir / "sub dir" / "file.txt") << "x";
  auto base = dir.str();

  auto out = run_sh(*completion_script("ls " + base + "/sub", 999, std::nullopt), "/");
  EXPECT_EQ(parse_completion_output(out), std::vector<std::string>{base + "/sub\\ dir/"});

  const std::string words[] = {
      "'$(touch PWNED)", "\"$(touch PWNED)\"/", "`touch PWNED`/", "./x'; touch PWNED; '", "./$(touch PWNED)",
      "./a\ntouch PWNED\n", "./\\'$(touch PWNED)",
  };
  for (const auto& w : words) {
    std::string line = "cat " + w;
    auto cmd = completion_script(line, line.size(), base);
    if (!cmd) continue;
    run_sh(*cmd, base);
  }
  // A hostile working folder is only ever quoted.
  auto cmd = completion_script("cat ./", 6, base + "/a'$(touch PWNED)`touch PWNED2`\nb");
  ASSERT_TRUE(cmd);
  run_sh(*cmd, base);
  for (const char* f : {"PWNED", "PWNED2"}) {
    EXPECT_FALSE(fs::exists(dir / f)) << f;
    EXPECT_FALSE(fs::exists(fs::path("/") / f)) << f;
  }
}
