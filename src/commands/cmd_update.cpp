// Update commands (check, download) and the application commands that reach the
// self-update services (open an external link, start a downloaded installer).
#include <cctype>

#include "commands/handlers.h"
#include "update/update.h"
#include "util/text.h"

namespace pelko::commands {

namespace {

bool has_control_character(std::string_view s) {
  for (unsigned char ch : s) {
    if (ch < 0x20 || ch == 0x7f) return true;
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

Outcome update_install(Call& c) {
  PELKO_TRY(path, c.args.text("path"));
  if (Status s = launch_installer(path); !s) return std::move(s).take_error();
  return json_null();
}

}  // namespace pelko::commands
