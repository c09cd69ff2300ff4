#include "update/manifest.h"

#include <nlohmann/json.hpp>

#include <vector>

#include "update/update_text.h"
#include "util/json.h"
#include "util/unicode.h"
#include "util/utf.h"
#include "util/text.h"

namespace pelko {
namespace {

constexpr char kFormatFailure[] = "更新清单格式不对（应为 JSON）：{}";

enum class Field {
  Version, Notes, PubDate, Platforms, Url, Size, Sha256,  // manifest, in positional order
  PUrl, PSize, PSha256,                                   // platform, in positional order
  Entry,    // one value of the platforms map
  Root,     // the document itself
  Unknown,  // a key no record names: skipped
};

constexpr const char* kManifestKeys[] = {"version", "notes", "pub_date", "platforms",
                                         "url", "size", "sha256"};
constexpr const char* kPlatformKeys[] = {"url", "size", "sha256"};

const char* field_name(Field f) {
  int i = static_cast<int>(f);
  if (i <= static_cast<int>(Field::Sha256)) return kManifestKeys[i];
  if (i <= static_cast<int>(Field::PSha256)) return kPlatformKeys[i - static_cast<int>(Field::PUrl)];
  return "platforms entry";
}

// Streams the parser's events into a Manifest without building a document tree, so the
// depth and size of skipped values cost nothing but a counter.
class ManifestReader {
 public:
  using json = nlohmann::json;

  Manifest manifest;
  std::string fault;  // set when a handler refused the input

  bool null() { return scalar("null"); }
  bool boolean(bool) { return scalar("a boolean"); }
  bool number_integer(json::number_integer_t v) {
    if (v >= 0) return number_unsigned(static_cast<uint64_t>(v));
    return scalar("a negative number");
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (skip_) return true;
    Field f = slot();
    if (f == Field::Size) { manifest.size = v; return true; }
    if (f == Field::PSize) { platform_->size = v; return true; }
    return f == Field::Unknown || mismatch(f, "a number");
  }
  bool number_float(json::number_float_t, const std::string&) { return scalar("a fractional number"); }
  bool binary(json::binary_t&) { return scalar("binary data"); }
  bool string(std::string& s) {
    if (skip_) return true;
    Field f = slot();
    switch (f) {
      case Field::Version: manifest.version = std::move(s); return true;
      case Field::Notes: manifest.notes = std::move(s); return true;
      case Field::PubDate: manifest.pub_date = std::move(s); return true;
      case Field::Url: manifest.url = std::move(s); return true;
      case Field::Sha256: manifest.sha256 = std::move(s); return true;
      case Field::PUrl: platform_->url = std::move(s); return true;
      case Field::PSha256: platform_->sha256 = std::move(s); return true;
      case Field::Unknown: return true;
      default: return mismatch(f, "a string");
    }
  }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    if (skip_) return true;
    Frame& top = stack_.back();
    top.key = std::move(k);
    if (top.kind == Kind::PlatformsMap) return true;
    Field f = keyed_field(top);
    if (f == Field::Unknown) return true;
    unsigned bit = 1u << static_cast<unsigned>(f);
    if (top.seen & bit) return fail(fill("duplicate field `{}`", top.key));
    top.seen |= bit;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; keep the position text.
    if (auto p = what.find("] "); !what.empty() && what[0] == '[' && p != std::string::npos) {
      what.erase(0, p + 2);
    }
    if (fault.empty()) fault = what;
    return false;
  }

 private:
  enum class Kind { ManifestObj, ManifestArr, PlatformsMap, PlatformObj, PlatformArr };
  struct Frame {
    Kind kind;
    std::string key;   // the key whose value comes next (objects)
    size_t index = 0;  // the position of the next value (arrays)
    unsigned seen = 0; // known keys met so far, to refuse duplicates
  };

  std::vector<Frame> stack_;
  size_t skip_ = 0;  // depth inside a skipped (unknown) value
  bool done_ = false;
  ManifestPlatform* platform_ = nullptr;  // the platform record being filled

  bool fail(std::string text) {
    if (fault.empty()) fault = std::move(text);
    return false;
  }
  bool mismatch(Field f, const char* got) {
    if (f == Field::Root) return fail(fill("invalid type: {}, expected a manifest object", got));
    return fail(fill("invalid type: {} for `{}`", got, field_name(f)));
  }
  bool scalar(const char* got) {
    if (skip_) return true;
    Field f = slot();
    return f == Field::Unknown || mismatch(f, got);
  }

