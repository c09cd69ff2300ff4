#include "store/transfer/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

#include "store/transfer/text_decode.h"
#include "util/unicode.h"
#include "util/utf.h"
#include "util/text.h"

namespace pelko::transfer {

namespace {

constexpr uint64_t kEndRecordSize = 22;
constexpr uint64_t kMaxComment = 65535;
constexpr uint64_t kCentralHeaderSize = 46;
constexpr uint64_t kLocalHeaderSize = 30;

constexpr const char* kNoEndRecord = "ZIP 结构损坏：找不到目录末尾标记";

// Little-endian field readers; bytes beyond the end read as 0.
struct Bytes {
  std::string_view b;
  uint64_t size() const { return b.size(); }
  uint8_t at(uint64_t off) const { return off < b.size() ? static_cast<uint8_t>(b[off]) : 0; }
  uint16_t u16(uint64_t off) const { return static_cast<uint16_t>(at(off) | (at(off + 1) << 8)); }
  uint32_t u32(uint64_t off) const {
    return static_cast<uint32_t>(at(off)) | (static_cast<uint32_t>(at(off + 1)) << 8) |
           (static_cast<uint32_t>(at(off + 2)) << 16) | (static_cast<uint32_t>(at(off + 3)) << 24);
  }
  // True when the four bytes at off lie inside and equal PK c d.
  bool sig(uint64_t off, uint8_t c, uint8_t d) const {
    return off <= b.size() && b.size() - off >= 4 && at(off) == 0x50 && at(off + 1) == 0x4B &&
           at(off + 2) == c && at(off + 3) == d;
  }
};

struct InflateStream {
  z_stream zs{};
  bool ready = false;
  InflateStream() { ready = inflateInit2(&zs, -MAX_WBITS) == Z_OK; }
  ~InflateStream() {
    if (ready) inflateEnd(&zs);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
};

// Inflates a raw DEFLATE stream, producing at most `limit` bytes. When the limit is
// reached before the stream ends, the output holds exactly `limit` bytes and the call
// succeeds (the caller's size check then rejects it). A stream that is corrupt, or that
// runs out of input before its final block, is a failure with the reason as text.
Result<std::string> inflate_raw(std::string_view in, uint64_t limit) {
  InflateStream s;
  if (!s.ready) return Err("解压器初始化失败");
  std::string out;
  const uint64_t chunk = 64 * 1024;
  size_t consumed = 0;
  for (;;) {
    // Feed input in slices small enough for zlib's 32-bit counters.
    if (s.zs.avail_in == 0 && consumed < in.size()) {
      size_t take = std::min<size_t>(in.size() - consumed, 1u << 30);
      s.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + consumed));
      s.zs.avail_in = static_cast<uInt>(take);
      consumed += take;
    }
    uint64_t room = limit - out.size();
    if (room == 0) return out;  // limit reached; the stream may go on, which the caller rejects
    size_t old = out.size();
    size_t grow = static_cast<size_t>(std::min(room, chunk));
    out.resize(old + grow);
    s.zs.next_out = reinterpret_cast<Bytef*>(out.data() + old);
    s.zs.avail_out = static_cast<uInt>(grow);
    int rc = inflate(&s.zs, Z_NO_FLUSH);
    out.resize(old + (grow - s.zs.avail_out));
    if (rc == Z_STREAM_END) return out;
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
      return Err(s.zs.msg ? std::string(s.zs.msg) : fill("zlib 错误 {}", rc));
    }
    bool progressed = s.zs.avail_out != grow;
    if (s.zs.avail_in == 0 && consumed >= in.size() && (rc == Z_BUF_ERROR || !progressed || s.zs.avail_out != 0)) {
      // All input used, room left in the output, and no end-of-stream marker yet.
      return Err("数据提前结束");
    }
  }
}

bool ends_with_xsh(std::string_view name) {
  return name.size() >= 4 && ascii_lower(name.substr(name.size() - 4)) == ".xsh";
}

}  // namespace

Result<std::vector<ArchiveMember>> read_xsh_members(std::string_view zip) {
  const Bytes z{zip};
  const uint64_t L = z.size();
  if (L < kEndRecordSize) return Err(kNoEndRecord);

  // The end record sits at the very end unless a comment (at most 65535 bytes) follows it.
  uint64_t lowest = L >= kEndRecordSize + kMaxComment ? L - kEndRecordSize - kMaxComment : 0;
  uint64_t eocd = UINT64_MAX;
  for (uint64_t off = L - kEndRecordSize;; --off) {
    if (z.sig(off, 0x05, 0x06)) {
      eocd = off;
      break;
    }
    if (off == lowest) break;
  }
  if (eocd == UINT64_MAX) return Err(kNoEndRecord);

  const uint32_t count = z.u16(eocd + 10);
  if (count == 0) return Err("压缩包里没有 .xsh 会话");
  const uint32_t limit = std::min<uint32_t>(count, kArchiveMaxEntries);
  uint64_t pos = z.u32(eocd + 16);

  std::vector<ArchiveMember> members;
  uint64_t total = 0;
  uint32_t examined = 0;
  while (examined < limit) {
    if (!z.sig(pos, 0x01, 0x02)) break;
    const uint16_t method = z.u16(pos + 10);
    const uint64_t csize = z.u32(pos + 20);
    const uint64_t n = z.u16(pos + 28), m = z.u16(pos + 30), k = z.u16(pos + 32);
    const uint64_t local = z.u32(pos + 42);
    if (pos + kCentralHeaderSize + n > L) return Err("ZIP 目录残缺");
    std::string name = utf8_lossy(zip.substr(pos + kCentralHeaderSize, n));
    ++examined;

    if (ends_with_xsh(name) && z.sig(local, 0x03, 0x04)) {
      const uint64_t start = local + kLocalHeaderSize + z.u16(local + 26) + z.u16(local + 28);
      if (start + csize > L) return Err("ZIP 数据越界");
      std::string_view raw = zip.substr(start, csize);
      std::string data;
      if (method == 0) {
        data.assign(raw);
      } else if (method == 8) {
        auto r = inflate_raw(raw, kArchiveInflateCap - total + 1);
        if (!r) return Err(fill("解压 {} 失败：{}", name, r.error()));
        data = std::move(r).value();
      } else {
        return Err(fill("不支持的压缩方式 {}", method));
      }
      total += data.size();
      if (total > kArchiveInflateCap) return Err("压缩包解压后过大，已中止");
      members.push_back({std::move(name), std::move(data)});
    }
    pos += kCentralHeaderSize + n + m + k;
  }
  return members;
}

}  // namespace pelko::transfer
