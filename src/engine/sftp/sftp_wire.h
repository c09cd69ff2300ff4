// SFTP version 3 wire format: packet type numbers, attribute flags, and the small
// big-endian writer/reader used by the client core. Pure code; any thread.
// The reader never trusts lengths from the peer: every read is bounds-checked and a
// short or malformed packet turns the reader's ok() false instead of reading past the end.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pelko::sftp {

// Each value is sent as the single type byte that follows the packet length.
enum PacketType : uint8_t {
  kInit = 1, kVersion = 2, kOpen = 3, kClose = 4, kRead = 5, kWrite = 6, kLstat = 7,
  kFstat = 8, kSetstat = 9, kFsetstat = 10, kOpendir = 11, kReaddir = 12, kRemove = 13,
  kMkdir = 14, kRmdir = 15, kRealpath = 16, kStat = 17, kRename = 18, kReadlink = 19,
  kSymlink = 20, kStatus = 101, kHandle = 102, kData = 103, kName = 104, kAttrs = 105,
  kExtended = 200, kExtendedReply = 201,
};

enum StatusCode : uint32_t {
  kOk = 0, kEof = 1, kNoSuchFile = 2, kPermissionDenied = 3, kFailure = 4,
  kBadMessage = 5, kNoConnection = 6, kConnectionLost = 7, kOpUnsupported = 8,
};

enum OpenFlags : uint32_t {
  kFxfRead = 0x01, kFxfWrite = 0x02, kFxfAppend = 0x04, kFxfCreat = 0x08,
  kFxfTrunc = 0x10, kFxfExcl = 0x20,
};

enum AttrFlags : uint32_t {
  kAttrSize = 0x1, kAttrUidGid = 0x2, kAttrPermissions = 0x4, kAttrAcModTime = 0x8,
  kAttrExtended = 0x80000000u,
};

// A field is filled only when its flag bit is set in flags; otherwise it stays 0.
struct Attrs {
  uint32_t flags = 0;
  uint64_t size = 0;
  uint32_t uid = 0, gid = 0;
  uint32_t permissions = 0;
  uint32_t atime = 0, mtime = 0;
};

struct Name {
  std::string filename;
  std::string longname;
  Attrs attrs;
};

// Appends big-endian values to a caller's string, which must outlive the Writer.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u32(uint32_t v) {
    // Most significant byte first, so 0x01020304 is written as bytes 01 02 03 04.
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out_.append(b, 4);
  }
  void u64(uint64_t v) { u32(uint32_t(v >> 32)); u32(uint32_t(v)); }
  // Strings are written as a u32 length followed by the raw bytes.
  void str(std::string_view s) { u32(uint32_t(s.size())); out_.append(s); }

 private:
  std::string& out_;
};

// Once a read fails, ok_ stays false and every later read returns 0 or empty, so a parser can
// check ok() once at the end.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool ok() const { return ok_; }
  size_t left() const { return in_.size() - pos_; }
  uint8_t u8() {
    if (!need(1)) return 0;
    return static_cast<uint8_t>(in_[pos_++]);
  }
  uint32_t u32() {
    if (!need(4)) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(in_.data() + pos_);
    pos_ += 4;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  }
  uint64_t u64() {
    // The high half is read first. If either read fails, its part is 0 and ok() reports the
    // failure.
    uint64_t hi = u32();
    return (hi << 32) | u32();
  }
  std::string_view str() {
    uint32_t n = u32();
    // A length larger than what remains fails instead of reading past the end. The returned view
    // points into the input, which must outlive it.
    if (!need(n)) return {};
    std::string_view s = in_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  Attrs attrs() {
    Attrs a;
    // Fields are read in flag-bit order, and only those whose bits are set.
    a.flags = u32();
    if (a.flags & kAttrSize) a.size = u64();
    if (a.flags & kAttrUidGid) { a.uid = u32(); a.gid = u32(); }
    if (a.flags & kAttrPermissions) a.permissions = u32();
    if (a.flags & kAttrAcModTime) { a.atime = u32(); a.mtime = u32(); }
    if (a.flags & kAttrExtended) {
      uint32_t n = u32();
      // Extended pairs are skipped. The loop stops at the first failed read, so a huge count from
      // the peer ends quickly.
      for (uint32_t i = 0; i < n && ok_; ++i) { str(); str(); }
    }
    return a;
  }

 private:
  bool need(size_t n) {
    // Compares the remaining size with n instead of adding pos_ + n, so a large n cannot overflow.
    if (!ok_ || in_.size() - pos_ < n) { ok_ = false; return false; }
    return true;
  }
  std::string_view in_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace pelko::sftp
