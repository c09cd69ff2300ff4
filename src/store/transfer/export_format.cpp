/*
 * Reads and writes the program's session export format as JSON. The writers build objects from
 * ExportFile and ExportProfile. The readers accept three shapes (a whole export file, a bare
 * profile array, or an object holding only "profiles"), and each gives back the profile list.
 * Every reader goes through read_record, which takes either an object keyed by field name or a
 * positional array and passes each field to a setter lambda that fills the record. export_to_item
 * then turns one read profile into an ImportItem with defaults, remarks and a skip reason.
 */
#include "store/transfer/export_format.h"

#include <array>
#include <functional>

#include "store/transfer/text_decode.h"
#include "util/serde_text.h"

namespace pelko::transfer {

namespace {

// A record read field by field: object (exact keys, unknown ones skipped) or positional
// array (fields in order). `set` reads one field's value and reports a type failure.
using FieldSetter = std::function<Status(size_t field, const json::Value& v)>;

// For an array, positions map to fields in order. With five fields and required 5, a three-element
// array fails as too short and a six-element one as too long.
Status read_record(const json::Value& v, std::string_view record, const std::vector<std::string_view>& fields,
                   size_t required, const FieldSetter& set) {
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (size_t f = 0; f < fields.size(); ++f) {
        // A key that matches no listed field is passed over without error.
        if (it.key() == fields[f]) {
          if (Status s = set(f, it.value()); !s) return s;
          seen[f] = true;
          break;
        }
      }
    }
    // Only the leading `required` fields are checked, so optional fields must sit at the end of
    // the list. With required 0, an empty object is accepted.
    for (size_t f = 0; f < required; ++f)
      if (!seen[f]) return Err(json::missing_field(fields[f]));
    return Status::Ok();
  }
  if (v.is_array()) {
    if (v.size() > fields.size()) return Err(json::invalid_length(v.size(), "fewer elements in array"));
    if (v.size() < required) return Err(json::invalid_length(v.size(), std::string(record)));
    for (size_t f = 0; f < v.size(); ++f)
      if (Status s = set(f, v[f]); !s) return s;
    return Status::Ok();
  }
  return Err(json::type_error(v, record));
}

template <typename T>
Status assign(Result<T> r, T& out) {
  // On failure `out` is left as it was and the error is passed on.
  if (!r) return std::move(r).take_error();
  out = std::move(r).value();
  return Status::Ok();
}

Status read_profiles(const json::Value& v, std::vector<ExportProfile>& out) {
  if (!v.is_array()) return Err(json::type_error(v, "a sequence"));
  // Cleared first so the list holds only this array's entries. The first bad entry stops the read
  // with its error, and the entries before it stay in `out`.
  out.clear();
  out.reserve(v.size());
  for (const auto& e : v) {
    auto p = export_profile_from_value(e);
    if (!p) return std::move(p).take_error();
    out.push_back(std::move(p).value());
  }
  return Status::Ok();
}

// Duplicate keys are refused at parse time, so a record read from text never sees one field twice.
Result<json::Value> parse_strict(std::string_view text) { return json::parse(text, json::DuplicateKeys::Reject); }

template <typename Fn>
Result<std::vector<ExportProfile>> from_text(std::string_view text, Fn fn) {
  auto v = parse_strict(text);
  if (!v) return std::move(v).take_error();
  return fn(*v);
}

}  // namespace

json::Value export_profile_to_value(const ExportProfile& p) {
  json::Value v = json::Value::object();
  put_connection_keys(v, p, AbsentKeyPath::Omit);
  if (p.password) v["password"] = *p.password;
  return v;
}

json::Value export_file_to_value(const ExportFile& f) {
  json::Value v = json::Value::object();
  v["format"] = f.format;
  v["version"] = f.version;
  v["app"] = f.app;
  v["exportedAt"] = f.exportedAt;
  json::Value arr = json::Value::array();
  for (const auto& p : f.profiles) arr.push_back(export_profile_to_value(p));
  v["profiles"] = std::move(arr);
  return v;
}

