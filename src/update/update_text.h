// Text rules of the self-update: version triples, installer file names and digests. Pure functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelko::update_text {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  friend auto operator<=>(const Version&, const Version&) = default;
};

// Reads "v1.2.3-beta+build" style text as (1, 2, 3); never fails: pieces that are not
// plain unsigned decimal numbers count 0.
Version parse_version(std::string_view text);

// Each character that a Windows file name cannot hold (\ / : * ? " < > |) and each
// control character (U+0000-U+001F, U+007F-U+009F) becomes "_". Bytes that are not
// valid UTF-8 become "_" one by one.
std::string sanitize_file_name(std::string_view text);

// The installer's file name for a suggested name that may carry a path: its last piece
// ("setup.exe" when empty), sanitized, with ".exe" appended unless it already ends in
// ".exe" in any letter case.
std::string installer_file_name(std::string_view suggested);

// The partial-download name for a file name: the extension (after the last dot) replaced
// by "part"; a name without an extension (no dot, or only a leading one) gets ".part".
std::string part_file_name(std::string_view name);

// 64 lower-case hexadecimal characters.
std::string hex_digest(const std::array<unsigned char, 32>& digest);

// Case-insensitive (ASCII) equality of two digest texts of equal length.
bool digest_equal(std::string_view expected, std::string_view actual);

}  // namespace pelko::update_text
