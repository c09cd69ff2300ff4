// The command layer's JSON string helpers are the back end's shared writer and lossy
// decoder, so replies, events and stored files replace bad bytes the same way.
#include "commands/command.h"
#include "util/json.h"
#include "util/utf.h"

namespace pelko::commands {

std::string lossy_utf8(std::string_view s) { return pelko::utf8_lossy(s); }

std::string json_string(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() + 2);
  pelko::json::append_quoted(out, raw);
  return out;
}

}  // namespace pelko::commands
