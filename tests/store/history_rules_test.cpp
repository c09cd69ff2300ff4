// The history filter rule by rule (history_rule_cases.h), over real script lines of this
// machine (history_script_lines.txt), at record and at load, and the cost of a long line.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>

#include "store/history.h"
#include "store/history_filter.h"
#include "store/history_rule_cases.h"
#include "test_dirs.h"

namespace pelko {
namespace {

using testing::slurp;
using testing::spit;

// The ordinary lines of the shell scripts under /usr and /etc, split into simple commands.
std::vector<std::string> script_lines() {
  std::ifstream in(std::string(PELKO_SOURCE_DIR) + "/tests/store/history_script_lines.txt");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

class HistoryRules : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::unique_ptr<HistoryStore> load() { return HistoryStore::history_load(dir.path()); }
};

// The program is the word the shell runs once it has taken the quotes away, its folder left
// out: 'sshpass', "$HOME/bin/vault", '/usr/bin/curl', behind sudo, env, time and in a quoted
// command line.
TEST_F(HistoryRules, AQuotedProgramWordIsStillTheProgram) {
  auto h = load();
  for (const std::string& cmd : history_cases::quoted_program_lines()) EXPECT_FALSE(h->history_record("s", cmd)) << cmd;
}

// An option's value, ssh's host, a path given to find or cp, a git message, a sed script, a
// grep pattern and echo's text name a program and run nothing.
TEST_F(HistoryRules, AWordTakenAsAValueOrTextRunsNothing) {
  auto h = load();
  for (std::string_view cmd : history_cases::kValueWordLines) EXPECT_TRUE(h->history_record("s", cmd)) << cmd;
}

// A program named behind one no table here knows, or in a quoted command line given to a
// program that runs it, may run: its secret forms count.
TEST_F(HistoryRules, AProgramNamedWhereNoKnownProgramOwnsTheWordMayRun) {
  auto h = load();
  for (std::string_view cmd : history_cases::kUnknownRunnerSecretLines)
    EXPECT_FALSE(h->history_record("s", cmd)) << cmd;
}

// A SQL or MongoDB password is the literal: refused wherever the text stands.
TEST_F(HistoryRules, APasswordLiteralIsRefusedWhereverItStands) {
  auto h = load();
  for (std::string_view cmd : history_cases::kLiteralSecretLines) EXPECT_FALSE(h->history_record("s", cmd)) << cmd;
}

// The words without a literal, or with a variable or a command's output in its place, are kept.
TEST_F(HistoryRules, TheWordsWithoutALiteralAreKept) {
  auto h = load();
  for (std::string_view cmd : history_cases::kNoLiteralLines) EXPECT_TRUE(h->history_record("s", cmd)) << cmd;
}

// Thousands of real lines: every one is kept.
TEST_F(HistoryRules, ScriptLinesOfThisMachineAreKept) {
  const std::vector<std::string> lines = script_lines();
  ASSERT_GT(lines.size(), 5000u);
  size_t refused = 0;
  for (const std::string& cmd : lines)
    if (history_holds_secret(cmd)) {
      ++refused;
      ADD_FAILURE() << cmd;
    }
  EXPECT_EQ(refused, 0u);
}

// A history.ndjson holding the script lines, the ordinary lines of each rule and every secret
// of the rule tables: its load keeps exactly the ordinary ones.
TEST_F(HistoryRules, LoadKeepsTheOrdinaryLinesAndDropsTheSecretsOfEveryRule) {
  std::vector<std::string> ordinary = script_lines();
  for (auto cmd : history_cases::kValueWordLines) ordinary.emplace_back(cmd);
  for (auto cmd : history_cases::kNoLiteralLines) ordinary.emplace_back(cmd);
  std::vector<std::string> secrets = history_cases::quoted_program_lines();
  for (auto cmd : history_cases::kLiteralSecretLines) secrets.emplace_back(cmd);
  for (auto cmd : history_cases::kUnknownRunnerSecretLines) secrets.emplace_back(cmd);
  // a load keeps the newest 5000 entries: the ordinary lines go in a few files
  for (size_t from = 0; from < ordinary.size(); from += 4000) {
    const size_t to = std::min(ordinary.size(), from + 4000);
    uint64_t at = 0;
    std::string text, kept;
    for (size_t i = from; i < std::max(to, from + secrets.size()); ++i) {
      if (i < to) {
        const std::string one = history_entry_json({ordinary[i], "s", ++at, 1}) + "\n";
        text += one;
        kept += one;
      }
      if (i - from < secrets.size()) text += history_entry_json({secrets[i - from], "s", ++at, 1}) + "\n";
    }
    spit(dir / "history.ndjson", text);
    auto h = load();
    EXPECT_EQ(h->size(), to - from);
    EXPECT_EQ(slurp(dir / "history.ndjson"), kept);
  }
}

// The processor time this thread has used, in seconds: a cost, unlike the time on the clock,
// which on a busy machine also counts the other programs that ran while the filter waited.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The best of several runs of the filter over a line, in seconds of processor time.
double filter_seconds(const std::string& line) {
  double best = 1e9;
  for (int round = 0; round < 15; ++round) {
    const double t0 = thread_seconds();
    for (int i = 0; i < 4; ++i) (void)history_holds_secret(line);
    best = std::min(best, (thread_seconds() - t0) / 4);
  }
  return best;
}

std::string repeated(std::string_view piece, size_t bytes = 4096) {
  std::string line;
  while (line.size() + piece.size() <= bytes) line += piece;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

const std::vector<std::string_view> kRepeatedPieces = {
    "curl -u ", "sshpass ", "zip ", "foo curl -u ", "a;", "$(", "sudo ", "time ", "pwd: '", ".auth('a', ", "sh -c '",
    "git commit -m x ", "'\"\\\"", "identified by ", "config set ", "docker run "};

// A line's cost grows with its length, not its square: 4 kB of a program name with an option,
// over and over, costs about 16 times what 256 bytes of it do (the bound is loose: the best of
// several runs of each on a busy machine; a cost growing with the square gives 256 times).
TEST(HistoryFilterCost, ALineCostsInProportionToItsLength) {
  for (std::string_view piece : kRepeatedPieces) {
    const double small = filter_seconds(repeated(piece, 256));
    const double large = filter_seconds(repeated(piece, 4096));
    EXPECT_LT(large, 48 * small + 0.0002) << piece << ": " << large * 1000 << " ms against " << small * 1000 << " ms";
  }
}

// And 4 kB of any of them costs within a small multiple of 4 kB of "ls -l" (a line of many
// short commands, "a;a;..", costs most: a few times ls -l; the quadratic cost was 25 times).
TEST(HistoryFilterCost, ALongLineCostsLikeAnyLineOfItsLength) {
  const double plain = filter_seconds(repeated("ls -l "));
  for (std::string_view piece : kRepeatedPieces) {
    const double took = filter_seconds(repeated(piece));
    EXPECT_LT(took, 20 * plain + 0.0005) << piece << ": " << took * 1000 << " ms against " << plain * 1000 << " ms";
  }
}

}  // namespace
}  // namespace pelko
