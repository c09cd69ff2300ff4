// Session archives: archives made by real tools, and crafted ones that break the ZIP
// structure in each way the reader must survive.
#include <gtest/gtest.h>

#include "store/transfer/session_archive.h"
#include "store/transfer/zip_reader.h"
#include "transfer_test_support.h"

namespace pelko::transfer {
namespace {

using testing::fixture_dir;
using testing::make_zip;
using testing::read_all;
using testing::xsh;
using testing::ZipMember;
using testing::ZipOptions;

// A subset of an ImportItem's fields. A `skip` of nullopt means the item can be imported.
struct Expected {
  std::string name, group, host;
  uint16_t port;
  std::optional<std::string> skip;
};

// The size is checked first with ASSERT, so the per-index loop never reads past either vector.
// SCOPED_TRACE names the index that fails.
void expect_items(const std::vector<ImportItem>& items, const std::vector<Expected>& want) {
  ASSERT_EQ(items.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].name, want[i].name);
    EXPECT_EQ(items[i].group, want[i].group);
    EXPECT_EQ(items[i].host, want[i].host);
    EXPECT_EQ(items[i].port, want[i].port);
    EXPECT_EQ(items[i].skip, want[i].skip);
  }
}

// Every archive in ArchivesMadeByRealTools must yield these three items in this order. The third
// one comes with a skip reason rather than being left out.
const std::vector<Expected> kToolArchive = {
    {"web", "Group A/Sub", "web.example", 22, std::nullopt},
    {"DB", "", "db.example", 5022, std::nullopt},
    {"telnet", "", "old.example", 22, "TELNET 协议暂不支持"},
};

TEST(SessionArchive, ArchivesMadeByRealTools) {
  // The four fixtures must all give the same items, so the result cannot depend on which tool
  // wrote the archive.
  for (const char* f : {"deflated.xts", "stored.xts", "descriptor.xts", "python.xts"}) {
    SCOPED_TRACE(f);
    auto items = read_session_archive(read_all(fixture_dir() / "xts" / f));
    ASSERT_TRUE(items.ok()) << items.error();
    expect_items(*items, kToolArchive);
    // Beyond the common fields, the second item must also carry key authentication and its user
    // name.
    EXPECT_EQ((*items)[1].auth, AuthKind::Key);
    EXPECT_EQ((*items)[1].user, "dba");
  }
}

