// Remote completion: the pure steps behind session_complete_remote. Finding the word
// before the cursor, deciding whether it is a command or a path, building the bash
// command that asks the server's compgen (its script travels Base64-encoded, and every
// piece of user text inside it is single-quoted, so nothing the user typed or the
// server holds ever becomes shell syntax), and reading the candidates back.
// Every candidate comes back in the form bash's own completion would type it (special
// characters backslash-escaped), and names holding control characters are dropped, so
// accepting a candidate types exactly one word and never a command.
// complete_remote joins them with a RemoteExec. Any thread (complete_remote: not an
// owner thread, it blocks up to the limit).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace pelko::engine {
class RemoteExec;
}

namespace pelko::session {

struct CompletionWord {
  std::string word;
  size_t start = 0;  // byte offset of the word in the line
};

inline constexpr size_t kMaxCompletions = 80;
inline constexpr std::chrono::nanoseconds kCompletionLimit = std::chrono::milliseconds(1500);

// The word ending at the cursor (a byte offset; beyond the end means the end; inside a
// multi-byte character means that character's start).
CompletionWord completion_word(std::string_view line, uint64_t cursor);
// POSIX single quoting: 'it'\''s'.
std::string shell_quote(std::string_view text);
// The remote command to run, or nullopt when there is nothing to complete.
std::optional<std::string> completion_script(std::string_view line, uint64_t cursor,
                                             const std::optional<std::string>& cwd);
// True when the text holds a C0 control, DEL or a C1 control (U+0080..U+009F).
bool has_control_character(std::string_view text);
// The text as one bash word, special characters escaped with a backslash the way bash's
// completion inserts a file name ("a b" -> "a\ b", "$(x)" -> "\$\(x\)"); a leading "~" stays
// a tilde prefix. The text must hold no control character.
std::string bash_quote_word(std::string_view text);
// Candidates from the script's output: folders (with "/"), files, commands; at most 80.
// Each is quoted with bash_quote_word (bash's reserved words such as "[[" stay as they are);
// lines with control characters are dropped.
std::vector<std::string> parse_completion_output(std::string_view output);

// completion_script, then the command through exec with the 1.5 s limit, then the parse.
// An empty list without running anything when there is nothing to complete.
Result<std::vector<std::string>> complete_remote(engine::RemoteExec& exec, std::string_view line,
                                                 uint64_t cursor, const std::optional<std::string>& cwd);

}  // namespace pelko::session
