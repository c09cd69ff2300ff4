// The contract between the page and the back end (contract/commands.json) and what is made of
// it: the command table generated from it must list its commands, modes and arguments as
// written; the generator must refuse a contract it cannot turn into both sides; and the
// shape checker that the black-box tests run on every answer and event (contract_shapes.h)
// must see what does not fit. The argument tests (dispatch_args_test.cpp) check the table
// against the commands' own decoding; the page's side is checked by its compiler.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/command_table.h"
#include "contract_shapes.h"
#include "support/temp_dir.h"

namespace pelko::test {
namespace {

using commands::ArgKind;
using commands::Mode;
using Json = nlohmann::ordered_json;

// The contract is parsed as ordered_json so that the commands and the keys of each `args` object
// keep the order they are written in; FollowsTheContract relies on that order to compare arguments
// in decoding order.
Json repository_contract() { return Json::parse(read_file(std::string(PELKO_SOURCE_DIR) + "/contract/commands.json")); }

TEST(CommandTable, NamesAreUniqueSnakeCaseAndEachEntryHasItsFunction) {
  std::set<std::string_view> names;
  for (const auto& c : commands::command_table()) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(names.insert(c.name).second) << "listed twice";
    // Lowercase words joined by single underscores: "app_ping" matches, while "appPing", "_ping"
    // and "app__ping" do not.
    EXPECT_TRUE(std::regex_match(std::string(c.name), std::regex("[a-z]+(_[a-z]+)*")));
    // Together with the next check: an entry in Queue mode must carry `queue_fn`, and an entry in
    // any other mode must carry `fn`.
    EXPECT_EQ(c.mode == commands::Mode::Queue, c.queue_fn != nullptr);
    EXPECT_EQ(c.mode != commands::Mode::Queue, c.fn != nullptr);
    std::set<std::string_view> keys;
    for (const auto& a : c.args) EXPECT_TRUE(keys.insert(a.key).second) << a.key << " listed twice";
    // Pointer equality, so find_command_spec must return the address of this very table entry, not
    // some other entry with the same name.
    EXPECT_EQ(commands::find_command_spec(c.name), &c);
  }
  // Pins the table size, so adding or removing a command in the contract means changing this
  // count.
  EXPECT_EQ(names.size(), 44u);
  // The lookup is case-sensitive: "App_ping" differs from the table's `app_ping` only in its first
  // letter and finds nothing.
  EXPECT_EQ(commands::find_command_spec("App_ping"), nullptr);
}

// The generated table says what the contract says: the same commands in the same order, each
// with its mode and its arguments (key and kind) in decoding order.
TEST(CommandTable, FollowsTheContract) {
  // `modes.at` throws for a mode string missing here, which fails the test instead of comparing
  // against a default.
  const std::map<std::string, Mode> modes = {{"sync", Mode::Sync},
                                             {"task", Mode::Task},
                                             {"queue", Mode::Queue},
                                             {"session_serial", Mode::SessionSerial},
                                             {"session_task", Mode::SessionTask}};
  // A trailing '?' names the optional form of a kind; any kind text not in this map is taken to be
  // a record type name and must map to ArgKind::Record.
  const std::map<std::string, ArgKind> kinds = {
      {"text", ArgKind::Text},   {"text?", ArgKind::OptText}, {"u16", ArgKind::U16},
      {"u64", ArgKind::U64},     {"u64?", ArgKind::OptU64},   {"bool", ArgKind::Bool},
      {"bytes", ArgKind::Bytes}, {"texts", ArgKind::Texts},   {"texts?", ArgKind::OptTexts}};
  Json contract = repository_contract();
  auto table = commands::command_table();
  // ASSERT rather than EXPECT, so the loop below never indexes past the end of either list.
  ASSERT_EQ(table.size(), contract["commands"].size());
  for (size_t i = 0; i < table.size(); ++i) {
    const auto& c = contract["commands"][i];
    const auto& entry = table[i];
    SCOPED_TRACE(c["name"].get<std::string>());
    EXPECT_EQ(entry.name, c["name"].get<std::string>());
    EXPECT_EQ(entry.mode, modes.at(c["mode"].get<std::string>()));
    // Stops this command before the iterator walk below could step past the end of `entry.args`.
    ASSERT_EQ(entry.args.size(), c["args"].size());
    auto arg = entry.args.begin();
    // items() yields the keys in written order, and `arg` is advanced in step with them, so both
    // the keys and their positions must match.
    for (const auto& [key, kind] : c["args"].items()) {
      EXPECT_EQ(arg->key, key);
      auto k = kinds.find(kind.get<std::string>());
      EXPECT_EQ(arg->kind, k == kinds.end() ? ArgKind::Record : k->second) << key;
      ++arg;
    }
  }
}

// `status` is the generator's exit code, or -1 when popen failed or the process did not exit
// normally; `output` holds stdout and stderr together.
struct GeneratorRun {
  int status;
  std::string output;
};

GeneratorRun run_generator(const std::string& schema_path, const std::string& out_dir) {
  // The paths are wrapped in single quotes so that spaces survive the shell, and 2>&1 sends the
  // generator's error messages into the captured output.
  std::string command = "python3 '" + std::string(PELKO_SOURCE_DIR) + "/scripts/gen-contract' cpp '" + schema_path +
                        "' '" + out_dir + "' 2>&1";
  GeneratorRun run{-1, ""};
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return run;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.output.append(buf, n);
  int status = ::pclose(p);
  // A process ended by a signal also yields -1, which fails both the `status == 1` and the `status
  // == 0` checks.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A contract that cannot become both sides stops the build with a message naming the fault.
TEST(Contract, GeneratorRefusesAFaultyContract) {
  // `spoil` breaks one spot of a fresh copy of the contract, and `message` is a fragment that must
  // appear in the generator's output.
  struct Case {
    const char* fault;
    void (*spoil)(Json&);
    const char* message;
  };
  // The edits rely on the real contract's layout: the duplicate message shows that commands[0] is
  // `app_ping`, and the edits index into `commands`, `events` and named `types`.
  const Case cases[] = {
      {"unknown mode", [](Json& s) { s["commands"][0]["mode"] = "later"; }, "unknown mode `later`"},
      {"unknown argument kind", [](Json& s) { s["commands"][3]["args"]["url"] = "txt"; }, "unknown kind `txt`"},
      {"command twice", [](Json& s) { s["commands"].push_back(s["commands"][0]); }, "`app_ping` is listed twice"},
      {"name not snake_case", [](Json& s) { s["commands"][0]["name"] = "appPing"; }, "snake_case"},
      {"unknown result type", [](Json& s) { s["commands"][0]["result"] = "Strin"; }, "unknown type `Strin`"},
      {"unreadable type", [](Json& s) { s["commands"][0]["result"] = "(string | null"; }, "parenthesis"},
      {"unknown field type", [](Json& s) { s["types"]["Settings"]["fields"]["hotkey"] = "Accel"; }, "Settings.hotkey"},
      {"event twice", [](Json& s) { s["events"].push_back(s["events"][0]); }, "`session_event` is listed twice"},
      {"extends no record", [](Json& s) { s["types"]["ProfileView"]["extends"] = "AuthKind"; }, "which is no record"},
  };
  TempDir dir("pelko-contract");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Each case starts again from the repository contract, so the faults never pile up.
    Json schema = repository_contract();
    c.spoil(schema);
    ASSERT_TRUE(write_file(dir / "commands.json", schema.dump(2)));
    auto run = run_generator((dir / "commands.json").string(), (dir / "out").string());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // Every case uses the same `out` path, so files left behind by a refusal would also fail this
    // check in each later case.
    EXPECT_FALSE(std::filesystem::exists(dir / "out")) << "wrote files from a faulty contract";
  }
  // After the refusals, the unchanged contract must generate into the same directory, which shows
  // that the refusals came from the faults.
  auto run = run_generator(std::string(PELKO_SOURCE_DIR) + "/contract/commands.json", (dir / "out").string());
  EXPECT_EQ(run.status, 0) << run.output;
  // Each of the three generated files must carry the generator's marker text.
  for (const char* file : {"commands/handlers.h", "commands/command_list.inc", "contract/events.h"}) {
    EXPECT_NE(read_file(dir / "out" / file).find("Generated by scripts/gen-contract"), std::string::npos) << file;
  }
}

// The checker run on every answer and event of pelko-cmdhost: what fits passes, and each way
// of not fitting is reported with where it is.
TEST(Contract, ShapeCheckerSeesWhatDoesNotFit) {
  // The checker is loaded once from the repository contract and shared by all checks below.
  const auto& shapes = ContractShapes::repository();
  // The shared profile fields have no braces, so each case wraps them and appends its own fields.
  const std::string profile =
      R"("id":"p1","name":"web","group":"","host":"h","port":22,"user":"u","auth":"key","keyPath":null)";
  struct Case {
    const char* type;
    std::string value;
    const char* problem;  // "" = fits
  };
  // Traced example: "port":"22" reaches the `number` primitive and yields "value.port: string
  // where the contract has number"; the state "gone" fits no form and yields "fits no form of
  // SessionEvent".
  const Case cases[] = {
      {"ProfileView", "{" + profile + R"(,"hasSecret":false,"groupName":"未分组"})", ""},
      {"ProfileView", "{" + profile + R"(,"hasSecret":false})", "no field `groupName`"},
      {"ProfileView", "{" + profile + R"(,"hasSecret":false,"groupName":"","password":"x"})", "field `password`"},
      {"Profile", R"({"id":"p1","name":"","group":"","host":"h","port":"22","user":"u","auth":"key","keyPath":null})",
       "value.port: string where the contract has number"},
      {"Profile", R"({"id":"p1","name":"","group":"","host":"h","port":22,"user":"u","auth":"agent","keyPath":null})",
       "value.auth"},
      {"SettingsPatch", "{}", ""},
      {"SettingsPatch", R"({"autoCheckUpdate":true})", ""},
      {"SettingsPatch", R"({"hotkey":1})", "value.hotkey"},
      {"SessionEvent", R"({"type":"data","id":"a","seq":1,"bytes":"AA=="})", ""},
      {"SessionEvent", R"({"type":"state","id":"a","state":"closed"})", ""},
      {"SessionEvent", R"({"type":"state","id":"a","state":"gone"})", "fits no form of SessionEvent"},
      {"SessionEvent", R"({"type":"data","id":"a","seq":1})", "fits no form of SessionEvent"},
      {"string | null", "null", ""},
      {"string | null", "3", "number where the contract has string"},
      {"(number | null)[] | null", "[0.5,null,1]", ""},
      {"(number | null)[] | null", R"(["x"])", "value[0]"},
      {"RemoteEntry[]",
       R"([{"name":"a","path":"/a","isDir":true,"isSymlink":false,"size":0,"perms":null,"mtime":0},
           {"name":"b","path":"/b","isDir":"no","isSymlink":false,"size":0,"perms":"rwxr-xr-x","mtime":0}])",
       "value[1].isDir"},
      {"SessionInfo",
       R"({"id":"a","host":"h","port":22,"user":"u","state":"connecting","hostKey":"SHA256:x","hostKeyNew":true})",
       "value.state"},
      {"ImportResult", "[]", "array where the contract has a record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.value);
    auto problem = shapes.check_type(c.type, Json::parse(c.value));
    // An empty expected problem means the value must fit exactly.
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      // Only a fragment of the message is pinned, so the wording around it can change.
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
  EXPECT_EQ(shapes.check_answer("history_add", Json(true)), "");
  EXPECT_NE(shapes.check_answer("history_add", Json("true")), "");
  // A name that misses a contract command by one letter is reported as "no command", not checked
  // against some other command.
  EXPECT_NE(shapes.check_answer("history_added", Json(true)).find("no command"), std::string::npos);
  EXPECT_EQ(shapes.check_event("sftp_progress", Json::parse(R"({"task":"t","name":"f","dir":"up","done":1,"total":2})")), "");
  EXPECT_NE(shapes.check_event("sftp_progress", Json::parse(R"({"task":"t","name":"f","dir":"side","done":1,"total":2})")), "");
  // "sftp:progress" differs from the event name "sftp_progress", so it is reported as "no event"
  // before its payload is looked at.
  EXPECT_NE(shapes.check_event("sftp:progress", Json(nullptr)).find("no event"), std::string::npos);
}

}  // namespace
}  // namespace pelko::test
