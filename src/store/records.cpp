// Readers and encoders of the store records.
#include "store/records.h"

#include <functional>

#include "util/serde_text.h"
#include "util/text.h"
#include "util/unicode.h"

namespace pelko {

namespace {

using json::Value;

// Arguments arrive already parsed; files are parsed here. The two differ only in
// how a positional array with too many elements is refused.
enum class Form { Argument, File };

// One field of a record: its key, whether it must be present, and how to read it.
template <typename R>
struct Field {
  // Matched exactly against object keys; in an array the field's position in the list is its
  // index.
  std::string_view key;
  // Checked only after every key is read; absent optional fields keep the value from R{}.
  bool required;
  // Reads into the record being built and returns the reader's failure unchanged.
  std::function<Status(const Value&, R&)> read;
};

// Fields are read in the order the object gives its keys, so the first bad value met is the one
// reported.
template <typename R>
Result<R> read_record(const Value& v, std::string_view struct_name, const std::vector<Field<R>>& fields, Form form) {
  R rec{};
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [k, val] : v.items()) {
      for (size_t i = 0; i < fields.size(); ++i) {
        // A key matching no field ends the inner loop without a match and is skipped.
        if (fields[i].key != k) continue;
        // A second key naming an already read field fails the whole record.
        if (seen[i]) return Err(json::duplicate_field(k));
        seen[i] = true;
        Status s = fields[i].read(val, rec);
        if (!s.ok()) return Err(s.error());
        break;
      }
    }
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i]) return Err(json::missing_field(fields[i].key));
    return rec;
  }
  // Example for Profile (id, name, group, host, port, user, auth, keyPath; id, host and user
  // required): [id, name, group] stops at index 3 with "struct Profile with 8 elements", while six
  // elements ending at user succeed with auth and keyPath defaulted.
  if (v.is_array()) {
    const auto& arr = v.get_ref<const Value::array_t&>();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i >= arr.size()) {
        if (fields[i].required)
          return Err(json::invalid_length(i, fill("{} with {} elements", struct_name, fields.size())));
        continue;
      }
      Status s = fields[i].read(arr[i], rec);
      if (!s.ok()) return Err(s.error());
    }
    // Tested only after all fields are read, so a bad element is reported before an over-long
    // array.
    if (arr.size() > fields.size()) {
      if (form == Form::File) return Err(std::string("trailing characters"));
      return Err(json::invalid_length(arr.size(), "fewer elements in array"));
    }
    return rec;
  }
  // Neither object nor array: a type failure naming the record, e.g. "struct Profile".
  return Err(json::type_error(v, struct_name));
}

// On failure the slot is left untouched and the error is passed on; on success the value is moved
// in.
template <typename R, typename T>
Status assign(Result<T> r, T& slot) {
  if (!r.ok()) return Err(r.error());
  slot = std::move(r.value());
  return Status::Ok();
}

Result<Profile> read_profile(const Value& v, Form form) {
  // Built once: id first and required, then kConnectionKeys in order with only host and user
  // required; each lambda captures its index for read_connection_field.
  static const std::vector<Field<Profile>> fields = [] {
    std::vector<Field<Profile>> f = {
        {"id", true, [](const Value& x, Profile& p) { return assign<Profile>(json::get_string(x), p.id); }},
    };
    for (size_t i = 0; i < kConnectionKeys.size(); ++i) {
      const std::string_view key = kConnectionKeys[i];
      f.push_back({key, key == "host" || key == "user",
                   [i](const Value& x, Profile& p) { return read_connection_field(i, x, p); }});
    }
    return f;
  }();
  return read_record<Profile>(v, "struct Profile", fields, form);
}

