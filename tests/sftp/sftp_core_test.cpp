// The client core against scripted server bytes: what a real server seldom does
// (replies out of order, odd splits, broken or hostile packets).
#include <gtest/gtest.h>

#include "engine/sftp/sftp_core.h"

using namespace pelko;
using namespace pelko::sftp;

namespace {

// Builds one SFTP frame: the type byte and body go into b first so their size is known, then a
// 4-byte big-endian length of b is put in front. For example, a type byte followed by one u32
// gives b of 5 bytes and a 9-byte frame.
std::string packet(uint8_t type, const std::function<void(Writer&)>& body) {
  std::string b;
  Writer w(b);
  w.u8(type);
  body(w);
  std::string out;
  Writer(out).u32(uint32_t(b.size()));
  return out + b;
}

// A VERSION reply announcing version 3, followed by each extension as a name string and a data
// string, in the order given.
std::string version(std::vector<std::pair<std::string, std::string>> ext = {}) {
  return packet(kVersion, [&](Writer& w) {
    w.u32(3);
    for (auto& [n, d] : ext) { w.str(n); w.str(d); }
  });
}

std::string status(uint32_t id, uint32_t code, std::string msg = "") {
  // The body is the request id, the status code, the message and an empty language tag, which is
  // the order the core must parse.
  return packet(kStatus, [&](Writer& w) { w.u32(id); w.u32(code); w.str(msg); w.str(""); });
}

std::string data(uint32_t id, std::string bytes) {
  return packet(kData, [&](Writer& w) { w.u32(id); w.str(bytes); });
}

// Splits the client's output into packets: (type, id).
std::vector<std::pair<int, uint32_t>> sent(Core& c) {
  std::string all;
  for (auto& p : c.take_output()) all += p;
  std::vector<std::pair<int, uint32_t>> out;
  Reader r(all);
  // Each r.str() reads a 4-byte length and that many bytes, so one pass takes one whole frame. The
  // loop ends once fewer than 4 bytes remain or the reader has failed.
  while (r.left() >= 4 && r.ok()) {
    std::string_view body = r.str();
    Reader b(body);
    int t = b.u8();
    // INIT carries a version where requests carry an id, so it is recorded with id 0.
    out.push_back({t, t == kInit ? 0 : b.u32()});
  }
  return out;
}

// A core that has finished the version exchange. The constructor checks that start() sent only
// INIT, then feeds the version reply with the given extensions. ready takes the outcome of start,
// so it stays false while start is still waiting, as with the limits extension.
struct Started {
  Core core;
  bool ready = false;
  Started(std::vector<std::pair<std::string, std::string>> ext = {}) {
    core.start([this](Status s) { ready = s.ok(); });
    EXPECT_EQ(sent(core), (std::vector<std::pair<int, uint32_t>>{{kInit, 0}}));
    core.feed(version(std::move(ext)));
  }
};

}  // namespace

TEST(SftpCore, RepliesOutOfOrderCompleteTheirOwnRequests) {
  Started s;
  ASSERT_TRUE(s.ready);
  std::string a, b;
  s.core.read("h", 0, 3, [&](Result<std::string> r) { a = r.ok() ? *r : "ERR"; });
  s.core.read("h", 3, 3, [&](Result<std::string> r) { b = r.ok() ? *r : "ERR"; });
  auto ids = sent(s.core);
  ASSERT_EQ(ids.size(), 2u);
  // The second request is answered first. Its callback alone runs, which shows that replies are
  // matched by id and not by the order they were sent in.
  s.core.feed(data(ids[1].second, "BBB"));
  EXPECT_EQ(b, "BBB");
  EXPECT_EQ(a, "");
  s.core.feed(data(ids[0].second, "AAA"));
  EXPECT_EQ(a, "AAA");
}

TEST(SftpCore, ShortReadIsToppedUpAndEndOfFileEndsIt) {
  Started s;
  Result<std::string> got = Err("none");
  s.core.read("h", 100, 10, [&](Result<std::string> r) { got = std::move(r); });
  auto first = sent(s.core);
  // Only 4 of the 10 bytes arrive. The read does not complete yet; the core sends a further READ
  // for the remainder.
  s.core.feed(data(first[0].second, "1234"));
  auto second = sent(s.core);
  ASSERT_EQ(second.size(), 1u) << "the rest is asked for";
  EXPECT_EQ(second[0].first, kRead);
  s.core.feed(data(second[0].second, "56"));
  auto third = sent(s.core);
  // EOF after 6 bytes completes the read with what was gathered, not with an error.
  s.core.feed(status(third[0].second, kEof));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "123456");
}

TEST(SftpCore, ByteByByteFeedingAndUnknownIdsAreHarmless) {
  Started s;
  Status st = Err("none");
  s.core.mkdir("/x", [&](Status r) { st = std::move(r); });
  auto ids = sent(s.core);
  // A status for id 9999, which no request is waiting for, comes first. Feeding the bytes one at a
  // time checks that frames are put back together across any split.
  std::string bytes = status(9999, kOk) + status(ids[0].second, kPermissionDenied, "Permission denied");
  for (char c : bytes) s.core.feed(std::string_view(&c, 1));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Permission denied");
  EXPECT_FALSE(s.core.failed());
}

