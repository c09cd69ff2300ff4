// The command table against everything else that names the commands: the page's typed map
// (ui/src/client/commands.ts) must list the same commands with the same argument keys and
// types the back end accepts, and handlers.h must name the file that holds each function.
// The argument tests (dispatch_args_test.cpp) check the table against the commands' own
// decoding.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "commands/command_table.h"

namespace pelko::test {
namespace {

using commands::ArgKind;
using commands::CommandSpec;

std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(PELKO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string strip_line_comments(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(//[^\n]*)"), "");
}

// One argument as the page's map declares it.
struct PageArg {
  std::string type;  // white space removed, e.g. "string|null"
  bool optional_key = false;  // declared "key?:"
};
using PageMap = std::map<std::string, std::map<std::string, PageArg>>;

// Reads `export interface Commands { name: [Args, Result]; ... }`, where Args is `None` or
// an object type literal of `key: type` members.
PageMap read_page_map(const std::string& source, std::string* problem) {
  PageMap out;
  std::string text = strip_line_comments(source);
  auto start = text.find("export interface Commands {");
  if (start == std::string::npos) {
    *problem = "no `export interface Commands {` in the page's map";
    return out;
  }
  auto end = text.find("\n}", start);
  std::string body = text.substr(start, end - start);
  std::regex entry(R"((\w+)\s*:\s*\[\s*(None|\{([^{}]*)\})\s*,)");
  std::regex member(R"(^\s*(\w+)\s*(\?)?\s*:\s*([^;,]+?)\s*$)");
  for (std::sregex_iterator it(body.begin(), body.end(), entry), e; it != e; ++it) {
    auto& args = out[(*it)[1]];
    if ((*it)[2] == "None") continue;
    std::string members = (*it)[3];
    std::stringstream parts(members);
    std::string part;
    while (std::getline(parts, part, ';')) {
      if (part.find_first_not_of(" \t\r\n") == std::string::npos) continue;
      std::smatch m;
      if (!std::regex_match(part, m, member)) {
        *problem = "cannot read member `" + part + "` of " + std::string((*it)[1]);
        continue;
      }
      std::string type = m[3];
      std::erase_if(type, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
      args[m[1]] = PageArg{type, m[2].matched};
    }
  }
  return out;
}

// The TypeScript types that a command accepts for an argument of this kind. The page may
// always send an optional argument, so the plain type is fine there too.
bool page_type_fits(ArgKind kind, const PageArg& a) {
  auto one_of = [&](std::initializer_list<const char*> types) {
    for (const char* t : types) {
      if (a.type == t) return true;
    }
    return false;
  };
  switch (kind) {
    case ArgKind::Text: return !a.optional_key && one_of({"string"});
    case ArgKind::OptText: return one_of({"string", "string|null"});
    case ArgKind::U16: case ArgKind::U64: return !a.optional_key && one_of({"number"});
    case ArgKind::OptU64: return one_of({"number", "number|null"});
    case ArgKind::Bool: return !a.optional_key && one_of({"boolean"});
    case ArgKind::Bytes: return !a.optional_key && one_of({"number[]"});
    case ArgKind::Texts: return !a.optional_key && one_of({"string[]"});
    case ArgKind::OptTexts: return one_of({"string[]", "string[]|null"});
    case ArgKind::Record:  // a named record type of the page (OpenRequest, Profile, ...)
      return !a.optional_key && std::regex_match(a.type, std::regex(R"([A-Z]\w*)"));
  }
  return false;
}

TEST(CommandTable, NamesAreUniqueSnakeCaseAndEachEntryHasItsFunction) {
  std::set<std::string_view> names;
  for (const auto& c : commands::command_table()) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(names.insert(c.name).second) << "listed twice";
    EXPECT_TRUE(std::regex_match(std::string(c.name), std::regex("[a-z]+(_[a-z]+)*")));
    EXPECT_EQ(c.mode == commands::Mode::Queue, c.queue_fn != nullptr);
    EXPECT_EQ(c.mode != commands::Mode::Queue, c.fn != nullptr);
    std::set<std::string_view> keys;
    for (const auto& a : c.args) EXPECT_TRUE(keys.insert(a.key).second) << a.key << " listed twice";
    EXPECT_EQ(commands::find_command_spec(c.name), &c);
  }
  EXPECT_EQ(names.size(), 44u);
  EXPECT_EQ(commands::find_command_spec("App_ping"), nullptr);
}

TEST(CommandTable, PageMapNamesTheSameCommandsWithTheSameArguments) {
  std::string problem;
  PageMap page = read_page_map(read_source("ui/src/client/commands.ts"), &problem);
  ASSERT_EQ(problem, "");
  ASSERT_FALSE(page.empty());
  for (const auto& c : commands::command_table()) {
    const std::string name(c.name);
    SCOPED_TRACE(name);
    auto it = page.find(name);
    if (it == page.end()) {
      ADD_FAILURE() << "missing from ui/src/client/commands.ts";
      continue;
    }
    std::map<std::string, PageArg> left = it->second;
    for (const auto& a : c.args) {
      auto found = left.find(std::string(a.key));
      if (found == left.end()) {
        ADD_FAILURE() << "the page's map lacks argument `" << a.key << "`";
        continue;
      }
      EXPECT_TRUE(page_type_fits(a.kind, found->second))
          << "argument `" << a.key << "` is `" << found->second.type << (found->second.optional_key ? "` (optional key)" : "`")
          << " in the page's map, which the back end does not accept as it decodes it";
      left.erase(found);
    }
    for (const auto& [key, arg] : left) ADD_FAILURE() << "the page's map has argument `" << key << "`, which no command reads";
    page.erase(it);
  }
  for (const auto& [name, args] : page) ADD_FAILURE() << "the page's map has `" << name << "`, which is no command";
}

// The page map reader itself: a drift in a copy of the map must show.
TEST(CommandTable, PageMapReaderSeesDrift) {
  std::string problem;
  auto page = read_page_map(R"(
export interface Commands {
  app_ping: [None, string];  // trailing comment { }
  sftp_remove: [{ id: string; path: string; isDir?: boolean }, null];
  history_list: [{
    scope: string | null;
    limit: number;
  }, HistoryEntry[]];
}
)", &problem);
  ASSERT_EQ(problem, "");
  ASSERT_EQ(page.size(), 3u);
  EXPECT_TRUE(page["app_ping"].empty());
  EXPECT_TRUE(page["sftp_remove"]["isDir"].optional_key);
  EXPECT_FALSE(page_type_fits(ArgKind::Bool, page["sftp_remove"]["isDir"]));
  EXPECT_TRUE(page_type_fits(ArgKind::OptText, page["history_list"]["scope"]));
  EXPECT_FALSE(page_type_fits(ArgKind::Text, page["history_list"]["scope"]));
  EXPECT_TRUE(page_type_fits(ArgKind::OptU64, page["history_list"]["limit"]));
}

// handlers.h groups the declarations under the name of the file that defines them.
TEST(CommandTable, HandlersHeaderNamesTheFileOfEachFunction) {
  std::stringstream header(read_source("src/commands/handlers.h"));
  std::regex group(R"(^// (cmd_\w+\.cpp)$)");
  std::regex decl(R"(^(Outcome|void) (\w+)\(Call&.*\);$)");
  std::string file, line;
  std::set<std::string> declared;
  while (std::getline(header, line)) {
    std::smatch m;
    if (std::regex_match(line, m, group)) {
      file = m[1];
      continue;
    }
    if (!std::regex_match(line, m, decl)) continue;
    std::string name = m[2];
    SCOPED_TRACE(name);
    declared.insert(name);
    ASSERT_FALSE(file.empty()) << "declared before any file name";
    std::string source = read_source("src/commands/" + file);
    EXPECT_NE(source.find("\n" + std::string(m[1]) + " " + name + "(Call&"), std::string::npos)
        << "handlers.h places it in " << file << ", which does not define it";
  }
  for (const auto& c : commands::command_table()) EXPECT_TRUE(declared.count(std::string(c.name))) << c.name;
}

}  // namespace
}  // namespace pelko::test
