/*
 * Picks the LANG value for a remote shell: the local one when it is printable ASCII naming a UTF-8
 * codeset, else C.UTF-8.
 */
#include "engine/session/remote_locale.h"

#include <string_view>

namespace pelko::session {

namespace {

bool names_utf8(std::string_view v) {
  std::string lower(v);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Only the codeset part counts: "zh_CN.UTF-8", "en_US.utf8", "C.UTF-8@euro".
  size_t dot = lower.find('.');
  if (dot == std::string::npos) return false;
  std::string_view codeset = std::string_view(lower).substr(dot + 1);
  // Drops any @modifier, so "C.UTF-8@euro" yields "utf-8".
  codeset = codeset.substr(0, codeset.find('@'));
  return codeset == "utf-8" || codeset == "utf8";
}

bool printable_ascii(std::string_view v) {
  for (char c : v)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) return false;
  return true;
}

}  // namespace

std::string remote_lang(const char* local) {
  // A null pointer, or any space or non-ASCII byte, falls back.
  if (local && printable_ascii(local) && names_utf8(local)) return local;
  return "C.UTF-8";
}

}  // namespace pelko::session
