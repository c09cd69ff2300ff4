// Argument decoding through pelko-cmdhost, driven by the command table: for every command,
// each page argument in decoding order is made missing, null and of the wrong type, and a
// raw byte body is sent; the answers must be the dispatcher's exact texts. A command that
// reads a key the table does not list, or in another order, fails here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdhost_client.h"
#include "commands/command_table.h"
#include "util/version.h"

namespace pelko::test {
namespace {

using commands::ArgKind;
using commands::ArgSpec;
using commands::CommandSpec;

// A value that decodes for a record argument and leads nowhere (the address refuses at
// once), so a command given good values for all its arguments fails quickly in its work.
std::string good_record(std::string_view key) {
  if (key == "req") {
    return R"({"id":"nosuch","host":"127.0.0.1","port":1,"user":"u","auth":{"kind":"password","password":"p"}})";
  }
  if (key == "profile") return R"({"id":"x","host":"h","user":"u"})";
  return "{}";
}

// A good value for an argument that precedes the one under test. Session ids name no
// session, so no command gets past its arguments into real work.
std::string good_value(const ArgSpec& a) {
  switch (a.kind) {
    case ArgKind::Text: case ArgKind::OptText: return "\"nosuch\"";
    case ArgKind::U16: return "80";
    case ArgKind::U64: case ArgKind::OptU64: return "3";
    case ArgKind::Bool: return "false";
    case ArgKind::Bytes: return "[104,105]";
    case ArgKind::Texts: case ArgKind::OptTexts: return "[\"a\"]";
    case ArgKind::Record: return good_record(a.key);
  }
  return "null";
}

// A value of the wrong type and the reader's description of the mismatch.
std::pair<std::string, std::string> wrong_value(ArgKind k) {
  switch (k) {
    case ArgKind::Text: case ArgKind::OptText: return {"5", "invalid type: integer `5`, expected a string"};
    case ArgKind::U16: return {"\"7\"", "invalid type: string \"7\", expected u16"};
    case ArgKind::U64: case ArgKind::OptU64: return {"true", "invalid type: boolean `true`, expected u64"};
    case ArgKind::Bool: return {"\"yes\"", "invalid type: string \"yes\", expected a boolean"};
    case ArgKind::Bytes: return {"\"hi\"", "invalid type: string \"hi\", expected a sequence"};
    case ArgKind::Texts: case ArgKind::OptTexts: return {"\"a\"", "invalid type: string \"a\", expected a sequence"};
    case ArgKind::Record: return {"", ""};  // records are checked by their own decoders' tests
  }
  return {"", ""};
}

std::string expected_null(ArgKind k) {
  switch (k) {
    case ArgKind::Text: return "invalid type: null, expected a string";
    case ArgKind::U16: return "invalid type: null, expected u16";
    case ArgKind::U64: return "invalid type: null, expected u64";
    case ArgKind::Bool: return "invalid type: null, expected a boolean";
    case ArgKind::Bytes: case ArgKind::Texts: return "invalid type: null, expected a sequence";
    default: return "";
  }
}

std::vector<const CommandSpec*> commands_with_args(bool with) {
  std::vector<const CommandSpec*> out;
  for (const auto& c : commands::command_table()) {
    if ((c.args.size() > 0) == with) out.push_back(&c);
  }
  return out;
}

std::string invalid(const std::string& key, const std::string& cmd, const std::string& detail) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + detail;
}

// The args object holding good values for args[0..k) and `last` under args[k] (omitted when empty).
std::string args_upto(const CommandSpec& c, size_t k, const std::string& last) {
  const ArgSpec* args = c.args.begin();
  std::string s = "{\"extra\":1";
  for (size_t i = 0; i < k; ++i) s += ",\"" + std::string(args[i].key) + "\":" + good_value(args[i]);
  if (!last.empty()) s += ",\"" + std::string(args[k].key) + "\":" + last;
  return s + "}";
}

TEST(DispatchArgs, EveryArgumentMissingNullAndWrongTypeInDecodingOrder) {
  CmdHost host;
  for (const CommandSpec* c : commands_with_args(true)) {
    const std::string name(c->name);
    for (size_t k = 0; k < c->args.size(); ++k) {
      const ArgSpec& a = c->args.begin()[k];
      const std::string key(a.key);
      SCOPED_TRACE(name + " / " + key);
      if (!commands::arg_optional(a.kind)) {
        auto missing = host.call(name, args_upto(*c, k, ""));
        EXPECT_FALSE(missing.ok);
        EXPECT_EQ(missing.error, invalid(key, name, "command " + name + " missing required key " + key));
        auto null_value = host.call(name, args_upto(*c, k, "null"));
        EXPECT_FALSE(null_value.ok);
        if (a.kind == ArgKind::Record) {
          EXPECT_EQ(null_value.error.rfind(invalid(key, name, "invalid type: null"), 0), 0u) << null_value.error;
        } else {
          EXPECT_EQ(null_value.error, invalid(key, name, expected_null(a.kind)));
        }
      }
      auto [bad, detail] = wrong_value(a.kind);
      if (!bad.empty()) {
        auto wrong = host.call(name, args_upto(*c, k, bad));
        EXPECT_FALSE(wrong.ok);
        EXPECT_EQ(wrong.error, invalid(key, name, detail));
      }
    }
  }
}

// Good values for every listed argument get each command past decoding: a command that
// reads a key the table leaves out would fail here with its argument text.
TEST(DispatchArgs, ListedArgumentsAreAllACommandReads) {
  CmdHost host;
  for (const CommandSpec* c : commands_with_args(true)) {
    const std::string name(c->name);
    SCOPED_TRACE(name);
    auto r = host.call(name, args_upto(*c, c->args.size() - 1, good_value(c->args.begin()[c->args.size() - 1])));
    EXPECT_EQ(r.error.find("invalid args"), std::string::npos) << r.error;
  }
}

TEST(DispatchArgs, RawBytesPayloadRefusesEveryPageValueAndIsHarmlessOtherwise) {
  CmdHost host;
  for (const CommandSpec* c : commands_with_args(true)) {
    const std::string name(c->name);
    SCOPED_TRACE(name);
    auto r = host.wait(host.send_raw(name, "\x01\x02 raw body"));
    EXPECT_FALSE(r.ok);
    const std::string key(c->args.begin()[0].key);
    EXPECT_EQ(r.error, invalid(key, name, "command " + name + " expected a value for key " + key +
                                              " but the IPC call used a bytes payload"));
  }
  for (const CommandSpec* c : commands_with_args(false)) {
    if (c->name == "app_quit") continue;  // it would end the host
    SCOPED_TRACE(c->name);
    auto r = host.wait(host.send_raw(std::string(c->name), "body"));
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
  EXPECT_EQ(host.call("app_version").raw, "\"" + std::string(kVersion) + "\"");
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
