/*
 * Pins the JSON layer's exact behaviour: parse keeps key order, rejects duplicates unless asked to
 * keep the last, bounds nesting and reports errors with line and column. dump_compact and
 * dump_pretty fix escaping, the replacement of invalid UTF-8 and the written form of numbers. The
 * serde_text helpers turn unexpected values and failed typed reads into fixed English messages.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/json.h"
#include "util/serde_text.h"

namespace pelko::json {
namespace {

TEST(JsonParse, ReadsNestedValuesKeepingKeyOrder) {
  // z stays ahead of a, so objects keep insertion order; 1 is stored as unsigned and -3 as signed.
  auto v = parse(R"( {"z": 1, "a": [true, null, "x", -3, 2.5], "m": {}} )");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(dump_compact(*v), R"({"z":1,"a":[true,null,"x",-3,2.5],"m":{}})");
  EXPECT_TRUE((*v)["z"].is_number_unsigned());
  EXPECT_TRUE((*v)["a"][3].is_number_integer());
}

// An input text with the full error message it must produce.
struct BadInput {
  const char* text;
  const char* error;
};

TEST(JsonParse, FailuresNameTheProblemAndPosition) {
  const BadInput cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n  }", "trailing characters at line 3 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
      {"[1,2", "EOF while parsing a value at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error(), c.error) << c.text;
  }
}

TEST(JsonParse, RejectsMalformedDocuments) {
  // Trailing commas, a missing colon, non-string keys, leading zeros, a bare trailing dot, unknown
  // escapes, lone surrogates, invalid UTF-8, single quotes, NaN and comments all fail.
  const char* cases[] = {"{", "[1,]", "{\"a\" 1}", "{1:2}", "nul", "01", "1.", "\"\\x\"", "\"\xff\"",
                         "\"\\ud800\"", "[1 2]", "{\"a\":1,}", "'a'", "NaN", "/* c */ 1"};
  for (const char* c : cases) EXPECT_FALSE(parse(c).ok()) << c;
}

// The default rejects a repeated key at any depth. KeepLast takes the last value but leaves k in
// its first position, ahead of x.
TEST(JsonParse, RepeatedKeyAnywhereFailsOnlyWhenRejecting) {
  const char* text = R"({"outer": {"k": "first", "x": 0, "k": "second"}})";
  auto strict = parse(text);
  ASSERT_FALSE(strict.ok());
  EXPECT_NE(strict.error().find("duplicate field `k`"), std::string::npos);

  auto lenient = parse(text, DuplicateKeys::KeepLast);
  ASSERT_TRUE(lenient.ok()) << lenient.error();
  EXPECT_EQ(dump_compact(*lenient), R"({"outer":{"k":"second","x":0}})");
}

// Nesting of 100 passes and nesting of 100000 fails with a recursion-limit message, so the limit
// lies between the two.
TEST(JsonParse, DepthIsBounded) {
  std::string ok_depth = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parse(ok_depth).ok());
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto v = parse(deep);
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.error().find("recursion limit exceeded"), std::string::npos);
}

// -0 is kept as a float so its sign survives, which makes the unsigned getter refuse it.
TEST(JsonParse, NegativeZeroIsAFloat) {
  auto v = parse("-0");
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(v->is_number_float());
  EXPECT_FALSE(get_u64(*v).ok());
}

// Output uses a two-space indent and ": " after keys, and writes empty arrays and objects as []
// and {} on one line.
TEST(JsonWrite, PrettyLayoutMatchesStoredFiles) {
  auto v = parse(R"({"version":1,"profiles":[{"id":"p","keyPath":null,"tags":[]}],"empty":{}})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(dump_pretty(*v),
            "{\n"
            "  \"version\": 1,\n"
            "  \"profiles\": [\n"
            "    {\n"
            "      \"id\": \"p\",\n"
            "      \"keyPath\": null,\n"
            "      \"tags\": []\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": {}\n"
            "}");
  EXPECT_EQ(dump_pretty(Value::array()), "[]");
  EXPECT_EQ(dump_pretty(Value::object()), "{}");
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"中文 ümlaut 😀", "\"中文 ümlaut 😀\""},
      {"bad\xff" "byte", "\"bad\xEF\xBF\xBD" "byte\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_compact(Value(c.in)), c.out) << c.in;
}

// Bytes that are not UTF-8 (remote file names, server output) are written as U+FFFD, one
// for each maximal part of a sequence that cannot be completed; what follows is read
// afresh.
TEST(JsonWrite, BadUtf8BecomesOneReplacementPerBrokenPart) {
  // The UTF-8 bytes of U+FFFD.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;  // between the quotes
  };
  // A byte that can never start a sequence, or one the lead byte forbids next, ends the broken
  // part, so C0 AF is two parts and ED A0 80 is three. In E4 B8 x E4 B8 AD, the first E4 B8 is a
  // valid start cut short by x, giving one U+FFFD. Then comes x, then the complete 中.
  const Case cases[] = {
      {"\x80", r},
      {"\xC0\xAF", r + r},                        // overlong lead byte, then a lone continuation
      {"\xE0\x80", r + r},                        // E0 must be followed by A0..BF
      {"\xED\xA0\x80", r + r + r},                 // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},          // past U+10FFFF
      {"\xE4\xB8", r},                            // cut short at the end
      {"\xE4\xB8x\xE4\xB8\xAD", r + "x中"},         // cut short, then text
      {"\xF0\x9F\x98", r},                        // a cut emoji
      {"a\xF0\x9F\x98\x80\xFF", "a😀" + r},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_compact(Value(c.in)), "\"" + c.out + "\"") << c.out;
}

