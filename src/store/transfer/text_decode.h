// Text helpers for the session import: turning the bytes of a session or export file
// into UTF-8 text by its byte-order mark, and the small text tests the import rules use.
//
// Pure functions; any thread. Nothing here fails: invalid input becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace pelko::transfer {

// Decodes file bytes by their byte-order mark: FE FF -> UTF-16BE, FF FE -> UTF-16LE,
// EF BB BF -> UTF-8 (the mark removed); anything else is read as UTF-8.
// UTF-16: a final odd byte is dropped, unpaired surrogates become U+FFFD.
// UTF-8: each maximal invalid subpart becomes U+FFFD. Only the leading mark is removed.
std::string decode_text(std::string_view bytes);

// Removes characters with the Unicode White_Space property (U+3000 included) from both ends.
std::string trim_ws(std::string_view text);
inline bool is_blank(std::string_view text) { return trim_ws(text).empty(); }

// ASCII-only case mapping and comparison (other bytes compare as they are).
std::string ascii_upper(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace pelko::transfer