TEST(SftpCore, StatusWithoutMessageGetsADescription) {
  Started s;
  Status st;
  s.core.remove("/x", [&](Status r) { st = std::move(r); });
  auto ids = sent(s.core);
  // The message and language strings are left out. The error text then comes from the core's own
  // wording for kNoSuchFile, and the read must not run past the body.
  s.core.feed(packet(kStatus, [&](Writer& w) { w.u32(ids[0].second); w.u32(kNoSuchFile); }));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "文件不存在");
}

TEST(SftpCore, BrokenPacketsFailEveryPendingRequest) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string huge;
  // huge holds only a length prefix one above kMaxPacket, with no body, so the core must reject it
  // on the length alone.
  Writer(huge).u32(Core::kMaxPacket + 1);
  Case cases[] = {
      {"zero length", std::string(4, '\0')},
      {"length beyond the limit", huge},
      {"second version", version()},
      {"reply without id", packet(kStatus, [](Writer&) {})},
  };
  for (auto& c : cases) {
    Started s;
    int failures = 0;
    s.core.stat("/a", [&](Result<Attrs> r) { failures += !r.ok(); });
    s.core.stat("/b", [&](Result<Attrs> r) { failures += !r.ok(); });
    // Drains the two STAT requests so that only reply handling is tested.
    sent(s.core);
    // Each case breaks the framing or the protocol for the whole stream. Both pending stats fail
    // and the core stays failed.
    s.core.feed(c.bytes);
    EXPECT_TRUE(s.core.failed()) << c.what;
    EXPECT_EQ(failures, 2) << c.what;
    // Later requests fail at once instead of waiting for an answer that cannot come.
    bool later = false;
    s.core.mkdir("/c", [&](Status r) { later = !r.ok(); });
    EXPECT_TRUE(later) << c.what;
  }
}

TEST(SftpCore, TruncatedRepliesAreErrorsNotCrashes) {
  Started s;
  std::vector<std::string> errors;
  // Generic lambda, because the callbacks take Status or various Result types; each error text or
  // "ok" is recorded in reply order.
  auto on = [&](auto r) { errors.push_back(r.ok() ? "ok" : r.error()); };
  s.core.open("/f", kFxfRead, on);
  s.core.readdir("h", on);
  s.core.stat("/f", on);
  s.core.read("h", 0, 4, on);
  s.core.remove("/f", on);
  auto ids = sent(s.core);
  // Each reply is cut short or too long for its request: a handle string claiming 50 bytes with
  // none behind it, a name count of 0x7fffffff with no entries, and a size flag with only 4 of the
  // 8 size bytes.
  s.core.feed(packet(kHandle, [&](Writer& w) { w.u32(ids[0].second); w.u32(50); }));
  s.core.feed(packet(kName, [&](Writer& w) { w.u32(ids[1].second); w.u32(0x7fffffff); }));
  s.core.feed(packet(kAttrs, [&](Writer& w) { w.u32(ids[2].second); w.u32(kAttrSize); w.u32(1); }));
  // 17 bytes answer a READ that asked for 4.
  s.core.feed(data(ids[3].second, "too long for four"));
  s.core.feed(packet(0, [&](Writer& w) { w.u32(ids[4].second); }));  // a type no server sends
  ASSERT_EQ(errors.size(), 5u);
  for (auto& e : errors) EXPECT_EQ(e.rfind("SFTP 协议错误", 0), 0u) << e;
  EXPECT_FALSE(s.core.failed()) << "a bad reply fails its request, not the session";
}

TEST(SftpCore, VersionExtensionsAndLimits) {
  Started s({{"fsync@openssh.com", "1"}, {"limits@openssh.com", "1"}});
  EXPECT_FALSE(s.ready) << "the limits are read before the start completes";
  auto ids = sent(s.core);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].first, kExtended);
  s.core.feed(packet(kExtendedReply, [&](Writer& w) {
    // The four u64 fields are the server's limits; the test checks that the second becomes
    // max_read and the third becomes max_write.
    w.u32(ids[0].second); w.u64(256 * 1024); w.u64(200000); w.u64(100000); w.u64(64);
  }));
  EXPECT_TRUE(s.ready);
  EXPECT_TRUE(s.core.has_fsync());
  EXPECT_EQ(s.core.max_read(), 200000u);
  EXPECT_EQ(s.core.max_write(), 100000u);
  // A write above the server's limit goes out in pieces and completes once all are acked.
  Status st = Err("pending");
  s.core.write("h", 0, std::string(250000, 'x'), [&](Status r) { st = std::move(r); });
  auto w = sent(s.core);
  // 250000 bytes at a write limit of 100000 go out as 100000, 100000 and 50000, which makes three
  // WRITE packets.
  ASSERT_EQ(w.size(), 3u);
  // Every piece must be acknowledged before the one callback reports success.
  for (auto& [t, id] : w) s.core.feed(status(id, kOk));
  EXPECT_TRUE(st.ok());
}

TEST(SftpCore, OldServerVersionAndClosedChannel) {
  Core c;
  Status ready;
  c.start([&](Status s) { ready = std::move(s); });
  c.take_output();
  // Version 2 is below the 3 the core requires, and the error text must name the version the
  // server offered.
  c.feed(packet(kVersion, [](Writer& w) { w.u32(2); }));
  ASSERT_FALSE(ready.ok());
  EXPECT_NE(ready.error().find("2"), std::string::npos);

  Core d;
  Status r2;
  d.start([&](Status s) { r2 = std::move(s); });
  // fail() ends the session before any reply arrives, so start's callback gets the same text.
  d.fail("SFTP 通道已关闭");
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error(), "SFTP 通道已关闭");
}
