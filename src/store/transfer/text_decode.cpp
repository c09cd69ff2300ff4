/*
 * Decodes imported file bytes to UTF-8 by their byte-order mark, and supplies the ASCII-only text
 * tests that the import and export rules share.
 */
#include "store/transfer/text_decode.h"

#include "util/unicode.h"
#include "util/utf.h"

namespace pelko::transfer {

std::string decode_text(std::string_view bytes) {
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  auto utf16 = [](std::string_view rest, Utf16Order order) {
    rest = rest.substr(0, rest.size() & ~size_t{1});  // a final odd byte is dropped, not replaced
    return utf16_decode_lossy(rest, order);
  };
  // The UTF-16 marks are checked before the UTF-8 one, and a file holding only a mark decodes to
  // an empty string. For example, FE FF 00 41 42 gives "A": byte 42 is the odd final byte.
  if (bytes.size() >= 2 && starts("\xFE\xFF")) return utf16(bytes.substr(2), Utf16Order::BigEndian);
  if (bytes.size() >= 2 && starts("\xFF\xFE")) return utf16(bytes.substr(2), Utf16Order::LittleEndian);
  if (bytes.size() >= 3 && starts("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  return utf8_lossy(bytes);
}

std::string trim_ws(std::string_view text) { return std::string(trim(text)); }

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Only A to Z are folded, so "É" and "é" compare unequal; different lengths give false at once.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace pelko::transfer