Result<ProfileFile> read_profile_file(const Value& v, Form form) {
  // Not static because the profiles reader captures form, so nested profiles are read under the
  // same form as the file.
  const std::vector<Field<ProfileFile>> fields = {
      {"version", false,
       [](const Value& x, ProfileFile& f) { return assign<ProfileFile>(json::get_u32(x), f.version); }},
      {"profiles", false,
       [form](const Value& x, ProfileFile& f) -> Status {
         // A single bad profile fails the whole file; the list is stored only after every element
         // has been read.
         if (!x.is_array()) return Err(json::type_error(x, "a sequence"));
         std::vector<Profile> list;
         list.reserve(x.size());
         for (const auto& e : x) {
           auto p = read_profile(e, form);
           if (!p.ok()) return Err(p.error());
           list.push_back(std::move(p.value()));
         }
         f.profiles = std::move(list);
         return Status::Ok();
       }},
  };
  return read_record<ProfileFile>(v, "struct ProfileFile", fields, form);
}

// Every key is optional, so {} yields the defaults of Settings.
Result<Settings> read_settings(const Value& v, Form form) {
  static const std::vector<Field<Settings>> fields = {
      {"hotkey", false, [](const Value& x, Settings& s) { return assign<Settings>(json::get_string(x), s.hotkey); }},
      {"updateUrl", false,
       [](const Value& x, Settings& s) { return assign<Settings>(json::get_string(x), s.updateUrl); }},
      {"autoCheckUpdate", false,
       [](const Value& x, Settings& s) { return assign<Settings>(json::get_bool(x), s.autoCheckUpdate); }},
  };
  return read_record<Settings>(v, "struct Settings", fields, form);
}

Result<std::optional<bool>> get_opt_bool(const Value& x) {
  // Null gives an empty optional, which patch_settings treats like an absent key: no change.
  if (x.is_null()) return std::optional<bool>();
  auto b = json::get_bool(x);
  if (!b.ok()) return Err(b.error());
  return std::optional<bool>(*b);
}

}  // namespace

std::string_view auth_kind_text(AuthKind k) { return k == AuthKind::Key ? "key" : "password"; }

// Assigns keyPath only when set or when absent must be written as null; with Omit an unset keyPath
// leaves no key.
void put_connection_keys(Value& v, const ConnectionFields& c, AbsentKeyPath absent) {
  v["name"] = c.name;
  v["group"] = c.group;
  v["host"] = c.host;
  v["port"] = c.port;
  v["user"] = c.user;
  v["auth"] = std::string(auth_kind_text(c.auth));
  if (c.keyPath) {
    v["keyPath"] = *c.keyPath;
  } else if (absent == AbsentKeyPath::Null) {
    v["keyPath"] = nullptr;
  }
}

Status read_connection_field(size_t index, const Value& v, ConnectionFields& c) {
  // Indexes follow kConnectionKeys; 6 and any larger index read keyPath.
  switch (index) {
    case 0: return assign<ConnectionFields>(json::get_string(v), c.name);
    case 1: return assign<ConnectionFields>(json::get_string(v), c.group);
    case 2: return assign<ConnectionFields>(json::get_string(v), c.host);
    case 3: return assign<ConnectionFields>(json::get_u16(v), c.port);
    case 4: return assign<ConnectionFields>(json::get_string(v), c.user);
    case 5: return assign<ConnectionFields>(auth_kind_from_value(v), c.auth);
    default: return assign<ConnectionFields>(json::get_opt_string(v), c.keyPath);
  }
}

// Accepts "password" or "key", or an object with exactly one key naming the kind and a null value.
Result<AuthKind> auth_kind_from_value(const Value& v) {
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object()) {
    // An empty object fails here too, since its size is 0.
    if (v.size() != 1) return Err(json::invalid_value("map", "map with a single key"));
    auto it = v.begin();
    name = it.key();
    // Example: {"key": null} gives Key, {"key": 1} fails as a type failure expecting unit, {"ssh":
    // 1} falls through to the unknown-variant failure.
    if (!it.value().is_null() && (name == "password" || name == "key"))
      return Err(json::type_error(it.value(), "unit"));
  } else {
    return Err(json::type_error(v, "string or map"));
  }
  if (name == "password") return AuthKind::Password;
  if (name == "key") return AuthKind::Key;
  return Err(json::unknown_variant(name, {"password", "key"}));
}