// Floats always show .0 or an exponent so they read back as floats. Plain digits are used up to
// 1e15, and 1e16 switches to an exponent. Infinity has no JSON form and becomes null.
TEST(JsonWrite, NumbersUseShortestForm) {
  struct Case {
    Value v;
    const char* out;
  };
  const Case cases[] = {
      {Value(1.0), "1.0"},      {Value(1.5), "1.5"},         {Value(-0.0), "-0.0"},
      {Value(0.001234), "0.001234"}, {Value(1e30), "1e30"}, {Value(1.5e-7), "1.5e-7"},
      {Value(123456789012345678ull), "123456789012345678"}, {Value(-42), "-42"},
      {Value(1e15), "1000000000000000.0"}, {Value(1e16), "1e16"},
      {Value(std::numeric_limits<double>::infinity()), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_compact(c.v), c.out);
}

// unexpected gives the kind and value used in error messages. 2.0 is still floating point, and
// 18446744073709551616 is one past the u64 range, so it is read as a float.
TEST(ReaderTexts, DescribeUnexpectedValues) {
  struct Case {
    const char* json;
    const char* desc;
  };
  const Case cases[] = {
      {R"("x")", R"(string "x")"},
      {R"("a\"b\n")", R"(string "a\"b\n")"},
      {"70000", "integer `70000`"},
      {"-1", "integer `-1`"},
      {"1.5", "floating point `1.5`"},
      {"2.0", "floating point `2.0`"},
      {"1e20", "floating point `100000000000000000000.0`"},
      // Shortest round-trip digits, zero-padded: never the double's exact binary value.
      {"1e23", "floating point `100000000000000000000000.0`"},
      {"91182607866091016290304.0", "floating point `91182607866091020000000.0`"},
      {"18446744073709551616", "floating point `18446744073709552000.0`"},
      {"-2.5e20", "floating point `-250000000000000000000.0`"},
      {"0.1", "floating point `0.1`"},
      {"1e-7", "floating point `0.0000001`"},
      {"-0.0", "floating point `-0.0`"},
      {"123.456", "floating point `123.456`"},
      // C1 controls are escaped like the other controls; printable non-ASCII stays raw.
      {R"("\u0080\u009f")", R"(string "\u{80}\u{9f}")"},
      {R"("\u007f\u0001\t\u0000")", R"(string "\u{7f}\u{1}\t\0")"},
      {R"("é中")", R"(string "é中")"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"null", "null"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.json);
    ASSERT_TRUE(v.ok()) << c.json;
    EXPECT_EQ(unexpected(*v), c.desc) << c.json;
  }
}

// An integer outside the target's range is an invalid value. A value of the wrong kind is an
// invalid type, and 1e3 counts as a float even though it is whole.
TEST(ReaderTexts, TypedGettersFailWithReaderTexts) {
  struct Case {
    const char* json;
    int getter;  // 0 string, 1 u16, 2 u32, 3 u64, 4 bool, 5 i64
    const char* error;
  };
  const Case cases[] = {
      {"null", 0, "invalid type: null, expected a string"},
      {"5", 0, "invalid type: integer `5`, expected a string"},
      {"70000", 1, "invalid value: integer `70000`, expected u16"},
      {"-1", 1, "invalid value: integer `-1`, expected u16"},
      {"\"22\"", 1, "invalid type: string \"22\", expected u16"},
      {"1.5", 1, "invalid type: floating point `1.5`, expected u16"},
      {"4294967296", 2, "invalid value: integer `4294967296`, expected u32"},
      {"-5", 3, "invalid value: integer `-5`, expected u64"},
      {"1e3", 3, "invalid type: floating point `1000.0`, expected u64"},
      {"\"true\"", 4, "invalid type: string \"true\", expected a boolean"},
      {"18446744073709551615", 5, "invalid value: integer `18446744073709551615`, expected i64"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.json);
    ASSERT_TRUE(v.ok());
    std::string err;
    switch (c.getter) {
      case 0: err = get_string(*v).ok() ? "" : get_string(*v).error(); break;
      case 1: err = get_u16(*v).ok() ? "" : get_u16(*v).error(); break;
      case 2: err = get_u32(*v).ok() ? "" : get_u32(*v).error(); break;
      case 3: err = get_u64(*v).ok() ? "" : get_u64(*v).error(); break;
      case 4: err = get_bool(*v).ok() ? "" : get_bool(*v).error(); break;
      case 5: err = get_i64(*v).ok() ? "" : get_i64(*v).error(); break;
    }
    EXPECT_EQ(err, c.error) << c.json;
  }
  // Each type's exact upper bound reads back.
  EXPECT_EQ(*get_u16(*parse("65535")), 65535);
  EXPECT_EQ(*get_u64(*parse("18446744073709551615")), UINT64_MAX);
  // get_opt_string succeeds on null, returning an empty optional.
  EXPECT_FALSE(get_opt_string(*parse("null"))->has_value());
}

// unknown_variant words the list by count: one name alone, two joined by or, three or more after
// "one of", and none as "there are no variants".
TEST(ReaderTexts, FixedWordings) {
  EXPECT_EQ(missing_field("host"), "missing field `host`");
  EXPECT_EQ(duplicate_field("id"), "duplicate field `id`");
  EXPECT_EQ(invalid_length(3, "struct Profile with 8 elements"),
            "invalid length 3, expected struct Profile with 8 elements");
  EXPECT_EQ(unknown_variant("Key", {"password", "key"}), "unknown variant `Key`, expected `password` or `key`");
  EXPECT_EQ(unknown_variant("x", {"a"}), "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("x", {"a", "b", "c"}), "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(unknown_variant("x", {}), "unknown variant `x`, expected there are no variants");
}

}  // namespace
}  // namespace pelko::json
