// Import sources: folder scans (order, groups, depth, links), single session files,
// export files in their three shapes, archives detected by content, and the refusal of
// files that are not regular or too large.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "store/records.h"
#include "store/transfer/export_format.h"
#include "store/transfer/import_source.h"
#include "transfer_test_support.h"

namespace pelko::transfer {
namespace {

namespace fs = std::filesystem;
using testing::fixture_dir;
using testing::read_all;
using testing::write_all;
using testing::xsh;

class ImportSourceTest : public testing::TempHome {};

// Lists the hosts in result order, so one comparison checks both which items were found and in
// what order.
std::vector<std::string> hosts(const std::vector<ImportItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.host);
  return out;
}

TEST_F(ImportSourceTest, FolderScanOrderAndGroups) {
  fs::path d = root() / "s";
  write_all(d / "b.xsh", xsh("b"));
  write_all(d / "A.xsh", xsh("A"));
  write_all(d / "C/z.xsh", xsh("z"));
  write_all(d / "C/D/deep.xsh", xsh("deep"));
  write_all(d / "HOST.XSH", xsh("upper"));
  write_all(d / ".xsh", xsh("hidden"));
  write_all(d / "a.xsh.bak", xsh("bak"));
  write_all(d / "a.xshx", xsh("xshx"));
  write_all(d / "nosection.xsh", "just text\n");

  auto r = import_from_path(d.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->kind, "xshell");
  // The expected order is byte order of the paths relative to the folder. Upper case sorts before
  // lower case, and C/D/deep.xsh comes before C/z.xsh because 'D' sorts before 'z'. Extensions
  // match regardless of case, while .xsh, a.xsh.bak and a.xshx are left out.
  EXPECT_EQ(hosts(r->items), (std::vector<std::string>{"A", "deep", "z", "upper", "b", ""}));
  EXPECT_EQ(r->items[0].group, "");
  EXPECT_EQ(r->items[1].group, "C/D");
  EXPECT_EQ(r->items[2].group, "C");
  // The name is the stem in its own case, so HOST and not host.
  EXPECT_EQ(r->items[3].name, "HOST");
  // A file with no section is still listed, carrying the missing-host skip text rather than
  // failing the scan.
  EXPECT_EQ(r->items[5].skip, "没有主机地址");
  EXPECT_EQ(r->items[5].name, "nosection");
}

TEST_F(ImportSourceTest, FolderScanDepthLimit) {
  fs::path d = root() / "deep";
  // This folder is eight levels below the scanned one, the deepest the scan still enters.
  fs::path eight = d / "1/2/3/4/5/6/7/8";
  write_all(eight / "found.xsh", xsh("eight"));
  auto r = import_from_path(d.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->items[0].group, "1/2/3/4/5/6/7/8");

  fs::remove(eight / "found.xsh");
  write_all(eight / "9/lost.xsh", xsh("nine"));
  // The file is now one level deeper and is not found. With nothing found, the scan fails with its
  // no-sessions text instead of returning an empty list.
  auto none = import_from_path(d.string());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "这个目录里没有 .xsh 会话文件（选 Sessions 目录，或直接用导出的 .xts）");
}

