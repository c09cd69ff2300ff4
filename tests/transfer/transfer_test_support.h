// Shared helpers for the transfer tests: a private temporary folder per test, an
// environment that points every per-user folder (HOME, APPDATA, XDG_CONFIG_HOME,
// USERPROFILE) into it, file helpers, and a small ZIP writer for crafted archives.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pelko::transfer::testing {

namespace fs = std::filesystem;

// PELKO_SOURCE_DIR must be defined by the build; fixtures are found relative to the source tree,
// not the working directory.
inline fs::path fixture_dir() { return fs::path(PELKO_SOURCE_DIR) / "tests/fixtures/import"; }

// A file that cannot be opened reads as an empty string; no error is raised.
inline std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parent folders are created first, and an existing file is truncated.
inline void write_all(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder under the system temp folder, removed at the end of the test; the
// per-user environment variables point inside it, so nothing touches the real home.
class TempHome : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so `tmpl` must be writable storage. If it fails, the
  // ASSERT ends the test before any variable is changed.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "pelko-transfer-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // All six variables are saved before any are changed, and nullopt records that a variable was
    // unset, so TearDown can restore each one exactly.
    for (const char* v : {"HOME", "APPDATA", "XDG_CONFIG_HOME", "USERPROFILE", "OneDrive", "XDG_DATA_HOME"}) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "config");
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    // The "data" folder is pointed to but not created here.
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    unsetenv("APPDATA");
    unsetenv("USERPROFILE");
    unsetenv("OneDrive");
  }
  // Owner permissions are added back before removal, so a test that locked a folder can still be
  // cleaned up. The error_code overloads keep teardown from throwing.
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Negative window bits produce raw deflate with no zlib header or trailer, which is how ZIP stores
// method 8. deflateBound sizes the buffer so that one Z_FINISH call completes, and the buffer is
// then cut to total_out.
inline std::string raw_deflate(std::string_view data, int level = 6) {
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Writes ZIP archives member by member, with knobs to break them in chosen ways.
struct ZipMember {
  std::string name;
  std::string data;           // plain content
  uint16_t method = 8;        // 0 stored, 8 deflate, anything else written as stored bytes
  std::optional<std::string> payload;  // bytes written as the member's data instead of (compressed) data
  bool local_header = true;   // false: the central entry points at garbage
};

// claimed_entries overrides both entry-count fields of the end record. directory_offset replaces
// the real offset. The comment is written after the record, preceded by its length.
struct ZipOptions {
  std::optional<uint16_t> claimed_entries;
  std::optional<uint32_t> directory_offset;
  std::string comment;
};

// ZIP fields are little-endian: put16(s, 0x0102) appends 0x02 and then 0x01.
inline void put16(std::string& s, uint32_t v) { s += char(v & 0xFF); s += char((v >> 8) & 0xFF); }
inline void put32(std::string& s, uint32_t v) { put16(s, v & 0xFFFF); put16(s, v >> 16); }

inline std::string make_zip(const std::vector<ZipMember>& members, const ZipOptions& opt = {}) {
  std::string out, central;
  for (const ZipMember& m : members) {
    std::string payload = m.payload ? *m.payload : (m.method == 8 ? raw_deflate(m.data) : m.data);
    // The CRC is always computed over the plain `data`, never over the payload, so a custom
    // payload also gives a mismatched checksum.
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
    // The offset is recorded before anything is written, so the central entry points at this
    // member's header, or at the junk bytes when there is no header.
    uint32_t local_off = static_cast<uint32_t>(out.size());
    if (m.local_header) {
      out += "PK\x03\x04";
      put16(out, 20); put16(out, 0); put16(out, m.method); put16(out, 0); put16(out, 0);
      put32(out, crc); put32(out, static_cast<uint32_t>(payload.size())); put32(out, static_cast<uint32_t>(m.data.size()));
      put16(out, static_cast<uint32_t>(m.name.size())); put16(out, 0);
      out += m.name;
    } else {
      // Twelve bytes that are not a local header signature are written where the header would be.
      out += "JUNKJUNKJUNK";
    }
    out += payload;
    central += "PK\x01\x02";
    put16(central, 20); put16(central, 20); put16(central, 0); put16(central, m.method); put16(central, 0); put16(central, 0);
    put32(central, crc); put32(central, static_cast<uint32_t>(payload.size())); put32(central, static_cast<uint32_t>(m.data.size()));
    put16(central, static_cast<uint32_t>(m.name.size())); put16(central, 0); put16(central, 0);
    put16(central, 0); put16(central, 0); put32(central, 0); put32(central, local_off);
    central += m.name;
  }
  // The central directory follows the last member's data, and the end record follows the
  // directory.
  uint32_t dir_off = static_cast<uint32_t>(out.size());
  out += central;
  out += "PK\x05\x06";
  put16(out, 0); put16(out, 0);
  // The count is narrowed to 16 bits, so more than 65535 members cannot be reported correctly
  // without claimed_entries.
  uint16_t count = opt.claimed_entries ? *opt.claimed_entries : static_cast<uint16_t>(members.size());
  put16(out, count); put16(out, count);
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, opt.directory_offset ? *opt.directory_offset : dir_off);
  put16(out, static_cast<uint32_t>(opt.comment.size()));
  out += opt.comment;
  return out;
}

// A minimal session text. `extra` is inserted into the CONNECTION section after the Host line.
inline std::string xsh(std::string_view host, std::string_view user = "root", std::string_view extra = "") {
  std::string s = "[CONNECTION]\nHost=" + std::string(host) + "\n" + std::string(extra) +
                  "[CONNECTION:AUTHENTICATION]\nUserName=" + std::string(user) + "\n";
  return s;
}

}  // namespace pelko::transfer::testing
