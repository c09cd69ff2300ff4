/*
 * Tests the profile, profile-file, settings and settings-patch readers and encoders, comparing
 * each error message word for word. Each reader takes a parsed JSON value or raw text, and accepts
 * either a keyed object or a positional array. It fills defaults for absent optional fields. It
 * rejects wrong types, wrong lengths, unknown variants and malformed file text. The encoders are
 * checked for field order, compact versus indented layout, and that written file text reads back
 * to equal records.
 */
#include <gtest/gtest.h>

#include "store/records.h"
#include "util/json.h"

namespace pelko {
namespace {

// A parse failure is recorded against the offending text, and an empty Value is returned so the
// reader under test still runs and fails on its own.
json::Value J(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// Gives an empty string when the profile reads, so a row in the failure table that unexpectedly
// succeeds shows up as an empty actual message.
std::string profile_error(const char* text) {
  auto p = profile_from_value(J(text));
  return p.ok() ? "" : p.error();
}

// With only id, host and user given, name and group become empty, port becomes 22, auth becomes
// password and keyPath has no value; the id sits after the nested fields in Profile.
TEST(ProfileReader, MinimalObjectTakesDefaults) {
  auto p = profile_from_value(J(R"({"id":"p1","host":"h","user":"u"})"));
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(*p, (Profile{{"", "", "h", 22, "u", AuthKind::Password, std::nullopt}, "p1"}));
}

// Key order is free, and keys outside the record are ignored even when their values are numbers or
// nested objects.
TEST(ProfileReader, FullObjectInAnyKeyOrderWithUnknownKeys) {
  auto p = profile_from_value(J(
      R"({"keyPath":"/k","auth":"key","user":"u","port":2200,"comment":5,"host":"h","group":"g","name":"n","id":"x","extra":{"a":[1]}})"));
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(*p, (Profile{{"n", "g", "h", 2200, "u", AuthKind::Key, std::string("/k")}, "x"}));
}

// The positional order is id, name, group, host, port, user, then an optional auth and keyPath;
// six elements are enough, and a null keyPath reads as no path.
TEST(ProfileReader, PositionalForms) {
  auto p = profile_from_value(J(R"(["id","name","group","host",2222,"user"])"));
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(*p, (Profile{{"name", "group", "host", 2222, "user", AuthKind::Password, std::nullopt}, "id"}));

  auto full = profile_from_value(J(R"(["i","n","g","h",1,"u","key",null])"));
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->auth, AuthKind::Key);
  EXPECT_FALSE(full->keyPath.has_value());
}

// Missing required fields are reported in the order id, host, user, since each of the first three
// rows adds one. Port must fit u16, so 70000 and -1 fail as values while "22" fails as a type.
TEST(ProfileReader, Failures) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"name":"n"})", "missing field `id`"},
      {R"({"id":"i"})", "missing field `host`"},
      {R"({"id":"i","host":"h"})", "missing field `user`"},
      {R"(["i"])", "invalid length 3, expected struct Profile with 8 elements"},
      {R"([])", "invalid length 0, expected struct Profile with 8 elements"},
      {R"(["i","n","g","h",22])", "invalid length 5, expected struct Profile with 8 elements"},
      {R"(["i","n","g","h",22,"u","password",null,"x"])", "invalid length 9, expected fewer elements in array"},
      {R"({"id":"i","host":"h","user":"u","port":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"id":"i","host":"h","user":"u","port":"22"})", "invalid type: string \"22\", expected u16"},
      {R"({"id":"i","host":"h","user":"u","port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"id":"i","host":"h","user":"u","name":null})", "invalid type: null, expected a string"},
      {R"({"id":"i","host":"h","user":"u","keyPath":3})", "invalid type: integer `3`, expected a string"},
      {R"({"id":"i","host":"h","user":"u","auth":"Key"})", "unknown variant `Key`, expected `password` or `key`"},
      {R"({"id":"i","host":"h","user":"u","auth":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"id":"i","host":"h","user":"u","auth":{"key":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"id":"i","host":"h","user":"u","auth":{}})", "invalid value: map, expected map with a single key"},
      {R"("text")", "invalid type: string \"text\", expected struct Profile"},
      {R"(null)", "invalid type: null, expected struct Profile"},
  };
  // EXPECT rather than ASSERT lets every row run after one fails, and each failure names its
  // input.
  for (const auto& c : cases) EXPECT_EQ(profile_error(c.json), c.error) << c.json;
}

// Auth is either a bare lowercase string or a one-key map whose key names the variant with a null
// value; any other key gives the same unknown-variant message.
TEST(ProfileReader, AuthKindForms) {
  EXPECT_EQ(*auth_kind_from_value(J(R"("password")")), AuthKind::Password);
  EXPECT_EQ(*auth_kind_from_value(J(R"({"key":null})")), AuthKind::Key);
  EXPECT_EQ(*auth_kind_from_value(J(R"({"password":null})")), AuthKind::Password);
  EXPECT_EQ(auth_kind_from_value(J(R"({"other":null})")).error(),
            "unknown variant `other`, expected `password` or `key`");
}

