// UTF-8 checks and UTF-8 / UTF-16 decoding.
//
// Lossy decoders replace each maximal invalid subsequence with U+FFFD, the same
// way as the usual "from_utf8_lossy" conversions. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelko {

bool is_valid_utf8(std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);

enum class Utf16Order { LittleEndian, BigEndian };

// Strict: nullopt on an unpaired surrogate or an odd number of bytes.
std::optional<std::string> utf16_decode(std::string_view bytes, Utf16Order order);
// Lossy: unpaired surrogates and a trailing odd byte become U+FFFD.
std::string utf16_decode_lossy(std::string_view bytes, Utf16Order order);

// Appends the UTF-8 form of a code point (REQUIRES: cp <= 0x10FFFF, not a surrogate).
void append_utf8(std::string& out, char32_t cp);

// Decodes the code point at s[i] and advances i. Invalid bytes give U+FFFD and
// advance past the maximal invalid subsequence.
char32_t next_code_point(std::string_view s, size_t& i);

}  // namespace pelko
