// Hexadecimal text of bytes. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelko {

// Two lower-case digits per byte, high half first: {0x00,0x0A,0xFF} -> "000aff".
std::string hex_encode(std::string_view bytes);
// Accepts upper- and lower-case digits; nullopt on an odd length or any other character.
std::optional<std::string> hex_decode(std::string_view text);

}  // namespace pelko
