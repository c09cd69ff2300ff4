// Session-file text: byte-order marks and encodings, the INI reader and the item a
// session gives (name, port, protocol, remarks, skip reasons), and the skip reasons of an
// export file's record.
#include <functional>

#include <gtest/gtest.h>

#include "store/transfer/export_format.h"
#include "store/transfer/text_decode.h"
#include "store/transfer/xsh_session.h"
#include "transfer_test_support.h"

namespace pelko::transfer {
namespace {

using namespace std::string_literals;

TEST(DecodeText, MarksAndEncodings) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xEF\xBB\xBFhi", "hi"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFhi", "\xEF\xBB\xBFhi"},  // only the leading mark goes
      {"\xFF\xFEh\0i\0"s, "hi"},
      {"\xFE\xFF\0h\0i"s, "hi"},
      {"\xFF\xFEh\0i\0X"s, "hi"},                         // a final odd byte is dropped
      {"\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},  // surrogate pair -> U+1F600
      {"\xFF\xFE\x3D\xD8h\0"s, "\xEF\xBF\xBDh"},          // unpaired high surrogate
      {"\xFF\xFE\x00\xDC"s, "\xEF\xBF\xBD"},              // lone low surrogate
      {"\xFF", "\xEF\xBF\xBD"},                           // shorter than a mark: UTF-8
      {"\xEF\xBB", "\xEF\xBF\xBD"},                       // a cut-off sequence is one replacement
      {"a\xC3(b", "a\xEF\xBF\xBD(b"},
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: one per byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                          // truncated 4-byte sequence
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"x\xEF\xBB\xBFy", "x\xEF\xBB\xBFy"},               // a later U+FEFF stays
  };
  // PrintToString shows the input bytes escaped, so a failing case can be told apart even when it
  // holds NUL or invalid UTF-8.
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
}

TEST(DecodeText, FixtureEncodingsReadAlike) {
  using testing::fixture_dir;
  using testing::read_all;
  const auto dir = fixture_dir() / "xsh";
  // The plain UTF-8 fixture sets the reference item. Each other encoding must then decode to an
  // item equal in every field, not just those checked here.
  const ImportItem want = xsh_to_item(decode_text(read_all(dir / "utf8.xsh")), "f", "");
  EXPECT_EQ(want.name, "Web 服务器");
  EXPECT_EQ(want.host, "10.0.0.5");
  EXPECT_EQ(want.port, 2222);
  EXPECT_EQ(want.user, "root");
  EXPECT_TRUE(want.hasPassword);
  for (const char* f : {"utf8-bom.xsh", "utf16le-bom-crlf.xsh", "utf16be-bom.xsh"})
    EXPECT_EQ(xsh_to_item(decode_text(read_all(dir / f)), "f", ""), want) << f;
}

// The expectations show the rules. Section names are trimmed and lowercased, and a repeated
// section merges into the earlier one. Lines starting with ';' or '#', and lines without '=', are
// ignored. Keys and values are trimmed. "[half" and "[other] trailing" are not headers, so keys
// after them stay in the current section.
TEST(ParseIni, SectionsKeysAndLines) {
  IniDoc doc = parse_ini(
      "top=1\r\n"
      "[ CONNECTION ]\r\n"
      "Host = Example.COM \r\n"
      "; comment=1\n"
      "# also=1\n"
      "Name=a;b\n"
      "[half\n"
      "Empty=\n"
      "\xEF\xBB\xBF" "bom=1\n"
      "tail=x\r\r\xEF\xBB\xBF\r\n"
      "noequals\n"
      "[connection]\n"
      "host=second\n"
      "[other] trailing\n"
      "late=1\n"
      "last=no newline");
  EXPECT_EQ(ini_get(doc, "", "top"), "1");
  EXPECT_EQ(ini_get(doc, "connection", "host"), "second");  // a repeated key keeps its last value
  EXPECT_EQ(ini_get(doc, "connection", "name"), "a;b");
  EXPECT_EQ(ini_get(doc, "connection", "empty"), "");
  EXPECT_EQ(ini_get(doc, "connection", "[half"), std::nullopt);
  EXPECT_EQ(ini_get(doc, "connection", "comment"), std::nullopt);
  EXPECT_EQ(ini_get(doc, "connection", "\xEF\xBB\xBF" "bom"), "1");  // a leading U+FEFF is kept
  EXPECT_EQ(ini_get(doc, "connection", "tail"), "x");
  EXPECT_EQ(ini_get(doc, "connection", "late"), "1");  // "[other] trailing" is no header
  EXPECT_EQ(ini_get(doc, "connection", "last"), "no newline");
  // IniDoc is looked up by section name; "other" never became a section.
  EXPECT_EQ(doc.count("other"), 0u);
}