TEST_F(ImportSourceTest, FolderScanFollowsLinksButEndsLoops) {
  fs::path d = root() / "loop";
  write_all(d / "a/one.xsh", xsh("one"));
  fs::create_directory_symlink(d, d / "a/back");  // a/back -> the root: a cycle
  fs::create_directory_symlink(root() / "elsewhere", d / "dangling");
  write_all(root() / "target/two.xsh", xsh("two"));
  fs::create_directory_symlink(root() / "target", d / "b");
  // The cycle through a/back must not list one.xsh a second time, and the dangling link is passed
  // over.
  auto r = import_from_path(d.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(hosts(r->items), (std::vector<std::string>{"one", "two"}));
  // The file reached through link b is grouped under the link's own name, not under the name of
  // its target folder.
  EXPECT_EQ(r->items[1].group, "b");
  // dir_has_xsh also answers true for this folder despite the cycle and the dangling link.
  EXPECT_TRUE(dir_has_xsh(d));
}

TEST_F(ImportSourceTest, FolderScanPassesOverWhatItCannotRead) {
  fs::path d = root() / "mixed";
  write_all(d / "good.xsh", xsh("good"));
  // This FIFO is named like a session file. Opening it for reading would wait for a writer, so the
  // scan has to pass over it by its file type.
  ASSERT_EQ(::mkfifo((d / "pipe.xsh").c_str(), 0600), 0);
  // This file is one byte over the text cap.
  write_all(d / "huge.xsh", std::string(kTextFileCap + 1, ' '));
  // A session file gets the session-file limit even when it happens to start like a ZIP.
  write_all(d / "huge-pk.xsh", "PK\x03\x04" + std::string(kTextFileCap, ' '));
  auto r = import_from_path(d.string());
  ASSERT_TRUE(r.ok()) << r.error();
  // Only good.xsh remains, because unreadable entries are dropped one by one instead of failing
  // the whole scan.
  EXPECT_EQ(hosts(r->items), (std::vector<std::string>{"good"}));
}

TEST_F(ImportSourceTest, FolderItemLimitStopsEnteringFolders) {
  fs::path d = root() / "many";
  // This fills folder a to exactly the item limit. Folder b sorts after a, so its file would be
  // reached only after the limit is met.
  for (size_t i = 0; i < kScanItemLimit; ++i) write_all(d / "a" / (std::to_string(100000 + i) + ".xsh"), xsh("h"));
  write_all(d / "b/late.xsh", xsh("late"));
  auto r = import_from_path(d.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->items.size(), kScanItemLimit);  // the full folder, then no more folders
  EXPECT_NE(r->items.back().host, "late");
}

TEST_F(ImportSourceTest, SingleFilesAndFailures) {
  const fs::path fx = fixture_dir();
  struct Case {
    std::string label;
    fs::path path;
    std::string kind;  // empty: failure
    size_t count = 0;
    std::string error = {};
  } cases[] = {
      {"utf-16 session", fx / "xsh/utf16le-bom-crlf.xsh", "xshell", 1},
      {"deflated archive", fx / "xts/deflated.xts", "xshell", 3},
      {"export file", fx / "json/export-file.json", "pelko", 2},
      {"bare array", fx / "json/bare-array.json", "pelko", 2},
      {"wrap", fx / "json/wrap.json", "pelko", 2},
      {"missing", root() / "nope.xsh", "", 0, "读不到这个位置：No such file or directory"},
      {"bzip2 archive", fx / "xts/bzip2.xts", "", 0, "不支持的压缩方式 12"},
  };
  // An empty kind marks a case that must fail with exactly its error text. Otherwise the kind and
  // the item count are compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = import_from_path(c.path.string());
    if (c.kind.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->kind, c.kind);
      EXPECT_EQ(r->items.size(), c.count);
    }
  }
}

TEST_F(ImportSourceTest, SingleSessionFileTakesItsStemAsName) {
  write_all(root() / "My Server.v2.xsh", "[CONNECTION]\nHost=h\n");
  write_all(root() / "empty-host.xsh", "[CONNECTION]\nHost=\n");
  auto r = import_from_path((root() / "My Server.v2.xsh").string());
  ASSERT_TRUE(r.ok()) << r.error();
  // Only the last extension is cut, so the dot in .v2 and the space are kept.
  EXPECT_EQ(r->items[0].name, "My Server.v2");
  auto e = import_from_path((root() / "empty-host.xsh").string());
  ASSERT_TRUE(e.ok()) << e.error();
  // An empty Host= value still reads as a session file, but its item is marked skipped instead of
  // failing.
  EXPECT_EQ(e->items[0].skip, "没有主机地址");
}

TEST_F(ImportSourceTest, ContentDecidesTheKind) {
  // This is the one message for content that is neither a session file nor a valid export. Every
  // malformed JSON shape below ends here rather than with its own parse error.
  const std::string unknown = "认不出这个文件：既不是 .xsh 会话，也不是Marnet导出的 JSON";
  struct Case {
    std::string label, bytes, kind, error;
  } cases[] = {
      {"json in an .xsh name", R"([{"host":"h"}])", "pelko", ""},
      {"empty profiles list", R"({"profiles":[]})", "", unknown},
      {"object without profiles", R"({"format":"pelko.sessions","version":1})", "", unknown},
      {"json with trailing text", R"([{"host":"h"}] x)", "", unknown},
      {"duplicate key", R"([{"host":"h","host":"i"}])", "", unknown},
      {"port out of range", R"([{"host":"h","port":70000}])", "", unknown},
      {"unknown auth", R"([{"host":"h","auth":"Key"}])", "", unknown},
      {"four bytes PK is text", "PK\x03\x04", "", unknown},
      {"five bytes PK is an archive", "PK\x03\x04x", "", "ZIP 结构损坏：找不到目录末尾标记"},
      {"protocol only", "[connection]\nprotocol=\n", "xshell", ""},
      {"plain text", "hello", "", unknown},
  };
  // Every case is written to the same .xsh path, so only the bytes decide. JSON under a session
  // name is read as an export. A PK signature makes an archive only with more than four bytes. A
  // lower-case section header with no host still counts as a session file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path p = root() / "in.xsh";
    write_all(p, c.bytes);
    auto r = import_from_path(p.string());
    if (c.kind.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->kind, c.kind);
    }
  }
}

