// Remote completion (see complete.h).
#include "engine/session/complete.h"

#include <unordered_set>

#include "engine/remote.h"
#include "util/base64.h"
#include "util/text.h"
#include "util/unicode.h"

namespace pelko::session {

using engine::RemoteExec;

namespace {

bool is_separator(char c) {
  switch (c) {
    case '\t': case ' ': case '"': case '&': case '\'': case '(': case ')':
    case ';': case '<': case '>': case '`': case '|':
      return true;
    default:
      return false;
  }
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The characters bash's completion escapes with a backslash in a file name it inserts.
bool bash_escapes(char c) {
  switch (c) {
    case '\t': case '\n': case ' ': case '!': case '"': case '$': case '&': case '\'':
    case '(': case ')': case '*': case ',': case ';': case '<': case '>': case '?':
    case '[': case '\\': case ']': case '^': case '`': case '{': case '|': case '}':
      return true;
    default:
      return false;
  }
}

// Reserved words that compgen -c offers and that only work unquoted.
bool is_reserved_word(std::string_view s) {
  return s == "!" || s == "[[" || s == "]]" || s == "{" || s == "}";
}

}  // namespace

bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // C1 controls U+0080..U+009F, encoded as C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

std::string bash_quote_word(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  size_t i = 0;
  // A leading "~" is the tilde prefix the user typed; "#" there would start a comment.
  if (!text.empty() && text[0] == '~') {
    out += '~';
    i = 1;
  } else if (!text.empty() && text[0] == '#') {
    out += "\\#";
    i = 1;
  }
  for (; i < text.size(); ++i) {
    if (bash_escapes(text[i])) out += '\\';
    out += text[i];
  }
  return out;
}

CompletionWord completion_word(std::string_view line, uint64_t cursor) {
  size_t end = cursor < line.size() ? size_t(cursor) : line.size();
  // A cursor inside a multi-byte character would cut it in half: take its start.
  while (end > 0 && end < line.size() && is_continuation(line[end])) --end;
  // Separators are ASCII, and no byte of a multi-byte character is ASCII, so a byte walk
  // finds the same boundary as a walk by characters.
  size_t start = end;
  while (start > 0 && !is_separator(line[start - 1])) --start;
  return CompletionWord{std::string(line.substr(start, end - start)), start};
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += "'";
  return out;
}

std::optional<std::string> completion_script(std::string_view line, uint64_t cursor,
                                             const std::optional<std::string>& cwd) {
  // compgen prints one name a line: a name holding a line break (or any other control
  // character) is left out on the server, so it cannot come back as two candidates.
  static constexpr std::string_view kNoControls = "'*[[:cntrl:]]*'";
  CompletionWord w = completion_word(line, cursor);
  if (w.word.empty()) return std::nullopt;
  bool path = w.word.find('/') != std::string::npos || w.word[0] == '.' || w.word[0] == '~';
  if (!path) {
    std::string_view prefix = trim_end(line.substr(0, w.start));
    bool command = prefix.empty() || prefix.back() == '&' || prefix.back() == ';' || prefix.back() == '|' ||
                   ends_with(prefix, "sudo") || ends_with(prefix, "doas");
    if (!command) return std::nullopt;
  }
  std::string script;
  if (cwd && !cwd->empty() && (*cwd)[0] == '/') script += fill("cd {} 2>/dev/null\n", shell_quote(*cwd));
  std::string q = shell_quote(w.word);
  if (path) {
    script += "echo @@D\n";
    script += fill("compgen -d -X {} -- {}\n", kNoControls, q);
    script += "echo @@F\n";
    script += fill("compgen -f -X {} -- {}\n", kNoControls, q);
  } else {
    script += "echo @@C\n";
    script += fill("compgen -c -X {} -- {}\n", kNoControls, q);
  }
  return "bash -c \"$(printf %s " + base64_encode(script) + " | base64 -d)\" 2>/dev/null";
}

std::vector<std::string> parse_completion_output(std::string_view output) {
  enum Section { None, Dirs, Files, Commands } section = None;
  std::vector<std::string> lists[4];
  size_t pos = 0;
  while (pos <= output.size()) {
    size_t nl = output.find('\n', pos);
    std::string_view line = output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? output.size() + 1 : nl + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line == "@@D") { section = Dirs; continue; }
    if (line == "@@F") { section = Files; continue; }
    if (line == "@@C") { section = Commands; continue; }
    if (line.substr(0, 5) == "bash:") continue;
    if (section == None) continue;
    // A name with a control character in it could move the cursor or end the line when
    // typed: it is never offered.
    if (has_control_character(line)) continue;
    std::string text = section == Commands && is_reserved_word(line) ? std::string(line) : bash_quote_word(line);
    if (section == Dirs) text += "/";
    lists[section].push_back(std::move(text));
  }
  std::vector<std::string> out;
  std::unordered_set<std::string> taken;
  for (auto& d : lists[Dirs])
    if (taken.insert(d).second) out.push_back(d);
  for (auto& f : lists[Files]) {
    if (taken.count(f + "/") || taken.count(f)) continue;
    taken.insert(f);
    out.push_back(f);
  }
  for (auto& c : lists[Commands])
    if (taken.insert(c).second) out.push_back(c);
  if (out.size() > kMaxCompletions) out.resize(kMaxCompletions);
  return out;
}

Result<std::vector<std::string>> complete_remote(RemoteExec& exec, std::string_view line, uint64_t cursor,
                                                 const std::optional<std::string>& cwd) {
  auto script = completion_script(line, cursor, cwd);
  if (!script) return std::vector<std::string>{};
  auto out = exec.exec(*script, kCompletionLimit);
  if (!out.ok()) return std::move(out).take_error();
  return parse_completion_output(*out);
}

}  // namespace pelko::session
