// open_external: hands an http(s) link to the desktop's default opener.
#include <cstddef>

#include "commands/handlers.h"
#include "update/update.h"
#include "util/text.h"

namespace pelko::commands {

namespace {

// C0 controls, DEL and the C1 controls U+0080..U+009F (UTF-8 C2 80..C2 9F).
bool has_control_character(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto ch = static_cast<unsigned char>(s[i]);
    if (ch < 0x20 || ch == 0x7f) return true;
    if (ch == 0xC2 && i + 1 < s.size()) {
      auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

Outcome open_external(Call& c) {
  PELKO_TRY(url, c.args.text("url"));
  std::string_view link = trim_blanks(url);
  if (!(link.starts_with("https://") || link.starts_with("http://"))) return Err("只支持 http/https 链接");
  // A control character inside a link is never part of a real address; it is refused
  // rather than handed to the desktop's opener.
  if (has_control_character(link)) return Err("只支持 http/https 链接");
  if (Status s = open_url(std::string(link)); !s) return std::move(s).take_error();
  return json_null();
}

}  // namespace pelko::commands