TEST_F(ImportSourceTest, ExportShapesReadAsTheyShould) {
  const fs::path fx = fixture_dir() / "json";
  auto file = import_from_path((fx / "export-file.json").string());
  ASSERT_TRUE(file.ok()) << file.error();
  // The first record of the export fixture carries every connection field plus a password.
  const ImportItem& web = file->items[0];
  EXPECT_EQ(web.host, "10.0.0.5");
  EXPECT_EQ(web.port, 2222);
  EXPECT_EQ(web.group, "prod");
  EXPECT_TRUE(web.hasPassword);
  EXPECT_EQ(web.password, "s3cret");
  // The note flags that a password is included.
  EXPECT_EQ(web.note, "包含密码");
  EXPECT_EQ(file->items[1].keyPath, "/home/u/.ssh/id_ed25519");
  EXPECT_EQ(file->items[1].auth, AuthKind::Key);
  // A key-auth record keeps its key path and has no password.
  EXPECT_FALSE(file->items[1].hasPassword);

  auto bare = import_from_path((fx / "bare-array.json").string());
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ(bare->items[1].name, "db");  // positional record
  EXPECT_EQ(bare->items[1].keyPath, "/home/u/.ssh/id_ed25519");

  auto wrap = import_from_path((fx / "wrap.json").string());
  ASSERT_TRUE(wrap.ok()) << wrap.error();
  EXPECT_EQ(wrap->items[0].name, "10.0.0.5");  // blank name takes the host
  // This is the remark for a record without a user. It does not stop the item from being imported.
  EXPECT_EQ(wrap->items[0].note, "缺少用户名");
  EXPECT_EQ(wrap->items[1].skip, "没有主机地址");
  EXPECT_EQ(wrap->items[1].note, "缺少用户名");  // a skipped export item keeps its remarks
}

TEST_F(ImportSourceTest, ExportProfileFields) {
  struct Case {
    std::string label, json;
    std::string name;
    uint16_t port;
    bool hasPassword;
    std::string note;
    // nullopt means no key path is expected, as when keyPath is null or absent.
    std::optional<std::string> keyPath = std::nullopt;
  } cases[] = {
      {"empty password counts", R"([{"name":"n","host":"h","user":"u","password":""}])", "n", 22, true, "包含密码"},
      {"null password and keyPath", R"([{"name":"n","host":"h","user":"u","password":null,"keyPath":null}])", "n", 22,
       false, ""},
      {"port 0 becomes 22", R"([{"name":" ","host":"h","user":"u","port":0}])", "h", 22, false, ""},
      {"object without exportedAt is a wrap",
       R"({"format":"pelko.sessions","version":1,"app":"x","profiles":[{"host":"h","user":"u","port":7}]})", "h", 7,
       false, ""},
      {"positional export file", R"(["other.app",9,"Other 1.0",5,[["n","","h",22,"u"]]])", "n", 22, false, ""},
      {"unknown keys skipped", R"([{"host":"h","user":"u","comment":{"deep":[1,2]},"name":"n"}])", "n", 22, false, ""},
      {"key path kept as written", R"([{"name":"n","host":"h","user":"u","auth":"key","keyPath":" /k\\id "}])", "n", 22,
       false, "", " /k\\id "},
  };
  // Each source holds one profile. A blank name falls back to the host, port 0 becomes 22, an
  // empty password still counts as present, a null one does not, and keyPath is kept untrimmed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path p = root() / "e.json";
    write_all(p, c.json);
    auto r = import_from_path(p.string());
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->kind, "pelko");
    EXPECT_EQ(r->items[0].name, c.name);
    EXPECT_EQ(r->items[0].port, c.port);
    EXPECT_EQ(r->items[0].hasPassword, c.hasPassword);
    EXPECT_EQ(r->items[0].note, c.note);
    EXPECT_EQ(r->items[0].keyPath, c.keyPath);
  }
}

