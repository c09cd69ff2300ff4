// Argument decoding through pelko-cmdhost: for every command, each page argument in
// decoding order is made missing, null and of the wrong type, and a raw byte body is
// sent; the answers must be the dispatcher's exact texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdhost_client.h"

namespace pelko::test {
namespace {

enum class Kind { Text, OptText, U16, U64, OptU64, Bool, Bytes, Texts, OptTexts, Record };

struct Arg {
  const char* key;
  Kind kind;
  const char* good = nullptr;  // a value that decodes, for records
};

struct CommandArgs {
  const char* name;
  std::vector<Arg> args;
};

// Every command that reads a value from the page, with its arguments in decoding order.
const std::vector<CommandArgs> kTable = {
    {"open_external", {{"url", Kind::Text}}},
    {"update_install", {{"path", Kind::Text}}},
    {"update_check", {{"url", Kind::OptText}}},
    {"update_download", {{"url", Kind::Text}, {"fileName", Kind::Text}, {"sha256", Kind::OptText}}},
    {"settings_patch", {{"patch", Kind::Record, "{}"}}},
    {"hotkey_set", {{"accel", Kind::Text}}},
    {"profile_save", {{"profile", Kind::Record, R"({"id":"x","host":"h","user":"u"})"}, {"secret", Kind::OptText}}},
    {"profile_delete", {{"id", Kind::Text}}},
    {"credential_get", {{"id", Kind::Text}}},
    {"credentials_set", {{"ids", Kind::Texts}, {"secret", Kind::Text}}},
    {"host_key_forget", {{"host", Kind::Text}, {"port", Kind::U16}}},
    {"history_add", {{"scope", Kind::Text}, {"cmd", Kind::Text}}},
    {"history_list", {{"scope", Kind::OptText}, {"limit", Kind::OptU64}}},
    {"history_clear", {{"scope", Kind::OptText}}},
    {"history_delete", {{"scope", Kind::Text}, {"cmd", Kind::Text}}},
    {"sessions_scan", {{"path", Kind::Text}}},
    {"sessions_import", {{"path", Kind::Text}, {"mode", Kind::Text}}},
    {"sessions_export",
     {{"path", Kind::Text}, {"ids", Kind::OptTexts}, {"includeSecret", Kind::Bool}, {"format", Kind::Text}}},
    {"session_open", {{"req", Kind::Record}}},
    {"session_write", {{"id", Kind::Text}, {"bytes", Kind::Bytes}}},
    {"session_resize", {{"id", Kind::Text}, {"cols", Kind::U16}, {"rows", Kind::U16}}},
    {"session_close", {{"id", Kind::Text}}},
    {"session_complete_remote",
     {{"id", Kind::Text}, {"line", Kind::Text}, {"cursor", Kind::U64}, {"cwd", Kind::OptText}}},
    {"session_sysinfo", {{"id", Kind::Text}}},
    {"local_list", {{"path", Kind::OptText}}},
    {"local_stat", {{"path", Kind::Text}}},
    {"sftp_list", {{"id", Kind::Text}, {"path", Kind::Text}}},
    {"sftp_home", {{"id", Kind::Text}}},
    {"sftp_stat", {{"id", Kind::Text}, {"path", Kind::Text}}},
    {"sftp_mkdir", {{"id", Kind::Text}, {"path", Kind::Text}}},
    {"sftp_remove", {{"id", Kind::Text}, {"path", Kind::Text}, {"isDir", Kind::Bool}}},
    {"sftp_rename", {{"id", Kind::Text}, {"from", Kind::Text}, {"to", Kind::Text}}},
    {"sftp_cancel", {{"task", Kind::Text}}},
    {"sftp_upload", {{"id", Kind::Text}, {"local", Kind::Text}, {"remote", Kind::Text}, {"task", Kind::Text}}},
    {"sftp_download", {{"id", Kind::Text}, {"remote", Kind::Text}, {"local", Kind::Text}, {"task", Kind::Text}}},
    {"sftp_upload_dir", {{"id", Kind::Text}, {"local", Kind::Text}, {"remote", Kind::Text}, {"task", Kind::Text}}},
};

// Commands that read nothing from the page.
const std::vector<const char*> kNoPageArgs = {"app_ping", "app_version", "settings_get", "profiles_list",
                                              "session_list", "xshell_local_dir"};

bool optional(Kind k) { return k == Kind::OptText || k == Kind::OptU64 || k == Kind::OptTexts; }

// A good value for an argument that precedes the one under test. Session ids name no
// session, so no command gets past its arguments into real work.
std::string good_value(const Arg& a) {
  if (a.good) return a.good;
  switch (a.kind) {
    case Kind::Text: case Kind::OptText: return "\"nosuch\"";
    case Kind::U16: return "80";
    case Kind::U64: case Kind::OptU64: return "3";
    case Kind::Bool: return "false";
    case Kind::Bytes: return "[104,105]";
    case Kind::Texts: case Kind::OptTexts: return "[\"a\"]";
    case Kind::Record: return "{}";
  }
  return "null";
}

// A value of the wrong type and the reader's description of the mismatch.
std::pair<std::string, std::string> wrong_value(Kind k) {
  switch (k) {
    case Kind::Text: case Kind::OptText: return {"5", "invalid type: integer `5`, expected a string"};
    case Kind::U16: return {"\"7\"", "invalid type: string \"7\", expected u16"};
    case Kind::U64: case Kind::OptU64: return {"true", "invalid type: boolean `true`, expected u64"};
    case Kind::Bool: return {"\"yes\"", "invalid type: string \"yes\", expected a boolean"};
    case Kind::Bytes: return {"\"hi\"", "invalid type: string \"hi\", expected a sequence"};
    case Kind::Texts: case Kind::OptTexts: return {"\"a\"", "invalid type: string \"a\", expected a sequence"};
    case Kind::Record: return {"", ""};  // records are checked by their own decoders' tests
  }
  return {"", ""};
}

std::string expected_null(Kind k) {
  switch (k) {
    case Kind::Text: return "invalid type: null, expected a string";
    case Kind::U16: return "invalid type: null, expected u16";
    case Kind::U64: return "invalid type: null, expected u64";
    case Kind::Bool: return "invalid type: null, expected a boolean";
    case Kind::Bytes: case Kind::Texts: return "invalid type: null, expected a sequence";
    default: return "";
  }
}

std::string invalid(const std::string& key, const std::string& cmd, const std::string& detail) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + detail;
}

// The args object holding good values for args[0..k) and `last` under args[k] (omitted when empty).
std::string args_upto(const CommandArgs& c, size_t k, const std::string& last) {
  std::string s = "{\"extra\":1";
  for (size_t i = 0; i < k; ++i) s += ",\"" + std::string(c.args[i].key) + "\":" + good_value(c.args[i]);
  if (!last.empty()) s += ",\"" + std::string(c.args[k].key) + "\":" + last;
  return s + "}";
}

TEST(DispatchArgs, EveryArgumentMissingNullAndWrongTypeInDecodingOrder) {
  CmdHost host;
  for (const auto& c : kTable) {
    for (size_t k = 0; k < c.args.size(); ++k) {
      const Arg& a = c.args[k];
      SCOPED_TRACE(std::string(c.name) + " / " + a.key);
      if (!optional(a.kind)) {
        auto missing = host.call(c.name, args_upto(c, k, ""));
        EXPECT_FALSE(missing.ok);
        EXPECT_EQ(missing.error, invalid(a.key, c.name, "command " + std::string(c.name) +
                                                             " missing required key " + a.key));
        auto null_value = host.call(c.name, args_upto(c, k, "null"));
        EXPECT_FALSE(null_value.ok);
        if (a.kind == Kind::Record) {
          EXPECT_EQ(null_value.error.rfind(invalid(a.key, c.name, "invalid type: null"), 0), 0u) << null_value.error;
        } else {
          EXPECT_EQ(null_value.error, invalid(a.key, c.name, expected_null(a.kind)));
        }
      }
      auto [bad, detail] = wrong_value(a.kind);
      if (!bad.empty()) {
        auto wrong = host.call(c.name, args_upto(c, k, bad));
        EXPECT_FALSE(wrong.ok);
        EXPECT_EQ(wrong.error, invalid(a.key, c.name, detail));
      }
    }
  }
}

TEST(DispatchArgs, RawBytesPayloadRefusesEveryPageValueAndIsHarmlessOtherwise) {
  CmdHost host;
  for (const auto& c : kTable) {
    SCOPED_TRACE(c.name);
    auto r = host.wait(host.send_raw(c.name, "\x01\x02 raw body"));
    EXPECT_FALSE(r.ok);
    const std::string key = c.args[0].key;
    EXPECT_EQ(r.error, invalid(key, c.name, "command " + std::string(c.name) + " expected a value for key " + key +
                                                " but the IPC call used a bytes payload"));
  }
  for (const char* name : kNoPageArgs) {
    SCOPED_TRACE(name);
    auto r = host.wait(host.send_raw(name, "body"));
    EXPECT_TRUE(r.ok) << r.error;
  }
  EXPECT_EQ(host.wait(host.send_raw("app_ping", "")).raw, "\"pong\"");
}

TEST(DispatchArgs, UnknownNamesAreRefusedWithTheNameAsSent) {
  CmdHost host;
  for (std::string name : {"APP_PING", "app_ping ", "app_pin", "", "plugin:event|listen", "sftp_upload_dirs"}) {
    auto r = host.call(name, "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Command " + name + " not found");
  }
  EXPECT_EQ(host.call("app_ping").raw, "\"pong\"");
  EXPECT_EQ(host.call("app_version").raw, "\"0.7.3\"");
}

TEST(DispatchArgs, NumberRangesAndForms) {
  CmdHost host;
  struct Case {
    std::string cmd, args, error;  // error empty: accepted (the command's own answer follows)
  };
  const std::string resize = "session_resize";
  const std::vector<Case> cases = {
      {resize, R"({"id":"x","cols":65535,"rows":0})", ""},
      {resize, R"({"id":"x","cols":65536,"rows":1})",
       invalid("cols", resize, "invalid value: integer `65536`, expected u16")},
      {resize, R"({"id":"x","cols":-1,"rows":1})", invalid("cols", resize, "invalid value: integer `-1`, expected u16")},
      {resize, R"({"id":"x","cols":2.0,"rows":1})",
       invalid("cols", resize, "invalid type: floating point `2.0`, expected u16")},
      {resize, R"({"id":"x","cols":1e2,"rows":1})",
       invalid("cols", resize, "invalid type: floating point `100.0`, expected u16")},
      {resize, R"({"id":"x","cols":1e23,"rows":1})",
       invalid("cols", resize, "invalid type: floating point `100000000000000000000000.0`, expected u16")},
      {"session_write", R"({"id":"x","bytes":[0,255]})", ""},
      {"session_write", R"({"id":"x","bytes":[256]})",
       invalid("bytes", "session_write", "invalid value: integer `256`, expected u8")},
      {"session_write", R"({"id":"x","bytes":[1,"a"]})",
       invalid("bytes", "session_write", "invalid type: string \"a\", expected u8")},
      {"history_list", R"({"limit":-1})", invalid("limit", "history_list", "invalid value: integer `-1`, expected u64")},
      {"history_list", R"({"limit":2.5})",
       invalid("limit", "history_list", "invalid type: floating point `2.5`, expected u64")},
      {"history_list", R"({"limit":18446744073709551615})", ""},
      {"history_list", R"({"limit":18446744073709551616})",
       invalid("limit", "history_list", "invalid type: floating point `18446744073709552000.0`, expected u64")},
      {"host_key_forget", R"({"host":"db1","port":70000})",
       invalid("port", "host_key_forget", "invalid value: integer `70000`, expected u16")},
      {"credentials_set", R"({"ids":["a",1],"secret":"s"})",
       invalid("ids", "credentials_set", "invalid type: integer `1`, expected a string")},
      {"sessions_export", R"({"path":"p","ids":null,"includeSecret":1,"format":"json"})",
       invalid("includeSecret", "sessions_export", "invalid type: integer `1`, expected a boolean")},
      {"local_stat", R"({"path":{"a":1}})", invalid("path", "local_stat", "invalid type: map, expected a string")},
      {"local_stat", R"({"path":["a"]})", invalid("path", "local_stat", "invalid type: sequence, expected a string")},
      {"local_stat", "\"not an object\"", invalid("path", "local_stat", "command local_stat missing required key path")},
      {"local_stat", R"({"Path":"/"})", invalid("path", "local_stat", "command local_stat missing required key path")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.args);
    auto r = host.call(c.cmd, c.args);
    if (c.error.empty()) {
      EXPECT_EQ(r.error.find("invalid args"), std::string::npos) << r.error;
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, c.error);
    }
  }
}

TEST(DispatchArgs, TextsInFailuresAreQuotedLikeTheReader) {
  CmdHost host;
  auto r = host.call("session_resize", R"({"id":"x","cols":"a\"b\\c\nd\u0001","rows":1})");
  EXPECT_EQ(r.error, invalid("cols", "session_resize", R"(invalid type: string "a\"b\\c\nd\u{1}", expected u16)"));
  // C1 controls are escaped too; printable non-ASCII text is shown as it is.
  r = host.call("session_resize", R"({"id":"x","cols":"\u0085é\u009f","rows":1})");
  EXPECT_EQ(r.error, invalid("cols", "session_resize", R"(invalid type: string "\u{85}é\u{9f}", expected u16)"));
}

}  // namespace
}  // namespace pelko::test
