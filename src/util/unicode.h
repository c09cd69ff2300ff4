// Unicode character properties and case mapping through ICU.
//
// "White space" is the Unicode White_Space property (U+3000 and U+00A0 included),
// the same set as the usual char::is_whitespace. Lower-casing is the full Unicode
// mapping (final sigma included), locale independent. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace pelko {

bool is_unicode_whitespace(char32_t cp);

// Trim Unicode white space. Input must be valid UTF-8; invalid bytes are kept
// as they are (they are never white space).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// True when s holds at least one character that is not white space.
bool has_non_whitespace(std::string_view s);

// Full Unicode lower-casing; invalid UTF-8 is first replaced by U+FFFD.
std::string to_lower(std::string_view s);
// Only A-Z lower-cased; every other byte unchanged.
std::string ascii_lower(std::string_view s);

}  // namespace pelko