// Argument form: an over-long positional array fails with invalid_length rather than "trailing
// characters".
Result<Profile> profile_from_value(const Value& v) { return read_profile(v, Form::Argument); }
Result<ProfileFile> profile_file_from_value(const Value& v) { return read_profile_file(v, Form::Argument); }
Result<Settings> settings_from_value(const Value& v) { return read_settings(v, Form::Argument); }

// Only the argument form exists for patches; each field is optional and null counts as not given.
Result<SettingsPatch> settings_patch_from_value(const Value& v) {
  static const std::vector<Field<SettingsPatch>> fields = {
      {"hotkey", false,
       [](const Value& x, SettingsPatch& s) { return assign<SettingsPatch>(json::get_opt_string(x), s.hotkey); }},
      {"updateUrl", false,
       [](const Value& x, SettingsPatch& s) { return assign<SettingsPatch>(json::get_opt_string(x), s.updateUrl); }},
      {"autoCheckUpdate", false,
       [](const Value& x, SettingsPatch& s) { return assign<SettingsPatch>(get_opt_bool(x), s.autoCheckUpdate); }},
  };
  return read_record<SettingsPatch>(v, "struct SettingsPatch", fields, Form::Argument);
}

Result<ProfileFile> profile_file_from_text(std::string_view text) {
  // A parse failure, including a repeated key, is returned as is before any record reading.
  auto v = json::parse(text, json::DuplicateKeys::Reject);
  if (!v.ok()) return Err(v.error());
  return read_profile_file(*v, Form::File);
}

Result<Settings> settings_from_text(std::string_view text) {
  auto v = json::parse(text, json::DuplicateKeys::Reject);
  if (!v.ok()) return Err(v.error());
  return read_settings(*v, Form::File);
}

ProfileView profile_view(const Profile& p, bool hasSecret) {
  ProfileView v;
  v.profile = p;
  v.hasSecret = hasSecret;
  // Only the view's display name changes; the profile keeps its group as stored, even when blank.
  v.groupName = has_non_whitespace(p.group) ? p.group : std::string(kUngroupedName);
  return v;
}

Value profile_to_value(const Profile& p) {
  Value v = Value::object();
  v["id"] = p.id;
  put_connection_keys(v, p, AbsentKeyPath::Null);
  return v;
}

// hasSecret and groupName come after all the profile keys.
Value profile_view_to_value(const ProfileView& pv) {
  Value v = profile_to_value(pv.profile);
  v["hasSecret"] = pv.hasSecret;
  v["groupName"] = pv.groupName;
  return v;
}

Value settings_to_value(const Settings& s) {
  Value v = Value::object();
  v["hotkey"] = s.hotkey;
  v["updateUrl"] = s.updateUrl;
  v["autoCheckUpdate"] = s.autoCheckUpdate;
  return v;
}

Value profile_file_to_value(const ProfileFile& f) {
  Value v = Value::object();
  v["version"] = f.version;
  Value list = Value::array();
  for (const auto& p : f.profiles) list.push_back(profile_to_value(p));
  v["profiles"] = std::move(list);
  return v;
}

std::string profile_view_json(const ProfileView& v) { return json::dump_compact(profile_view_to_value(v)); }

std::string profile_views_json(const std::vector<ProfileView>& views) {
  Value list = Value::array();
  for (const auto& v : views) list.push_back(profile_view_to_value(v));
  return json::dump_compact(list);
}

std::string settings_json(const Settings& s) { return json::dump_compact(settings_to_value(s)); }

std::string profile_file_text(const std::vector<Profile>& profiles) {
  ProfileFile f;
  // Always writes version 1, whatever version the file was read with.
  f.version = 1;
  f.profiles = profiles;
  return json::dump_pretty(profile_file_to_value(f));
}

// Pretty-printed, as for profiles.json, unlike the compact command results.
std::string settings_text(const Settings& s) { return json::dump_pretty(settings_to_value(s)); }

}  // namespace pelko