Result<ExportProfile> export_profile_from_value(const json::Value& v) {
  // Built once: the connection keys in kConnectionKeys order, then password. A setter index below
  // kConnectionKeys.size() is therefore a connection field, and the last index is the password.
  static const std::vector<std::string_view> kFields = [] {
    std::vector<std::string_view> f(kConnectionKeys.begin(), kConnectionKeys.end());
    f.push_back("password");
    return f;
  }();
  ExportProfile p;
  // With required 0 every field is optional, so an empty object or empty array gives a default
  // profile.
  Status s = read_record(v, "struct ExportProfile", kFields, 0, [&](size_t f, const json::Value& x) -> Status {
    if (f < kConnectionKeys.size()) return read_connection_field(f, x, p);
    return assign(json::get_opt_string(x), p.password);
  });
  if (!s) return std::move(s).take_error();
  return p;
}

Result<std::vector<ExportProfile>> export_file_from_value(const json::Value& v) {
  static const std::vector<std::string_view> kFields = {"format", "version", "app", "exportedAt", "profiles"};
  ExportFile file;
  // All five fields are required. format, version and app are only type-checked, never compared
  // with kExportFormat or kExportVersion, and only the profiles are returned.
  Status s = read_record(v, "struct ExportFile", kFields, kFields.size(), [&](size_t f, const json::Value& x) -> Status {
    switch (f) {
      case 0: return assign(json::get_string(x), file.format);
      case 1: return assign(json::get_u32(x), file.version);
      case 2: return assign(json::get_string(x), file.app);
      case 3: return assign(json::get_u64(x), file.exportedAt);
      default: return read_profiles(x, file.profiles);
    }
  });
  if (!s) return std::move(s).take_error();
  return std::move(file.profiles);
}

Result<std::vector<ExportProfile>> export_array_from_value(const json::Value& v) {
  std::vector<ExportProfile> out;
  if (Status s = read_profiles(v, out); !s) return std::move(s).take_error();
  return out;
}

Result<std::vector<ExportProfile>> export_wrap_from_value(const json::Value& v) {
  static const std::vector<std::string_view> kFields = {"profiles"};
  std::vector<ExportProfile> out;
  // The index is ignored because "profiles" is the only field. An object without that key gives an
  // empty list.
  Status s = read_record(v, "struct Wrap", kFields, 0,
                         [&](size_t, const json::Value& x) -> Status { return read_profiles(x, out); });
  if (!s) return std::move(s).take_error();
  return out;
}

Result<std::vector<ExportProfile>> read_export_file(std::string_view text) {
  return from_text(text, export_file_from_value);
}
Result<std::vector<ExportProfile>> read_export_array(std::string_view text) {
  return from_text(text, export_array_from_value);
}
Result<std::vector<ExportProfile>> read_export_wrap(std::string_view text) {
  return from_text(text, export_wrap_from_value);
}

// A blank name becomes the host and port 0 becomes 22. A profile with a blank user and a password
// gets the note "缺少用户名 · 包含密码".
ImportItem export_to_item(const ExportProfile& p) {
  ImportItem item;
  static_cast<ConnectionFields&>(item) = p;
  if (is_blank(p.name)) item.name = p.host;
  if (p.port == 0) item.port = 22;
  if (is_blank(p.host)) item.skip = "没有主机地址";
  std::vector<std::string_view> remarks;
  if (is_blank(p.user)) remarks.push_back("缺少用户名");
  if (p.password) remarks.push_back("包含密码");
  for (size_t i = 0; i < remarks.size(); ++i) {
    if (i) item.note += kNoteSeparator;
    item.note += remarks[i];
  }
  item.hasPassword = p.password.has_value();
  item.password = p.password;
  // The NUL check runs only when no skip reason is set yet, so a blank host keeps its own reason.
  if (!item.skip) item.skip = nul_skip_reason(item);
  return item;
}

}  // namespace pelko::transfer
