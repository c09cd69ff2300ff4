// Reading the manifest and choosing this platform's download, without the network.
#include <gtest/gtest.h>

#include "update/manifest.h"
#include "update/update.h"

namespace pelko {
namespace {

// Prefix shared by every parse or shape failure; the Failures cases match only the start of the
// message, so the detail after it may vary.
constexpr char kFormat[] = "更新清单格式不对（应为 JSON）：";

// Runs the two stages in order: read_manifest parses the text, and only if that succeeds does
// status_from_manifest pick this platform's download and compare it with current. The fixed source
// address comes back as the status's source field.
Result<UpdateStatus> check_text(const std::string& body, const std::string& current = "0.7.3") {
  auto m = read_manifest(body);
  // The read error is moved unchanged into the status result, so status_from_manifest never sees a
  // manifest that failed to read.
  if (!m) return std::move(m).take_error();
  return status_from_manifest(*m, current, "https://example.test/update.json");
}

TEST(Manifest, PicksPlatformEntryThenTopLevel) {
  struct Case {
    const char* name;
    std::string body;
    std::string url;
    uint64_t size;
    std::string sha;
  } cases[] = {
      {"entry wins",
       R"({"version":"0.8.0","url":"https://top","size":5,"sha256":"aa",
           "platforms":{"windows-x86_64":{"url":"https://p","size":7,"sha256":"bb"}}})",
       "https://p", 7, "bb"},
      {"empty entry fields fall back",
       R"({"version":"0.8.0","url":"https://top","size":5,"sha256":"aa",
           "platforms":{"windows-x86_64":{"url":"","size":0}}})",
       "https://top", 5, "aa"},
      {"name compared exactly",
       R"({"version":"0.8.0","url":"https://top","platforms":{"Windows-x86_64":{"url":"https://p"}}})",
       "https://top", 0, ""},
      {"later duplicate entry replaces",
       R"({"version":"0.8.0","platforms":{"windows-x86_64":{"url":"https://a","size":1},
                                         "windows-x86_64":{"url":"https://b"}}})",
       "https://b", 0, ""},
      {"positional records",
       R"(["0.8.0","notes","2024-01-01",{"windows-x86_64":["https://p",9]},"https://top"])",
       "https://p", 9, ""},
      {"unknown keys skipped, even nested duplicates",
       R"({"extra":{"a":1,"a":[{"b":null}]},"version":"0.8.0","url":"https://top"})",
       "https://top", 0, ""},
  };
  for (const auto& c : cases) {
    auto st = check_text(c.body);
    ASSERT_TRUE(st.ok()) << c.name << ": " << st.error();
    EXPECT_EQ(st->url, c.url) << c.name;
    EXPECT_EQ(st->size, c.size) << c.name;
    EXPECT_EQ(st->sha256, c.sha) << c.name;
    // Each case declares 0.8.0 against the default 0.7.3, so all of them are available.
    EXPECT_TRUE(st->available) << c.name;
  }
}

// Values pass through untrimmed, and the spaced version still counts as newer. The output keys
// follow a fixed order, with pub_date written as pubDate.
TEST(Manifest, StatusCarriesFieldsAsWrittenInKeyOrder) {
  auto st = check_text(R"({"version":" 0.8.0 ","notes":"修复\n若干","pub_date":"2024-05-01T00:00:00Z",
                           "url":" https://x/a.exe ","size":1048576,"sha256":"AB"})");
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(update_status_json(*st),
            R"({"current":"0.7.3","latest":" 0.8.0 ","available":true,"notes":"修复\n若干",)"
            R"("pubDate":"2024-05-01T00:00:00Z","url":" https://x/a.exe ","size":1048576,)"
            R"("sha256":"AB","source":"https://example.test/update.json"})");
}

// An equal version is not an update, so a missing address is no error and url stays empty.
TEST(Manifest, NotNewerWithoutAddressIsNoFailure) {
  auto st = check_text(R"({"version":"0.7.3"})");
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_FALSE(st->available);
  EXPECT_EQ(st->url, "");
}

// An entry url of spaces is not treated as empty, so it replaces the top-level url and then counts
// as no address. Duplicate keys fail at every level except the platform names, and every platform
// entry is type-checked, even one for another system. The UTF-16 body gets an explicit length of
// 20 because it holds NUL bytes, and \000 uses three digits so the following 1 stays a separate
// character.
TEST(Manifest, Failures) {
  struct Case { const char* name; std::string body; std::string expect_prefix; } cases[] = {
      {"empty object", "{}", "更新清单里没有 version 字段"},
      {"blank version", R"({"version":"   "})", "更新清单里没有 version 字段"},
      {"newer without address (blank entry url wins)",
       R"({"version":"9.0.0","url":"https://top","platforms":{"windows-x86_64":{"url":"   "}}})",
       "清单声明了 9.0.0，但没有 windows-x86_64 的下载地址"},
      {"duplicate version", R"({"version":"1.0.0","version":"2.0.0"})", kFormat},
      {"duplicate key in platform entry",
       R"({"version":"1","platforms":{"windows-x86_64":{"url":"a","url":"b"}}})", kFormat},
      {"null notes", R"({"version":"1.0.0","notes":null})", kFormat},
      {"null version", R"({"version":null})", kFormat},
      {"number as text", R"({"version":1})", kFormat},
      {"negative size", R"({"version":"1","url":"u","size":-1})", kFormat},
      {"fractional size", R"({"version":"1","url":"u","size":1.5})", kFormat},
      {"size as text", R"({"version":"1","url":"u","size":"10"})", kFormat},
      {"another platform's entry of the wrong kind",
       R"({"version":"1","platforms":{"linux-x86_64":{"url":1}}})", kFormat},
      {"platforms as array", R"({"version":"1","platforms":[]})", kFormat},
      {"platforms null", R"({"version":"1","platforms":null})", kFormat},
      {"too many positional values", R"(["1","","","{}","u",0,"",1])", kFormat},
      {"not an object", R"("1.0.0")", kFormat},
      {"syntax", R"({"version":"1.0.0",})", kFormat},
      {"trailing data", R"({"version":"1.0.0"} x)", kFormat},
      {"nothing", "", kFormat},
      {"not UTF-8", "{\"version\":\"1.0\xff\"}", "读取更新清单失败："},
      {"UTF-16", std::string("\xFF\xFE{\0\"\0v\0\"\0:\0\"\0001\0\"\0}\0", 20), "读取更新清单失败："},
  };
  // rfind from position 0 can only match at the start, so this is a starts-with check.
  for (const auto& c : cases) {
    auto st = check_text(c.body);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().rfind(c.expect_prefix, 0), 0u) << c.name << ": " << st.error();
  }
}

// The bare word sits on the third line, so the message must count lines across the newlines.
TEST(Manifest, SyntaxFailureNamesLineAndColumn) {
  auto st = check_text("{\n  \"version\": \"1.0\",\n  oops\n}");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("line 3"), std::string::npos) << st.error();
}

// One, two or three UTF-8 byte order marks at the very start are accepted. The last check shows
// that a mark after a leading space makes the text fail.
TEST(Manifest, LeadingByteOrderMarksAreSkipped) {
  for (std::string boms : {"\xEF\xBB\xBF", "\xEF\xBB\xBF\xEF\xBB\xBF", "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF"}) {
    auto st = check_text(boms + R"({"version":"0.8.0","url":"https://x"})");
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(st->latest, "0.8.0");
  }
  // A mark anywhere but the start is not skipped.
  EXPECT_FALSE(check_text(" \xEF\xBB\xBF{\"version\":\"1\"}").ok());
}

}  // namespace
}  // namespace pelko
