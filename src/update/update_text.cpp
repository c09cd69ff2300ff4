/*
 * Text helpers for the update flow: a version is read into three numbers, downloaded names are
 * made into safe installer and ".part" file names, and SHA-256 digests are written and compared as
 * hex text.
 */
#include "update/update_text.h"

#include <cstddef>

#include "util/unicode.h"

namespace pelko::update_text {
namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when the bytes there
// are not a well-formed sequence. cp receives the code point.
size_t decode(std::string_view text, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  if (c < 0x80) { cp = c; return 1; }
  size_t len;
  char32_t min;
  // C0 and C1 lead bytes are refused because they could only start overlong forms. For example,
  // "é" is C3 A9: cp = (0x03 << 6) | 0x29 = 0xE9, with length 2.
  if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
  else return 0;
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms such as E0 80 80 (cp 0 < 0x800), code points above U+10FFFF, and
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Yields 0 for an empty piece, any non-digit, or overflow: "+12" gives 12, while "1a" gives 0.
uint64_t parse_piece(std::string_view piece) {
  piece = pelko::trim(piece);
  if (!piece.empty() && piece[0] == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  uint64_t v = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Guarantees v * 10 + d fits in 64 bits before it is computed.
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

Version parse_version(std::string_view text) {
  text = pelko::trim(text);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  text = text.substr(0, text.find_first_of("-+"));
  uint64_t parts[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    size_t dot = text.find('.');
    parts[k] = parse_piece(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

std::string sanitize_file_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t n = decode(text, i, cp);
    // Each ill-formed byte becomes one '_'.
    if (n == 0) {
      out += '_';
      ++i;
      continue;
    }
    bool bad = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) ||
               (cp < 0x80 && std::string_view("\\/:*?\"<>|").find(static_cast<char>(cp)) !=
                                 std::string_view::npos);
    if (bad) out += '_';
    else out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

// "dl/Setup:1.EXE" gives "Setup_1.EXE" with its case kept; "dl/" gives "setup.exe"; "tool" gives
// "tool.exe".
std::string installer_file_name(std::string_view suggested) {
  size_t cut = suggested.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? suggested : suggested.substr(cut + 1);
  std::string name = last.empty() ? std::string("setup.exe") : sanitize_file_name(last);
  bool has_exe = name.size() > 3;
  if (has_exe) {
    std::string_view tail = std::string_view(name).substr(name.size() - 4);
    for (size_t k = 0; k < 4; ++k) has_exe = has_exe && lower(tail[k]) == ".exe"[k];
  }
  if (!has_exe) name += ".exe";
  return name;
}

std::string part_file_name(std::string_view name) {
  size_t dot = name.rfind('.');
  // "setup.exe" gives "setup.part", while ".hidden" and "noext" get ".part" appended.
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + ".part";
  return std::string(name.substr(0, dot + 1)) + "part";
}

std::string hex_digest(const std::array<unsigned char, 32>& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char c : digest) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

// Equal length is required, and the comparison ignores ASCII case only.
bool digest_equal(std::string_view expected, std::string_view actual) {
  if (expected.size() != actual.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (lower(expected[i]) != lower(actual[i])) return false;
  }
  return true;
}

}  // namespace pelko::update_text
