// Version triples, installer and partial file names, digests.
#include <gtest/gtest.h>

#include "update/update_text.h"

namespace pelko::update_text {
namespace {

// A leading run of v or V is dropped, along with outer spaces including U+3000 and U+00A0, spaces
// around dots, and everything from the first - or + on. Parts past the third are ignored. A part
// that is empty, not ASCII digits or above the u64 range reads as 0, so "+1.2" is all suffix and
// gives 0.0.0.
TEST(ParseVersion, ReadsTriplesByTheRules) {
  struct Case { const char* text; Version v; } cases[] = {
      {"1.2.3", {1, 2, 3}},
      {"v1.2.3", {1, 2, 3}},
      {"vV2.0", {2, 0, 0}},
      {"  V1.2  ", {1, 2, 0}},
      {"1 . 2 . 3", {1, 2, 3}},
      {"1.x.0", {1, 0, 0}},
      {"1.2.3-beta.1", {1, 2, 3}},
      {"1.2.3+build.7", {1, 2, 3}},
      {"1.2.3.4", {1, 2, 3}},
      {"2", {2, 0, 0}},
      {"+1.2", {0, 0, 0}},  // everything from the first "+" on is a build suffix
      {"1..3", {1, 0, 3}},
      {"18446744073709551615.18446744073709551616.1", {18446744073709551615ull, 0, 1}},
      {"", {0, 0, 0}},
      {"\u3000" "3.1\u00a0", {3, 1, 0}},
      {"１.2.3", {0, 2, 3}},  // full-width digit is not a decimal digit here
  };
  for (const auto& c : cases) {
    Version v = parse_version(c.text);
    EXPECT_EQ(v.major, c.v.major) << c.text;
    EXPECT_EQ(v.minor, c.v.minor) << c.text;
    EXPECT_EQ(v.patch, c.v.patch) << c.text;
  }
}

// Parts compare as numbers in major, minor, patch order, so 1.10.0 beats 1.9.9. Suffixes and a
// fourth part are dropped first, so 1.2.3-beta.1 equals 1.2.3 and is not newer.
TEST(ParseVersion, NewerComparesMajorMinorPatch) {
  struct Case { const char* latest; const char* current; bool newer; } cases[] = {
      {"v1.2.3", "1.2.3", false},  {"1.10.0", "1.9.9", true},   {"2", "1.99.99", true},
      {"1.2.3-beta.1", "1.2.3", false}, {"1.2.3.4", "1.2.3", false}, {"1.2.4", "1.2.3", true},
      {"1.2.2", "1.2.3", false},   {"0.8.0", "0.7.3", true},    {"junk", "0.0.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_version(c.latest) > parse_version(c.current), c.newer)
        << c.latest << " vs " << c.current;
  }
}

// Only the piece after the last slash or backslash is kept. Each disallowed character, control, C1
// control or invalid byte becomes one underscore, so "x\x01y\x7f\"<>|*" gives x_y followed by six
// underscores. A missing .exe, checked without regard to case, is appended. part_file_name swaps
// that .exe for .part, except for a bare ".exe" name, which gets .part added.
TEST(InstallerFileName, LastPieceSanitizedWithExe) {
  struct Case { const char* suggested; const char* name; const char* part; } cases[] = {
      {"dir/sub\\Pelko_0.8.0_x64-setup.exe", "Pelko_0.8.0_x64-setup.exe", "Pelko_0.8.0_x64-setup.part"},
      {"a:b?.exe", "a_b_.exe", "a_b_.part"},
      {"setup", "setup.exe", "setup.part"},
      {"", "setup.exe", "setup.part"},
      {"dir/", "setup.exe", "setup.part"},
      {"Setup.EXE", "Setup.EXE", "Setup.part"},
      {"setup.msi", "setup.msi.exe", "setup.msi.part"},
      {".exe", ".exe", ".exe.part"},
      {"..", "...exe", "...part"},
      {"x\x01y\x7f\"<>|*.exe", "x_y______.exe", "x_y______.part"},
      {"安装\u0085包 v2.exe", "安装_包 v2.exe", "安装_包 v2.part"},
      {"bad\xff.exe", "bad_.exe", "bad_.part"},
  };
  for (const auto& c : cases) {
    std::string name = installer_file_name(c.suggested);
    EXPECT_EQ(name, c.name) << c.suggested;
    EXPECT_EQ(part_file_name(name), c.part) << c.suggested;
  }
}

// Bytes are i*9 kept to eight bits, so byte 29 is 261-256 = 0x05. digest_equal ignores hex case
// but rejects a shorter digest or one differing in a single digit.
TEST(Digest, HexAndComparison) {
  std::array<unsigned char, 32> d{};
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<unsigned char>(i * 9);
  std::string hex = hex_digest(d);
  EXPECT_EQ(hex, "0009121b242d363f48515a636c757e879099a2abb4bdc6cfd8e1eaf3fc050e17");
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(digest_equal(upper, hex));
  EXPECT_FALSE(digest_equal(hex.substr(1), hex));
  EXPECT_FALSE(digest_equal(hex.substr(0, 63) + "1", hex));
}

}  // namespace
}  // namespace pelko::update_text
