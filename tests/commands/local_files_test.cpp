// local_list / local_stat on real folders, through pelko-cmdhost.
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmdhost_client.h"
#include "commands/command.h"
#include "commands/local_fs.h"
#include "util/text.h"
#include "harness.h"

namespace pelko::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

TEST(LocalFiles, ListingOrderFormsAndLinks) {
  CmdHost host;
  std::string d = (host.dir() / "list").string();
  fs::create_directories(d + "/z");
  fs::create_directories(d + "/Éa");
  write_pattern_file(d + "/b.txt", 5, 1);
  write_pattern_file(d + "/A", 0, 1);
  write_pattern_file(d + "/a.txt", 70000, 1);
  write_pattern_file(d + "/éb", 1, 1);
  fs::create_directory_symlink(d + "/z", d + "/link-dir");
  struct utimbuf old_time {-5000, -5000};
  ASSERT_EQ(::utime((d + "/A").c_str(), &old_time), 0);

  auto r = host.call("local_list", json{{"path", d}}.dump());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.raw.rfind("{\"path\":" + jstr(d) + ",\"parent\":" + jstr(host.dir().str()) + ",\"entries\":[", 0), 0u) << r.raw;
  std::vector<std::string> names;
  for (auto& e : r.value["entries"]) names.push_back(e["name"]);
  // Folders first; then by Unicode lower case, compared as UTF-8 bytes ("é" sorts after ASCII).
  EXPECT_EQ(names, (std::vector<std::string>{"z", "Éa", "A", "a.txt", "b.txt", "link-dir", "éb"}));
  auto a = r.value["entries"][3];
  EXPECT_EQ(a.dump(), json({{"name", "a.txt"}, {"path", d + "/a.txt"}, {"isDir", false}, {"size", 70000}, {"mtime", a["mtime"]}}).dump());
  EXPECT_GT(a["mtime"].get<int64_t>(), 1600000000);
  EXPECT_EQ(r.value["entries"][2]["mtime"], 0);  // before 1970
  EXPECT_EQ(r.value["entries"][5]["isDir"], false);  // a link to a folder is not a folder in a listing

  auto st = host.call("local_stat", json{{"path", d + "/link-dir"}}.dump());
  EXPECT_EQ(st.value["isDir"], true);  // but it is when asked about directly
  EXPECT_EQ(st.value["size"], 0);
  EXPECT_EQ(host.call("local_stat", R"({"path":"/"})").raw.rfind(R"({"name":"/","path":"/","isDir":true,"size":0,"mtime":)", 0), 0u);
  EXPECT_EQ(host.call("local_stat", json{{"path", d + "/nope"}}.dump()).error,
            "无法读取 " + d + "/nope: No such file or directory (os error 2)");
  EXPECT_EQ(host.call("local_list", json{{"path", d + "/nope"}}.dump()).error,
            "无法打开 " + d + "/nope: No such file or directory (os error 2)");
}

TEST(LocalFiles, BlankPathListsTheHomeFolder) {
  CmdHost host;
  write_pattern_file(host.home() + "/h.txt", 1, 1);
  for (std::string args : {"{}", R"({"path":null})", R"({"path":""})", R"({"path":"  \t"})"}) {
    auto r = host.call("local_list", args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["path"], host.home()) << args;
    EXPECT_EQ(r.value["entries"].size(), 1u);
  }
  CmdHost homeless({{"USERPROFILE", std::nullopt}, {"HOME", std::nullopt}});
  EXPECT_EQ(homeless.call("local_list", "{}").error, "无法确定用户主目录");
}

TEST(LocalFiles, ParentAndNameRules) {
  using commands::last_component;
  using commands::parent_path;
  const std::vector<std::pair<std::string, std::optional<std::string>>> parents = {
      {"/", std::nullopt}, {"/home", "/"}, {"/home/u", "/home"}, {"/home/u/", "/home"}, {"rel", std::nullopt},
      {"a/b", "a"},        {"//x", "/"}};
  for (auto& [p, want] : parents) EXPECT_EQ(parent_path(p), want) << p;
  const std::vector<std::pair<std::string, std::string>> names = {
      {"/", "/"}, {"/a/b", "b"}, {"/a/b/", "b"}, {"/a/..", "/a/.."}, {"x", "x"}};
  for (auto& [p, want] : names) EXPECT_EQ(last_component(p), want) << p;
}

// Names that are not UTF-8 are listed with each maximal bad subsequence replaced, the
// same way as everywhere else in the back end: a lead byte whose follower cannot
// continue it is one replacement, the follower another.
TEST(LocalFiles, NamesWithBadBytesAreReplacedLikeTheSharedDecoder) {
  CmdHost host;
  std::string d = (host.dir() / "bad-names").string();
  fs::create_directories(d);
  const std::string R = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"a\xE0\x80" "b", "a" + R + R + "b"},    // overlong prefix
      {"c\xED\xA0" "d", "c" + R + R + "d"},    // surrogate prefix
      {"e\xE4\xB8" "f", "e" + R + "f"},        // truncated but valid prefix: one replacement
      {"g\xFF\\\x01", "g" + R + "\\\x01"},  // control and backslash survive the round trip
  };
  for (const auto& [raw, shown] : cases) {
    write_pattern_file(d + "/" + raw, 1, 1);
    auto r = host.call("local_list", json{{"path", d}}.dump());
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value["entries"].size(), 1u);
    EXPECT_EQ(r.value["entries"][0]["name"], shown);
    EXPECT_EQ(commands::json_string(raw), json(shown).dump());
    fs::remove(d + "/" + raw);
  }
}

// A blocking job that breaks down (here: it throws) still answers the call, with the
// command's own text around a description; the thread that waited carries on.
TEST(LocalFiles, AJobThatCannotCompleteIsAnsweredWithTheCommandsText) {
  commands::TaskPool pool(2);
  for (const char* tmpl : {"读取本地目录失败: {}", "读取本地文件属性失败: {}", "检查更新失败：{}"}) {
    Result<std::string> r = commands::run_job(
        pool, []() -> Result<std::string> { throw std::runtime_error("disk on fire"); }, tmpl);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), fill(tmpl, "disk on fire"));
  }
  Status ok = commands::run_job(pool, [] { return Status::Ok(); }, "扫描本地目录失败: {}");
  EXPECT_TRUE(ok.ok());
}

}  // namespace
}  // namespace pelko::test