// Entries may mix the object and array forms, and version 7 is accepted. Every text in the bad
// list fails the whole file, including a negative version and trailing text after valid JSON.
TEST(ProfileFileReader, StrictFileForm) {
  auto ok = profile_file_from_text(R"({"version":7,"profiles":[{"id":"a","host":"h","user":"u"},["b","","","h2",23,"u2"]]})");
  ASSERT_TRUE(ok.ok()) << ok.error();
  ASSERT_EQ(ok->profiles.size(), 2u);
  EXPECT_EQ(ok->profiles[1].port, 23);

  const char* bad[] = {
      R"({"profiles":[{"id":"a","user":"u"}]})",                           // one profile without host
      R"({"profiles":[{"id":"a","host":"h","host":"h2","user":"u"}]})",    // repeated key
      "\xEF\xBB\xBF{\"profiles\":[]}",                                      // byte-order mark
      R"({"profiles":[["i","n","g","h",22,"u","key",null,"extra"]]})",      // too long
      R"({"profiles":{}})",
      R"({"version":-1})",
      R"([])" "x",
  };
  for (const char* b : bad) EXPECT_FALSE(profile_file_from_text(b).ok()) << b;
  // Both file keys are optional, so an empty object reads as a file with no profiles.
  auto empty = profile_file_from_text("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->profiles.empty());
}

// Absent settings fields take defaults, but an explicit null is a type error. The array form
// allows at most three elements: hotkey, updateUrl, autoCheckUpdate.
TEST(SettingsReader, DefaultsAndFailures) {
  auto only_hotkey = settings_from_text(R"({"hotkey":"Alt+X"})");
  ASSERT_TRUE(only_hotkey.ok());
  EXPECT_EQ(only_hotkey->hotkey, "Alt+X");
  EXPECT_EQ(only_hotkey->updateUrl, kDefaultUpdateUrl);
  EXPECT_TRUE(only_hotkey->autoCheckUpdate);

  EXPECT_EQ(settings_from_value(J(R"({"hotkey":null})")).error(), "invalid type: null, expected a string");
  EXPECT_FALSE(settings_from_text(R"({"hotkey":null})").ok());
  EXPECT_EQ(settings_from_value(J(R"({"autoCheckUpdate":"yes"})")).error(),
            "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(settings_from_value(J(R"(["a","b",true,4])")).error(), "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(settings_from_value(J(R"(["a","b",false])"))->autoCheckUpdate, false);
}

// In a patch, null is read the same as an absent key and leaves that field unset, while a present
// false is kept.
TEST(SettingsPatchReader, NullMeansUnchanged) {
  auto p = settings_patch_from_value(J(R"({"updateUrl":null,"autoCheckUpdate":false})"));
  ASSERT_TRUE(p.ok());
  EXPECT_FALSE(p->updateUrl.has_value());
  EXPECT_FALSE(p->hotkey.has_value());
  EXPECT_EQ(p->autoCheckUpdate, false);
  EXPECT_EQ(settings_patch_from_value(J("5")).error(), "invalid type: integer `5`, expected struct SettingsPatch");
  EXPECT_EQ(settings_patch_from_value(J(R"({"hotkey":1})")).error(), "invalid type: integer `1`, expected a string");
}

// An empty or all-whitespace group, including U+3000 and tab, shows the fallback label; any other
// group shows as written, surrounding spaces included.
TEST(ProfileView, GroupNameRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "未分组"}, {"   ", "未分组"}, {"\u3000\t", "未分组"}, {" web ", " web "}, {"生产", "生产"}};
  for (const auto& [group, shown] : cases) {
    Profile p{{"n", group, "h", 22, "u", AuthKind::Password, std::nullopt}, "i"};
    EXPECT_EQ(profile_view(p, false).groupName, shown) << group;
  }
}

// The compact form keeps the record's field order, writes a missing keyPath as null, and appends
// hasSecret and groupName. A default Settings has hotkey Ctrl+Alt+T and auto-check on.
TEST(Encoders, CompactResultsKeepRecordOrder) {
  Profile p{{"名字", "", "h", 22, "u", AuthKind::Key, std::nullopt}, "p_1"};
  EXPECT_EQ(profile_view_json(profile_view(p, true)),
            R"({"id":"p_1","name":"名字","group":"","host":"h","port":22,"user":"u","auth":"key","keyPath":null,"hasSecret":true,"groupName":"未分组"})");
  EXPECT_EQ(profile_views_json({}), "[]");
  Settings s;
  s.updateUrl = "https://x/u.json";
  EXPECT_EQ(settings_json(s), R"({"hotkey":"Ctrl+Alt+T","updateUrl":"https://x/u.json","autoCheckUpdate":true})");
}

// Quotes, backslashes, non-ASCII text and port 65535, the u16 limit, must survive a write and
// read-back. File text uses two-space indentation, version 1 and no trailing newline.
TEST(Encoders, FileTextsReadBackUnchanged) {
  std::vector<Profile> list = {
      {{"n\"q", "g", "h", 1, "u", AuthKind::Password, std::string("C:\\k")}, "a"},
      {{"", "", "h2", 65535, "ü", AuthKind::Key, std::nullopt}, "b"},
  };
  std::string text = profile_file_text(list);
  auto back = profile_file_from_text(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->profiles, list);
  EXPECT_EQ(profile_file_text({}), "{\n  \"version\": 1,\n  \"profiles\": []\n}");

  // An empty update URL is written and read back as is, not replaced by the default.
  Settings s{"Alt+Q", "", false};
  EXPECT_EQ(settings_text(s), "{\n  \"hotkey\": \"Alt+Q\",\n  \"updateUrl\": \"\",\n  \"autoCheckUpdate\": false\n}");
  EXPECT_EQ(*settings_from_text(settings_text(s)), s);
}

}  // namespace
}  // namespace pelko
