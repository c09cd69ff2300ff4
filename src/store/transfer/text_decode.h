// Text helpers for the session import: turning the bytes of a session or export file
// into UTF-8 text, and Unicode-aware white-space tests used when reading imported fields.
//
// Pure functions; any thread may call them. Nothing here fails: invalid input becomes
// U+FFFD replacement characters.
#pragma once

#include <string>
#include <string_view>

namespace pelko::transfer {

// Decodes file bytes by their byte-order mark: FE FF -> UTF-16BE, FF FE -> UTF-16LE,
// EF BB BF -> UTF-8 (the mark removed); anything else is read as UTF-8.
// UTF-16: a final odd byte is dropped, unpaired surrogates become U+FFFD.
// UTF-8: each maximal invalid subpart becomes U+FFFD. Only the leading mark is removed.
std::string decode_text(std::string_view bytes);

// Lenient UTF-8 -> valid UTF-8 (maximal invalid subparts replaced by U+FFFD).
std::string utf8_lossy(std::string_view bytes);

// Removes characters with the Unicode White_Space property from both ends.
// REQUIRES: text is valid UTF-8 (as everything from decode_text/utf8_lossy is).
std::string trim_ws(std::string_view text);
inline bool is_blank(std::string_view text) { return trim_ws(text).empty(); }

// ASCII-only case folding and comparison (other characters compare byte for byte).
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// Appends the UTF-8 form of one code point (surrogates become U+FFFD).
void append_utf8(std::string& out, char32_t cp);

// Decodes one code point of valid UTF-8 at text[i] and advances i.
// REQUIRES: i < text.size() and text valid UTF-8.
char32_t next_code_point(std::string_view text, size_t& i);

}  // namespace pelko::transfer