// Method 12 in the message is the compression method number read from the archive. The second
// fixture exceeds the total inflate cap.
TEST(SessionArchive, ToolArchivesThatMustFail) {
  struct Case {
    const char* file;
    std::string error;
  } cases[] = {
      {"bzip2.xts", "不支持的压缩方式 12"},
      {"over-cap.xts", "压缩包解压后过大，已中止"},
  };
  for (const auto& c : cases) {
    auto r = read_session_archive(read_all(fixture_dir() / "xts" / c.file));
    ASSERT_FALSE(r.ok()) << c.file;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(SessionArchive, EncryptedMemberNeverYieldsAUsableSession) {
  // The reader does not decrypt: the member either fails to inflate or reads as text
  // that holds no session.
  auto r = read_session_archive(read_all(fixture_dir() / "xts" / "encrypted.xts"));
  if (r.ok()) {
    for (const auto& item : *r) EXPECT_TRUE(item.skip.has_value());
  } else {
    // A starts-with check: only the prefix naming the member is fixed, and the inflater's own
    // message after it is left free.
    EXPECT_EQ(r.error().rfind("解压 Group A/Sub/web.xsh 失败：", 0), 0u) << r.error();
  }
}

// The cases show that '/' and '\' both separate folders, that the group is always rejoined with
// '/', that ".xsh" is stripped only when a name is left, and that a leading '/' gives an empty
// group.
TEST(SessionArchive, MemberNamesGiveNameAndGroup) {
  struct Case {
    std::string member, name, group;
  } cases[] = {
      {"Group A/Sub/web.xsh", "web", "Group A/Sub"},
      {"Group A\\Sub\\web.xsh", "web", "Group A/Sub"},
      {"web.xsh", "web", ""},
      {"a.b.xsh", "a.b", ""},
      {".xsh", ".xsh", ""},
      {"/web.xsh", "web", ""},
      {"g/.xsh", ".xsh", "g"},
  };
  for (const auto& c : cases) {
    MemberPlace p = member_place(c.member);
    EXPECT_EQ(p.name, c.name) << c.member;
    EXPECT_EQ(p.group, c.group) << c.member;
  }
}

TEST(SessionArchive, CraftedArchives) {
  const std::string s = xsh("h");
  // The compressed stream is cut to half its length, so it stops partway through; this is the
  // "ends early" case rather than a bad block type.
  std::string truncated_stream = testing::raw_deflate(std::string(5000, 'x') + s);
  truncated_stream.resize(truncated_stream.size() / 2);
  struct Case {
    std::string label;
    std::string zip;
    // An empty `error` means success is expected, with exactly `count` items.
    std::string error;  // empty: success with `count` items
    size_t count = 0;
  } cases[] = {
      {"upper-case member, other files passed over",
       make_zip({{"WEB.XSH", s}, {"notes.txt", "x"}, {"dir/", ""}}), "", 1},
      {"non-session member with an unknown method is not read", make_zip({{"a.bin", "x", 12}, {"a.xsh", s}}), "", 1},
      {"member without local header is passed over", make_zip({{"a.xsh", s, 8, std::nullopt, false}, {"b.xsh", s}}),
       "", 1},
      {"session member with an unknown method", make_zip({{"ok.xsh", s}, {"b.xsh", s, 12}}), "不支持的压缩方式 12"},
      {"corrupt deflate stream", make_zip({{"bad.xsh", s, 8, std::string("\xff\xff\xff\xff", 4)}}),
       "解压 bad.xsh 失败：invalid block type"},
      {"deflate stream that ends early", make_zip({{"cut.xsh", s, 8, truncated_stream}}),
       "解压 cut.xsh 失败：数据提前结束"},
      {"empty deflate stream", make_zip({{"e.xsh", s, 8, std::string()}}), "解压 e.xsh 失败：数据提前结束"},
      {"no sessions at all", make_zip({{"a.txt", "x"}}), "这个压缩包里没有 .xsh 会话（不是 Xshell 导出的 .xts？）"},
      {"zero entries claimed", make_zip({{"a.xsh", s}}, ZipOptions{0}), "压缩包里没有 .xsh 会话"},
      {"directory offset past the end", make_zip({{"a.xsh", s}}, ZipOptions{std::nullopt, 0x7FFFFFF0u}),
       "这个压缩包里没有 .xsh 会话（不是 Xshell 导出的 .xts？）"},
      {"directory offset at 4 GiB - 1", make_zip({{"a.xsh", s}}, ZipOptions{std::nullopt, 0xFFFFFFFFu}),
       "这个压缩包里没有 .xsh 会话（不是 Xshell 导出的 .xts？）"},
      {"largest comment", make_zip({{"a.xsh", s}}, ZipOptions{std::nullopt, std::nullopt, std::string(65535, 'c')}), "",
       1},
      {"21 bytes", std::string("PK\x05\x06", 4) + std::string(17, '\0'), "ZIP 结构损坏：找不到目录末尾标记"},
      {"no end record", "PK\x03\x04" + std::string(100, 'z'), "ZIP 结构损坏：找不到目录末尾标记"},
  };
  // The passing cases show that member names match ".xsh" in any case and that other members are
  // passed over. An unknown method or a missing local header is passed over only on a non-session
  // member; on a session member an unknown method fails the whole read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = read_session_archive(c.zip);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->size(), c.count);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// The end record is searched for only within the last 22 + 65,535 bytes, so one extra trailing
// byte beyond the largest comment hides it.
TEST(SessionArchive, EndRecordBeyondTheCommentWindowIsNotFound) {
  // 65,536 bytes after the record: one more than the largest comment.
  std::string zip = make_zip({{"a.xsh", xsh("h")}}) + std::string(65536 - 0, 'c');
  auto r = read_session_archive(zip);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "ZIP 结构损坏：找不到目录末尾标记");
}

// Method 0 stores the session text as it is, so the byte offsets patched below are exact.
TEST(SessionArchive, BoundsOfNamesAndData) {
  std::string zip = make_zip({{"a.xsh", xsh("h"), 0}});
  // Central name length pushed past the end of the file.
  {
    std::string z = zip;
    size_t central = z.find("PK\x01\x02");
    // Bytes 28–29 of a central entry hold the file name length; 0xFFFF runs past the end of the
    // archive.
    z[central + 28] = '\xff';
    z[central + 29] = '\xff';
    auto r = read_session_archive(z);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "ZIP 目录残缺");
  }
  // Compressed size larger than what is left of the file.
  {
    std::string z = zip;
    size_t central = z.find("PK\x01\x02");
    // Byte 23 is the high byte of the central compressed size (bytes 20–23); setting it to 0x7f
    // makes the size at least 0x7F000000.
    z[central + 23] = '\x7f';
    auto r = read_session_archive(z);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "ZIP 数据越界");
  }
  // Local extra length pushing the data start to the end.
  {
    std::string z = zip;
    // The first local header starts at offset 0, and its bytes 28–29 hold the extra-field length,
    // which pushes the data start out of bounds.
    z[28] = '\xff';
    z[29] = '\xff';
    auto r = read_session_archive(z);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "ZIP 数据越界");
  }
}