TEST_F(ImportSourceTest, OnlyRegularFilesWithinTheirCap) {
  fs::path fifo = root() / "x.xsh";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = import_from_path(fifo.string());  // must not wait for a writer
  ASSERT_FALSE(r.ok());
  // The type is checked before the file is read, so a FIFO fails at once.
  EXPECT_EQ(r.error(), "读不到这个文件：不是普通文件");

  // A character device is refused in the same way as a FIFO, without reading it.
  auto dev = import_from_path("/dev/zero");
  ASSERT_FALSE(dev.ok());
  EXPECT_EQ(dev.error(), "读不到这个文件：不是普通文件");

  // Each refusal names the limit that applies to what the file holds.
  struct Case {
    std::string label, bytes, error;
  } too_large[] = {
      {"text", std::string(kTextFileCap + 1, ' '), "读不到这个文件：文件过大（上限 4194304 字节）"},
      {"archive", "PK\x03\x04" + std::string(kArchiveFileCap, 'z'), "读不到这个文件：文件过大（上限 68157440 字节）"},
  };
  // Both payloads go to big.json, so the name plays no part. A PK signature selects the archive
  // cap and anything else gets the text cap. Each payload exceeds its cap, by one byte and by
  // four, and the error quotes the cap that applied.
  for (const auto& c : too_large) {
    SCOPED_TRACE(c.label);
    fs::path big = root() / "big.json";
    write_all(big, c.bytes);
    auto b = import_from_path(big.string());
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error(), c.error);
  }

  // An archive may be larger than a text file.
  fs::path arch = root() / "big.xts";
  // This archive is larger than kTextFileCap because of its padding member, yet it still imports.
  // Only the session member yields an item.
  write_all(arch, testing::make_zip({{"pad.bin", std::string(kTextFileCap, 'p'), 0, std::nullopt, true},
                                     {"a.xsh", xsh("h"), 0, std::nullopt, true}}));
  auto a = import_from_path(arch.string());
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->items.size(), 1u);
}

TEST(PathParts, ExtensionAndStem) {
  struct Case {
    std::string path, ext, stem;
  } cases[] = {
      {"/a/A.XSH", "XSH", "A"}, {"/a/.xsh", "", ".xsh"},       {"/a/a.xsh.bak", "bak", "a.xsh"},
      {"/a/..", "", ".."},      {"/a/noext", "", "noext"},     {"/a/b.", "", "b"},
      {"w\xe9.xsh", "xsh", "w\xEF\xBF\xBD"},
  };
  // Extensions come back without the dot and in their own case. A name that is only a dot and an
  // extension has no extension, and a trailing dot is dropped from the stem. An invalid UTF-8 byte
  // becomes the U+FFFD replacement character in the stem.
  for (const auto& c : cases) {
    EXPECT_EQ(path_extension(c.path), c.ext) << c.path;
    EXPECT_EQ(file_stem_text(c.path), c.stem) << c.path;
  }
}

// A stored profile and an exported one read their seven connection fields by one rule:
// the same value gives the same field or the same failure text in both.
TEST(ConnectionFieldRules, StoredAndExportedProfilesReadTheFieldsAlike) {
  struct Case {
    const char* key;
    const char* value;  // JSON text
  } cases[] = {
      {"name", R"("网站")"},      {"name", "null"},       {"group", R"(" g ")"},     {"group", "1"},
      {"host", R"("10.0.0.1")"},  {"host", "[]"},         {"port", "2222"},          {"port", "0"},
      {"port", "70000"},          {"port", "-1"},         {"port", R"("22")"},       {"port", "22.5"},
      {"user", R"("root")"},      {"user", "true"},       {"auth", R"("key")"},      {"auth", R"({"key":null})"},
      {"auth", R"("Key")"},       {"auth", R"({"key":1})"}, {"keyPath", R"("/k")"}, {"keyPath", "null"},
      {"keyPath", "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    auto value = json::parse(c.value);
    ASSERT_TRUE(value.ok());
    // The stored form carries an id and the exported one does not. Host and user are set in both,
    // so only the field under test can make either one fail.
    json::Value stored_json = {{"id", "i"}, {"host", "h"}, {"user", "u"}};
    json::Value exported_json = {{"host", "h"}, {"user", "u"}};
    stored_json[c.key] = *value;
    exported_json[c.key] = *value;
    auto stored = profile_from_value(stored_json);
    auto exported = export_profile_from_value(exported_json);
    // Both must succeed or both must fail. When they disagree, the message shows whichever error
    // exists.
    ASSERT_EQ(stored.ok(), exported.ok()) << (stored.ok() ? exported.error() : stored.error());
    if (stored.ok()) {
      // They are compared through the shared ConnectionFields base only, because the id and the
      // password each belong to one form.
      EXPECT_EQ(static_cast<const ConnectionFields&>(*stored), static_cast<const ConnectionFields&>(*exported));
    } else {
      EXPECT_EQ(stored.error(), exported.error());
    }
  }
  // Positionally too: the export's fields are the profile's without the id in front.
  auto stored = profile_from_value(*json::parse(R"(["i","n","g","h",2200,"u","key","/k"])"));
  auto exported = export_profile_from_value(*json::parse(R"(["n","g","h",2200,"u","key","/k","pw"])"));
  ASSERT_TRUE(stored.ok() && exported.ok());
  EXPECT_EQ(static_cast<const ConnectionFields&>(*stored), static_cast<const ConnectionFields&>(*exported));
  // The eighth positional field of the export form is the password.
  EXPECT_EQ(exported->password, "pw");
}

}  // namespace
}  // namespace pelko::transfer