TEST(ParseIni, LoneCarriageReturnsDoNotEndLines) {
  // A lone CR does not end a line, so the text is a single line that is no section header, and no
  // host is found.
  ImportItem item = xsh_to_item("[CONNECTION]\rHost=a\rProtocol=SSH\r", "n", "");
  EXPECT_EQ(item.skip, "没有主机地址");
}

TEST(XshPort, Table) {
  struct Case {
    std::optional<std::string> raw;
    uint16_t port;
  } cases[] = {{"2222", 2222}, {"+2222", 2222}, {"0022", 22}, {"0", 22},   {"65535", 65535},
               {"65536", 22},  {"-1", 22},      {"22a", 22},  {"+", 22},   {"", 22},
               {"2 2", 22},    {std::nullopt, 22}, {"99999999999999999999", 22}, {"00001", 1}};
  // The cases show the rule: an optional '+' and leading zeros are accepted, and only a value from
  // 1 to 65535 is used; anything else, including an absent value or one too large for any integer
  // type, gives 22.
  for (const auto& c : cases) EXPECT_EQ(parse_xsh_port(c.raw), c.port) << c.raw.value_or("<absent>");
}

TEST(XshToItem, Table) {
  const std::string kPwd = "密码由 Xshell 加密保存，无法迁移";
  const std::string kKey = "公钥在 Xshell 密钥库中，需重新指定私钥文件";
  const std::string kNoUser = "Xshell 里未填用户名，导入后需补填";
  // Notes are joined with this separator in a fixed order: the password note first, then the key
  // note.
  const std::string sep(kNoteSeparator);
  const std::string nul(1, '\0');
  struct Case {
    std::string label, text, default_name;
    std::string name, host, user;
    AuthKind auth;
    bool hasPassword;
    std::string note;
    std::optional<std::string> skip;
  } cases[] = {
      {"full", "[CONNECTION]\nHost=h\nName= Web \n[CONNECTION:AUTHENTICATION]\nUserName=u\nPassword=x\nUserKey=k\n", "d",
       "Web", "h", "u", AuthKind::Key, true, kPwd + sep + kKey, std::nullopt},
      {"bare", "[connection]\nhost=h\n", "d", "d", "h", "", AuthKind::Password, false, kNoUser, std::nullopt},
      {"name absent uses default", "[CONNECTION]\nHost=h\n[CONNECTION:AUTHENTICATION]\nUserName=u\n", "dflt", "dflt",
       "h", "u", AuthKind::Password, false, "", std::nullopt},
      {"bad name falls back to host", "[CONNECTION]\nHost= h \nName=a\xEF\xBF\xBD" "b\n", "usable", "h", "h", "",
       AuthKind::Password, false, kNoUser, std::nullopt},
      {"bad default name falls back to host", "[CONNECTION]\nHost=h\n", "x\xEF\xBF\xBD", "h", "h", "", AuthKind::Password,
       false, kNoUser, std::nullopt},
      {"sftp any case", "[CONNECTION]\nHost=h\nProtocol=sFtp\n", "d", "d", "h", "", AuthKind::Password, false, kNoUser,
       std::nullopt},
      {"telnet", "[CONNECTION]\nHost=h\nProtocol=Telnet\n[CONNECTION:AUTHENTICATION]\nPassword=x\n", "d", "d", "h", "",
       AuthKind::Password, true, "", "TELNET 协议暂不支持"},
      {"empty protocol", "[CONNECTION]\nHost=h\nProtocol=\n", "d", "d", "h", "", AuthKind::Password, false, "",
       " 协议暂不支持"},
      {"no host beats protocol", "[CONNECTION]\nProtocol=Telnet\n", "d", "d", "", "", AuthKind::Password, false, "",
       "没有主机地址"},
      {"no connection section", "[Other]\nHost=h\n", "d", "d", "", "", AuthKind::Password, false, "", "没有主机地址"},
      {"keys before any header", "Host=h\n[CONNECTION]\n", "d", "d", "", "", AuthKind::Password, false, "",
       "没有主机地址"},
      {"NUL in the host", "[CONNECTION]\nHost=h" + nul + ".evil\n[CONNECTION:AUTHENTICATION]\nUserName=u\n", "d", "d",
       "h" + nul + ".evil", "u", AuthKind::Password, false, "", "主机地址里有 NUL 字符（\\0）"},
      {"NUL in the user", "[CONNECTION]\nHost=h\n[CONNECTION:AUTHENTICATION]\nUserName=root" + nul + " (guest)\n", "d",
       "d", "h", "root" + nul + " (guest)", AuthKind::Password, false, "", "用户名里有 NUL 字符（\\0）"},
      {"NUL in the name", "[CONNECTION]\nHost=h\nName=a" + nul + "b\n[CONNECTION:AUTHENTICATION]\nUserName=u\n", "d",
       "a" + nul + "b", "h", "u", AuthKind::Password, false, "", "名称里有 NUL 字符（\\0）"},
      {"ideographic space trimmed", "[CONNECTION]\nHost=\xE3\x80\x80h\xE3\x80\x80\n", "d", "d", "h", "",
       AuthKind::Password, false, kNoUser, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The group argument is passed through unchanged in every case.
    ImportItem item = xsh_to_item(c.text, c.default_name, "G/H");
    EXPECT_EQ(item.name, c.name);
    EXPECT_EQ(item.group, "G/H");
    EXPECT_EQ(item.host, c.host);
    EXPECT_EQ(item.user, c.user);
    EXPECT_EQ(item.auth, c.auth);
    EXPECT_EQ(item.hasPassword, c.hasPassword);
    EXPECT_EQ(item.note, c.note);
    EXPECT_EQ(item.skip, c.skip);
    EXPECT_EQ(item.keyPath, std::nullopt);
    EXPECT_EQ(item.password, std::nullopt);  // a session file never carries a usable password
  }
}

// A record of an export file with NUL in one of its texts: skipped, naming the field. The
// checks go in order, so the first field found is the one named.
TEST(ExportToItem, NulInATextSkipsTheRecord) {
  // A record whose every field is valid; each case changes only what it tests.
  const std::string nul(1, '\0');
  ExportProfile ok;
  ok.name = "web";
  ok.group = "g";
  ok.host = "h";
  ok.user = "u";
  ok.keyPath = "/k";
  ok.password = "pw";
  struct Case {
    std::string label;
    std::function<void(ExportProfile&)> change;
    std::optional<std::string> skip;
  } cases[] = {
      {"none", [](ExportProfile&) {}, std::nullopt},
      {"host", [&](ExportProfile& p) { p.host += nul; }, "主机地址里有 NUL 字符（\\0）"},
      {"user", [&](ExportProfile& p) { p.user = "root" + nul + " (guest)"; }, "用户名里有 NUL 字符（\\0）"},
      {"key path", [&](ExportProfile& p) { p.keyPath = "/k" + nul + "x"; }, "私钥路径里有 NUL 字符（\\0）"},
      {"password", [&](ExportProfile& p) { p.password = "pw" + nul + "x"; }, "密码里有 NUL 字符（\\0）"},
      {"name", [&](ExportProfile& p) { p.name = nul; }, "名称里有 NUL 字符（\\0）"},
      {"group", [&](ExportProfile& p) { p.group = "a" + nul; }, "分组里有 NUL 字符（\\0）"},
      {"user and password", [&](ExportProfile& p) { p.user += nul, p.password = nul; }, "用户名里有 NUL 字符（\\0）"},
      {"blank host wins", [&](ExportProfile& p) { p.host = "", p.user += nul; }, "没有主机地址"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ExportProfile p = ok;
    c.change(p);
    EXPECT_EQ(export_to_item(p).skip, c.skip);
  }
}

TEST(ImportItemJson, KeysInOrderAndNoPassword) {
  ImportItem item;
  item.name = "n";
  item.host = "h";
  item.user = "u";
  item.hasPassword = true;
  item.password = "topsecret";
  // The compact dump fixes both the key order and the spelling of each value: port as a number,
  // auth as a string, unset optionals as null.
  std::string text = json::dump_compact(import_item_to_value(item));
  EXPECT_EQ(text,
            R"({"name":"n","group":"","host":"h","port":22,"user":"u","auth":"password","keyPath":null,)"
            R"("note":"","skip":null,"hasPassword":true})");
  // The password is set on the item but must never reach the JSON; only hasPassword reports that
  // one exists.
  EXPECT_EQ(text.find("topsecret"), std::string::npos);
}

}  // namespace
}  // namespace pelko::transfer
