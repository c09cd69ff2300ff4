#include "commands/args.h"

#include <optional>
#include <vector>

#include "util/json.h"
#include "util/serde_text.h"
#include "util/text.h"

namespace pelko::commands {

using json = nlohmann::ordered_json;

namespace {

// The reader's failure texts for a value of the wrong kind or out of range.
std::string invalid_type(const json& v, std::string_view expected) { return pelko::json::type_error(v, expected); }
std::string invalid_value(const json& v, std::string_view expected) {
  return pelko::json::invalid_value(pelko::json::unexpected(v), expected);
}

// An unsigned integer no larger than max; `name` is the kind as the reader names it.
Result<uint64_t> decode_unsigned(const json& v, uint64_t max, std::string_view name) {
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > max) return Err(invalid_value(v, name));
    return n;
  }
  if (v.is_number_integer()) {
    // The JSON parser keeps non-negative integers unsigned, so this one is negative.
    int64_t n = v.get<int64_t>();
    if (n < 0) return Err(invalid_value(v, name));
    if (static_cast<uint64_t>(n) > max) return Err(invalid_value(v, name));
    return static_cast<uint64_t>(n);
  }
  return Err(invalid_type(v, name));
}

Result<std::string> decode_text(const json& v) {
  if (!v.is_string()) return Err(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::vector<std::string>> decode_texts(const json& v) {
  if (!v.is_array()) return Err(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto t = decode_text(item);
    if (!t) return std::move(t).take_error();
    out.push_back(std::move(*t));
  }
  return out;
}

// Texts that the system takes as C strings: a NUL byte inside would end them early, so
// the call would act on another file or host than the one named ("a.json\0.new" would
// write a.json). Such arguments are refused, by their key, whichever command has them.
enum class SystemText { None, Path, Host, Link };

SystemText system_text_of(std::string_view key) {
  if (key == "path" || key == "local" || key == "remote" || key == "from" || key == "to") return SystemText::Path;
  if (key == "host") return SystemText::Host;
  if (key == "url") return SystemText::Link;
  return SystemText::None;
}

// The refusal's detail for a text that holds NUL, naming the argument (or the record's
// field); nullopt when the text may be used.
std::optional<std::string> nul_refusal(std::string_view name, SystemText kind, std::string_view text) {
  if (kind == SystemText::None || text.find('\0') == std::string_view::npos) return std::nullopt;
  std::string_view what = kind == SystemText::Path ? "路径" : kind == SystemText::Host ? "主机名" : "链接";
  return fill("参数 {} 里有 NUL 字符（\\0），不能用作{}", name, what);
}

// The host and key-file path inside the records that carry them (`req` of session_open,
// `profile` of profile_save), in the object or the positional form: the field's name and
// kind for each text found. Other values are left to the record's own reader.
struct RecordText {
  std::string name;
  SystemText kind;
  const json* value;
};

void add_text(std::vector<RecordText>& out, std::string name, SystemText kind, const json* v) {
  if (v != nullptr && v->is_string()) out.push_back({std::move(name), kind, v});
}

const json* member(const json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

const json* element(const json& v, size_t i) { return v.is_array() && i < v.size() ? &v[i] : nullptr; }

std::vector<RecordText> record_texts(std::string_view key, const json& v) {
  std::vector<RecordText> out;
  if (key == "req") {
    add_text(out, "req.host", SystemText::Host, v.is_array() ? element(v, 1) : member(v, "host"));
    if (const json* auth = v.is_array() ? element(v, 4) : member(v, "auth")) {
      const json* kind = auth->is_array() ? element(*auth, 0) : nullptr;
      const json* key_path = auth->is_array() ? (kind && *kind == "key" ? element(*auth, 1) : nullptr)
                                              : member(*auth, "keyPath");
      add_text(out, "req.auth.keyPath", SystemText::Path, key_path);
    }
  } else if (key == "profile") {
    add_text(out, "profile.host", SystemText::Host, v.is_array() ? element(v, 3) : member(v, "host"));
    add_text(out, "profile.keyPath", SystemText::Path, v.is_array() ? element(v, 7) : member(v, "keyPath"));
  }
  return out;
}

}  // namespace

Args Args::from_json(std::string_view command, std::string_view args_json) {
  Args a;
  a.command_ = std::string(command);
  // The program's own reader bounds the nesting depth: the record readers copy values
  // recursively, so an argument nested thousands of levels deep must never reach them.
  // A key given twice takes its later value.
  auto parsed = pelko::json::parse(args_json, pelko::json::DuplicateKeys::KeepLast);
  a.value_ = parsed ? std::move(*parsed) : json(nullptr);
  return a;
}

Args Args::from_bytes(std::string_view command) {
  Args a;
  a.command_ = std::string(command);
  a.bytes_ = true;
  return a;
}

Error Args::invalid(const char* key, std::string_view detail) const {
  return Err(fill("invalid args `{}` for command `{}`: {}", key, command_, detail));
}

Result<const json*> Args::lookup(const char* key) const {
  if (bytes_) {
    return invalid(key, fill("command {} expected a value for key {} but the IPC call used a bytes payload",
                             command_, key));
  }
  if (!value_.is_object()) return static_cast<const json*>(nullptr);
  auto it = value_.find(key);
  if (it == value_.end()) return static_cast<const json*>(nullptr);
  return &*it;
}

Result<const json*> Args::required(const char* key) const {
  auto v = lookup(key);
  if (!v) return v;
  if (*v == nullptr) return invalid(key, fill("command {} missing required key {}", command_, key));
  return v;
}

Result<std::string> Args::text(const char* key) const {
  auto v = required(key);
  if (!v) return std::move(v).take_error();
  auto t = decode_text(**v);
  if (!t) return invalid(key, t.error());
  if (auto refused = nul_refusal(key, system_text_of(key), *t)) return invalid(key, *refused);
  return t;
}

Result<std::optional<std::string>> Args::opt_text(const char* key) const {
  auto v = lookup(key);
  if (!v) return std::move(v).take_error();
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::string>();
  auto t = decode_text(**v);
  if (!t) return invalid(key, t.error());
  if (auto refused = nul_refusal(key, system_text_of(key), *t)) return invalid(key, *refused);
  return std::optional<std::string>(std::move(*t));
}

Result<uint16_t> Args::u16(const char* key) const {
  auto v = required(key);
  if (!v) return std::move(v).take_error();
  auto n = decode_unsigned(**v, 0xFFFF, "u16");
  if (!n) return invalid(key, n.error());
  return static_cast<uint16_t>(*n);
}

Result<uint64_t> Args::u64(const char* key) const {
  auto v = required(key);
  if (!v) return std::move(v).take_error();
  auto n = decode_unsigned(**v, UINT64_MAX, "u64");
  if (!n) return invalid(key, n.error());
  return *n;
}

Result<std::optional<uint64_t>> Args::opt_u64(const char* key) const {
  auto v = lookup(key);
  if (!v) return std::move(v).take_error();
  if (*v == nullptr || (*v)->is_null()) return std::optional<uint64_t>();
  auto n = decode_unsigned(**v, UINT64_MAX, "u64");
  if (!n) return invalid(key, n.error());
  return std::optional<uint64_t>(*n);
}

Result<bool> Args::boolean(const char* key) const {
  auto v = required(key);
  if (!v) return std::move(v).take_error();
  if (!(*v)->is_boolean()) return invalid(key, invalid_type(**v, "a boolean"));
  return (*v)->get<bool>();
}

Result<std::string> Args::byte_array(const char* key) const {
  auto v = required(key);
  if (!v) return std::move(v).take_error();
  const json& arr = **v;
  if (!arr.is_array()) return invalid(key, invalid_type(arr, "a sequence"));
  std::string out;
  out.reserve(arr.size());
  for (const auto& item : arr) {
    auto n = decode_unsigned(item, 0xFF, "u8");
    if (!n) return invalid(key, n.error());
    out.push_back(static_cast<char>(*n));
  }
  return out;
}

Result<std::vector<std::string>> Args::texts(const char* key) const {
  auto v = required(key);
  if (!v) return std::move(v).take_error();
  auto t = decode_texts(**v);
  if (!t) return invalid(key, t.error());
  return t;
}

Result<std::optional<std::vector<std::string>>> Args::opt_texts(const char* key) const {
  auto v = lookup(key);
  if (!v) return std::move(v).take_error();
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::vector<std::string>>();
  auto t = decode_texts(**v);
  if (!t) return invalid(key, t.error());
  return std::optional<std::vector<std::string>>(std::move(*t));
}

Result<const json*> Args::record(const char* key) const {
  auto v = required(key);
  if (!v) return v;
  for (const auto& field : record_texts(key, **v)) {
    if (auto refused = nul_refusal(field.name, field.kind, field.value->get_ref<const std::string&>()))
      return invalid(key, *refused);
  }
  return v;
}

}  // namespace pelko::commands
