/*
 * Checks the text helpers against fixed input and output pairs: base64 and hex encoding with
 * decoding back, UTF-8 repair, UTF-16 decoding in both byte orders, and Unicode-aware trimming and
 * lower-casing. Most tests walk a table of pairs and compare each helper's result with the
 * expected string. Malformed input must give an empty optional rather than partial output.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/base64.h"
#include "util/hex.h"
#include "util/unicode.h"
#include "util/utf.h"

namespace pelko {
namespace {

TEST(Base64, KnownVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe", 3), "AP/+"},
  };
  for (const auto& [plain, enc] : cases) {
    EXPECT_EQ(base64_encode(plain), enc);
    // The non-empty prefix shows that base64_append adds after existing content instead of
    // replacing it.
    std::string appended = "x\"";
    base64_append(appended, plain);
    EXPECT_EQ(appended, "x\"" + enc);
    // The size includes padding, so the 4-byte "foob" gives 8 characters.
    EXPECT_EQ(base64_encoded_size(plain.size()), enc.size());
    auto back = base64_decode(enc);
    ASSERT_TRUE(back.has_value()) << enc;
    EXPECT_EQ(*back, plain);
  }
  EXPECT_EQ(base64_encode_unpadded("f"), "Zg");
  // Long input must stay on one line, with no line breaks inserted.
  EXPECT_EQ(base64_encode(std::string(100, 'x')).find('\n'), std::string::npos);
}

TEST(Base64, DecodeRejectsMalformed) {
  // Covers missing or misplaced padding, data after padding, a trailing newline, a character
  // outside the alphabet and nonzero leftover bits.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm9v\n", "Zm-v", "Zh==", "Zm9=a"})
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
}

TEST(Hex, EncodeAndDecode) {
  EXPECT_EQ(hex_encode(std::string("\x00\x0a\xff", 3)), "000aff");
  // Decoding accepts upper and lower case digits alike.
  EXPECT_EQ(*hex_decode("000AfF"), std::string("\x00\x0a\xff", 3));
  // An odd digit count cannot form whole bytes.
  EXPECT_FALSE(hex_decode("abc").has_value());
  EXPECT_FALSE(hex_decode("0g").has_value());
  EXPECT_EQ(*hex_decode(""), "");
}

TEST(Utf8, LossyReplacesEachMaximalBadSubsequence) {
  const std::string R = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"中文", "中文"},
      {"a\xff" "b", "a" + R + "b"},
      {"\xe4\xb8", R},                       // truncated 3-byte sequence: one replacement
      {"\xe4\xb8" "a", R + "a"},
      {"\xf0\x80\x80\x80", R + R + R + R},   // overlong: lead byte invalid with its follower
      {"\xed\xa0\x80", R + R + R},           // encoded surrogate
      {"\xc0\xaf", R + R},
      {"\xf4\x90\x80\x80", R + R + R + R},   // beyond U+10FFFF
      {"\xf0\x9f\x98", R},                   // truncated emoji
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out);
    // Input counts as valid exactly when lossy repair leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

TEST(Utf16, DecodesBothByteOrders) {
  // "A中😀" in UTF-16
  const std::string le("A\x00\x2d\x4e\x3d\xd8\x00\xde", 8);
  const std::string be("\x00" "A\x4e\x2d\xd8\x3d\xde\x00", 8);
  EXPECT_EQ(*utf16_decode(le, Utf16Order::LittleEndian), "A中😀");
  EXPECT_EQ(*utf16_decode(be, Utf16Order::BigEndian), "A中😀");

  const std::string lone("\x00\xd8" "A\x00", 4);  // unpaired high surrogate, then 'A'
  EXPECT_FALSE(utf16_decode(lone, Utf16Order::LittleEndian).has_value());
  // The lossy form replaces only the unpaired unit and keeps the following 'A'.
  EXPECT_EQ(utf16_decode_lossy(lone, Utf16Order::LittleEndian), "\xEF\xBF\xBD" "A");
  // An odd byte count leaves half a unit, which strict decoding rejects and lossy decoding
  // replaces.
  EXPECT_FALSE(utf16_decode(std::string("A\x00" "B", 3), Utf16Order::LittleEndian).has_value());
  EXPECT_EQ(utf16_decode_lossy(std::string("A\x00" "B", 3), Utf16Order::LittleEndian), "A\xEF\xBF\xBD");
}

TEST(Unicode, TrimUsesUnicodeWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"},
      {"\u3000主机\u3000", "主机"},
      {"\t\r\n x \u00a0", "x"},
      {"\u2003\u2028\u0085y\u205f", "y"},
      {"\u200bz", "\u200bz"},  // zero-width space is not white space
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim(in), out) << in;
  EXPECT_EQ(trim_end("  a  "), "  a");
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_FALSE(has_non_whitespace(" \u3000\t"));
  EXPECT_TRUE(has_non_whitespace(" x "));
}

TEST(Unicode, LowerCasing) {
  EXPECT_EQ(to_lower("HeLLo"), "hello");
  EXPECT_EQ(to_lower("ÄÖÜ ÉCOLE"), "äöü école");
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(to_lower("İ"), "i\u0307");
  EXPECT_EQ(to_lower("中文ABC"), "中文abc");
  // Only ASCII letters change; the non-ASCII capital stays as it is.
  EXPECT_EQ(ascii_lower("ÄBC"), "Äbc");
}

}  // namespace
}  // namespace pelko