  static Field keyed_field(const Frame& fr) {
    if (fr.kind == Kind::ManifestObj) {
      for (int i = 0; i < 7; ++i)
        if (fr.key == kManifestKeys[i]) return static_cast<Field>(i);
    } else if (fr.kind == Kind::PlatformObj) {
      for (int i = 0; i < 3; ++i)
        if (fr.key == kPlatformKeys[i]) return static_cast<Field>(static_cast<int>(Field::PUrl) + i);
    }
    return Field::Unknown;
  }

  // Which field the value now starting fills; consumes the array position.
  Field slot() {
    if (stack_.empty()) return Field::Root;
    Frame& top = stack_.back();
    switch (top.kind) {
      case Kind::ManifestObj:
      case Kind::PlatformObj: return keyed_field(top);
      case Kind::PlatformsMap: return Field::Entry;
      case Kind::ManifestArr:
        if (top.index >= 7) { fail("invalid length: more than 7 values in the manifest array"); return Field::Root; }
        return static_cast<Field>(top.index++);
      case Kind::PlatformArr:
        if (top.index >= 3) { fail("invalid length: more than 3 values in a platform array"); return Field::Root; }
        return static_cast<Field>(static_cast<int>(Field::PUrl) + top.index++);
    }
    return Field::Unknown;
  }

  bool open(bool object) {
    if (skip_) { ++skip_; return true; }
    if (!fault.empty()) return false;
    Field f = slot();
    if (!fault.empty()) return false;
    switch (f) {
      case Field::Unknown: skip_ = 1; return true;
      case Field::Root:
        if (done_) return fail("more than one value");
        stack_.push_back(Frame{object ? Kind::ManifestObj : Kind::ManifestArr, {}, 0, 0});
        return true;
      case Field::Platforms:
        if (!object) return mismatch(f, "an array");
        stack_.push_back(Frame{Kind::PlatformsMap, {}, 0, 0});
        return true;
      case Field::Entry: {
        // A later entry of the same name replaces the earlier one.
        platform_ = &(manifest.platforms[stack_.back().key] = ManifestPlatform{});
        stack_.push_back(Frame{object ? Kind::PlatformObj : Kind::PlatformArr, {}, 0, 0});
        return true;
      }
      default: return mismatch(f, object ? "an object" : "an array");
    }
  }

  bool close() {
    if (skip_) { --skip_; return true; }
    stack_.pop_back();
    if (stack_.empty()) done_ = true;
    return true;
  }
};

}  // namespace

Result<Manifest> read_manifest(std::string_view body) {
  if (!is_valid_utf8(body)) {
    return Err(fill("读取更新清单失败：{}", "stream did not contain valid UTF-8"));
  }
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (body.substr(0, kBom.size()) == kBom) body.remove_prefix(kBom.size());

  // Syntax first, through the shared reader, for its texts with line and column (a
  // duplicate platform name is allowed here: the later entry replaces the earlier).
  json::Value doc;
  json::ParseError syntax;
  if (!json::parse_into(body, json::DuplicateKeys::KeepLast, doc, syntax)) {
    return Err(fill(kFormatFailure, syntax.text()));
  }
  // Then the records, from the same (now known to be well-formed) text.
  ManifestReader reader;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(body.begin(), body.end(), &reader);
  } catch (const std::exception& e) {
    if (reader.fault.empty()) reader.fault = e.what();
  }
  if (!ok) {
    if (reader.fault.empty()) reader.fault = "invalid document";
    return Err(fill(kFormatFailure, reader.fault));
  }
  return std::move(reader.manifest);
}

Result<UpdateStatus> status_from_manifest(const Manifest& m, const std::string& current,
                                          const std::string& source) {
  if (pelko::trim(m.version).empty()) return Err("更新清单里没有 version 字段");

  UpdateStatus st;
  st.current = current;
  st.latest = m.version;
  st.notes = m.notes;
  st.pub_date = m.pub_date;
  st.source = source;
  st.url = m.url;
  st.size = m.size;
  st.sha256 = m.sha256;
  if (auto it = m.platforms.find(kUpdatePlatform); it != m.platforms.end()) {
    // Emptiness only: an entry address of blanks is still the entry's address.
    if (!it->second.url.empty()) st.url = it->second.url;
    if (!it->second.sha256.empty()) st.sha256 = it->second.sha256;
    if (it->second.size != 0) st.size = it->second.size;
  }
  st.available = update_text::parse_version(m.version) > update_text::parse_version(current);
  if (st.available && pelko::trim(st.url).empty()) {
    return Err(fill("清单声明了 {}，但没有 {} 的下载地址", m.version, kUpdatePlatform));
  }
  return st;
}

}  // namespace pelko
