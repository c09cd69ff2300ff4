#include "commands/args.h"

#include <initializer_list>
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

// Every text argument ends up in a C string somewhere (a file or host name, the SSH
// login's user name and password, a stored record that is written out and read back), and
// a NUL byte inside would end it early: "root\0 (guest)" would log in as root,
// "a.json\0.new" would write a.json. So no text argument may hold one, whichever command
// has it; the refusal names the argument and what it would have been used as, by its key
// (or the record field's key). The terminal's keystrokes are a byte array, not text, and
// carry NUL on purpose.
std::string_view use_of(std::string_view key) {
  struct Use {
    std::string_view key, what;
  };
  static constexpr Use kUses[] = {
      {"path", "路径"},      {"local", "路径"},        {"remote", "路径"},     {"from", "路径"},
      {"to", "路径"},        {"keyPath", "路径"},      {"cwd", "路径"},        {"fileName", "文件名"},
      {"host", "主机名"},    {"url", "链接"},          {"updateUrl", "链接"},  {"user", "用户名"},
      {"password", "密码"},  {"secret", "密码"},       {"passphrase", "私钥口令"},
      {"id", "标识"},        {"ids", "标识"},          {"task", "任务标识"},   {"name", "名称"},
      {"group", "分组"},     {"scope", "历史范围"},    {"cmd", "命令"},        {"line", "命令行"},
      {"mode", "导入方式"},  {"format", "导出格式"},   {"sha256", "校验值"},   {"accel", "快捷键"},
      {"hotkey", "快捷键"},
  };
  for (const auto& u : kUses)
    if (u.key == key) return u.what;
  return "文本";
}

// The refusal's detail for a text that holds NUL, naming the argument (or the record's
// field, "req.user"); `key` is the last part of the name. nullopt when the text may be used.
std::optional<std::string> nul_refusal(std::string_view name, std::string_view key, std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return std::nullopt;
  return fill("参数 {} 里有 NUL 字符（\\0），不能用作{}", name, use_of(key));
}

const json* member(const json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

const json* element(const json& v, size_t i) { return v.is_array() && i < v.size() ? &v[i] : nullptr; }

// The first text field of a record (object or positional form) that holds NUL: its
// refusal. `fields` are the record's fields in positional order, nullptr for those that
// are no free text (numbers, flags, kind tags, which the record's reader checks itself).
// Values of another kind are left to that reader too.
std::optional<std::string> refuse_fields(const std::string& prefix, const json& v,
                                         std::initializer_list<const char*> fields) {
  size_t i = 0;
  for (const char* field : fields) {
    const size_t at = i++;
    if (field == nullptr) continue;
    const json* value = v.is_array() ? element(v, at) : member(v, field);
    if (value == nullptr || !value->is_string()) continue;
    if (auto refused = nul_refusal(prefix + field, field, value->get_ref<const std::string&>())) return refused;
  }
  return std::nullopt;
}

// The login of session_open: {"kind":"password","password"} or {"kind":"key","keyPath",
// "passphrase"}, or positionally ["password", password] / ["key", keyPath, passphrase].
std::optional<std::string> refuse_auth(const json& auth) {
  if (auth.is_object()) return refuse_fields("req.auth.", auth, {"password", "keyPath", "passphrase"});
  const json* kind = element(auth, 0);
  if (kind != nullptr && *kind == "password") return refuse_fields("req.auth.", auth, {nullptr, "password"});
  if (kind != nullptr && *kind == "key") return refuse_fields("req.auth.", auth, {nullptr, "keyPath", "passphrase"});
  return std::nullopt;
}

// The text fields of the records commands take: `req` of session_open, `profile` of
// profile_save, `patch` of settings_patch.
std::optional<std::string> refuse_record(std::string_view key, const json& v) {
  if (key == "req") {
    if (auto refused = refuse_fields("req.", v, {"id", "host", nullptr, "user"})) return refused;
    const json* auth = v.is_array() ? element(v, 4) : member(v, "auth");
    return auth != nullptr ? refuse_auth(*auth) : std::nullopt;
  }
  if (key == "profile")
    return refuse_fields("profile.", v, {"id", "name", "group", "host", nullptr, "user", nullptr, "keyPath"});
  if (key == "patch") return refuse_fields("patch.", v, {"hotkey", "updateUrl"});
  return std::nullopt;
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
  if (auto refused = nul_refusal(key, key, *t)) return invalid(key, *refused);
  return t;
}

Result<std::optional<std::string>> Args::opt_text(const char* key) const {
  auto v = lookup(key);
  if (!v) return std::move(v).take_error();
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::string>();
  auto t = decode_text(**v);
  if (!t) return invalid(key, t.error());
  if (auto refused = nul_refusal(key, key, *t)) return invalid(key, *refused);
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
  for (const auto& item : *t)
    if (auto refused = nul_refusal(key, key, item)) return invalid(key, *refused);
  return t;
}

Result<std::optional<std::vector<std::string>>> Args::opt_texts(const char* key) const {
  auto v = lookup(key);
  if (!v) return std::move(v).take_error();
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::vector<std::string>>();
  auto t = decode_texts(**v);
  if (!t) return invalid(key, t.error());
  for (const auto& item : *t)
    if (auto refused = nul_refusal(key, key, item)) return invalid(key, *refused);
  return std::optional<std::vector<std::string>>(std::move(*t));
}

Result<const json*> Args::record(const char* key) const {
  auto v = required(key);
  if (!v) return v;
  if (auto refused = refuse_record(key, **v)) return invalid(key, *refused);
  return v;
}

}  // namespace pelko::commands
