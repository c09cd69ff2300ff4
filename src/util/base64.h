// Base64 with the standard alphabet (A-Z a-z 0-9 + /).
//
// Used for terminal output in events, the remote helper scripts and host-key
// fingerprints. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelko {

// Padded with "=", no line breaks.
std::string base64_encode(std::string_view bytes);
// Length of the padded encoding of `n` bytes.
constexpr size_t base64_encoded_size(size_t n) { return (n + 2) / 3 * 4; }
// Appends the padded encoding to `out`, growing it once by exactly what the encoding needs
// (reserve beforehand to make that growth free).
void base64_append(std::string& out, std::string_view bytes);
// Same alphabet without "=" padding (host-key fingerprints).
std::string base64_encode_unpadded(std::string_view bytes);
// Strict decoding of padded standard Base64: length a multiple of 4, "=" only
// at the end, unused bits zero, no white space. nullopt on anything else.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace pelko