TEST(SessionArchive, StoredAndDeflatedGiveTheSameItem) {
  const std::string s = xsh("same.example", "me");
  auto a = read_session_archive(make_zip({{"x.xsh", s, 0}}));
  auto b = read_session_archive(make_zip({{"x.xsh", s, 8}}));
  ASSERT_TRUE(a.ok() && b.ok());
  // Both items must compare equal in full, not only on the fields that Expected checks.
  EXPECT_EQ(*a, *b);
}

TEST(SessionArchive, ExaminesAtMost5000Entries) {
  std::vector<ZipMember> members;
  for (int i = 0; i < 5001; ++i) members.push_back({"f" + std::to_string(i) + ".txt", "", 0});
  members.push_back({"late.xsh", xsh("h"), 0});
  // 5001 text files come first, so the session is entry 5002. The claimed count is 65535 so that
  // the limit hit here is the reader's own entry limit, not the count field.
  auto r = read_session_archive(make_zip(members, ZipOptions{static_cast<uint16_t>(65535)}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "这个压缩包里没有 .xsh 会话（不是 Xshell 导出的 .xts？）");

  // This keeps f0 through f4998 (4999 entries) plus late.xsh, so the session becomes entry 5000,
  // the last one examined.
  members.erase(members.begin() + 4999, members.end() - 1);  // session is now entry 5000
  auto ok = read_session_archive(make_zip(members, ZipOptions{static_cast<uint16_t>(65535)}));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->size(), 1u);
}

TEST(SessionArchive, InflateCapCountsAllMembers) {
  // 40 << 20 is 41,943,040 bytes. Two members total 80 MiB and must fail, so the cap counts the
  // running total across members, not each member alone.
  const std::string forty(40u << 20, ' ');
  auto two = read_session_archive(make_zip({{"a.xsh", forty}, {"b.xsh", forty}}));
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error(), "压缩包解压后过大，已中止");

  // A member of exactly the cap's size still passes, so the cap is inclusive. Its text, all
  // spaces, holds no host, hence the skip reason.
  const std::string exact(kArchiveInflateCap, ' ');
  auto one = read_session_archive(make_zip({{"a.xsh", exact}}));
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ((*one)[0].skip, "没有主机地址");
}

// Invalid bytes in the folder part become the replacement character. A name that would contain one
// falls back to the host.
TEST(SessionArchive, InvalidUtf8MemberNameFallsBackToHost) {
  auto r = read_session_archive(make_zip({{"gr\xb5p/w\xe9" "b.xsh", xsh("h.example")}}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)[0].group, "gr\xEF\xBF\xBDp");
  EXPECT_EQ((*r)[0].name, "h.example");
}

}  // namespace
}  // namespace pelko::transfer
