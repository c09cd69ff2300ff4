// The store's records and their JSON forms: Profile, AuthKind, ProfileFile,
// ProfileView, Settings, SettingsPatch, and ConnectionFields, the seven fields of a
// connection with their one reader and writer, which the import and export records
// (store/transfer) share with Profile.
//
// Readers accept an object (unknown keys skipped, absent optional keys defaulted)
// or a positional array in field order, and fail with the reader texts
// ("missing field `host`", "invalid type: null, expected a string", ...).
// The *_from_value readers serve command arguments (already parsed values); the
// *_from_file readers parse the bytes of profiles.json / settings.json strictly
// (a key given twice fails). Encoders write keys in each record's fixed order.
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace pelko {

enum class AuthKind { Password, Key };

// The seven fields of one connection, shared by every profile-shaped record: a stored
// Profile, an exported profile and an import item derive from it. The field order is the
// key order of their JSON forms (after a profile's id).
struct ConnectionFields {
  std::string name;
  std::string group;
  std::string host;
  uint16_t port = 22;
  std::string user;
  AuthKind auth = AuthKind::Password;
  std::optional<std::string> keyPath;

  bool operator==(const ConnectionFields&) const = default;
};

// Their keys, in field order.
inline constexpr std::array<std::string_view, 7> kConnectionKeys = {"name", "group", "host",   "port",
                                                                    "user", "auth",  "keyPath"};

// One saved connection: its id (first in every JSON form and positional array) and the
// connection fields.
struct Profile : ConnectionFields {
  std::string id;

  bool operator==(const Profile&) const = default;
};

struct ProfileFile {
  uint32_t version = 1;
  std::vector<Profile> profiles;
};

struct ProfileView {
  Profile profile;
  bool hasSecret = false;
  std::string groupName;

  bool operator==(const ProfileView&) const = default;
};

// The update-manifest address used until the user sets another one.
inline constexpr std::string_view kDefaultUpdateUrl =
    "https://github.com/marnet-soft/pelko/releases/latest/download/update.json";
inline constexpr std::string_view kDefaultHotkey = "Ctrl+Alt+T";
inline constexpr std::string_view kUngroupedName = "未分组";

struct Settings {
  std::string hotkey{kDefaultHotkey};
  std::string updateUrl{kDefaultUpdateUrl};
  bool autoCheckUpdate = true;

  bool operator==(const Settings&) const = default;
};

struct SettingsPatch {
  std::optional<std::string> hotkey;
  std::optional<std::string> updateUrl;
  std::optional<bool> autoCheckUpdate;
};

// "password" / "key".
std::string_view auth_kind_text(AuthKind k);

// How a record writes a keyPath that is none: as null (stored profiles, import items) or
// not at all (export files).
enum class AbsentKeyPath { Null, Omit };

// Writes the seven connection keys in field order. The caller writes the keys before
// and after them.
void put_connection_keys(json::Value& v, const ConnectionFields& c, AbsentKeyPath absent);

// Reads connection field `index` (an index into kConnectionKeys) from `v` into `c`: texts
// for name, group, host and user, an integer 0..65535 for port, an AuthKind, and text or
// null for keyPath. Fails with the reader's type failure.
Status read_connection_field(size_t index, const json::Value& v, ConnectionFields& c);

// Readers for parsed values (command arguments and nested file records).
Result<AuthKind> auth_kind_from_value(const json::Value& v);
Result<Profile> profile_from_value(const json::Value& v);
Result<ProfileFile> profile_file_from_value(const json::Value& v);
Result<Settings> settings_from_value(const json::Value& v);
Result<SettingsPatch> settings_patch_from_value(const json::Value& v);

// File readers: strict parse (duplicate keys fail, byte-order mark fails) and then
// the value readers; a too-long positional array fails too.
Result<ProfileFile> profile_file_from_text(std::string_view text);
Result<Settings> settings_from_text(std::string_view text);

// groupName: the group as stored when it holds a non-white-space character, else "未分组".
ProfileView profile_view(const Profile& p, bool hasSecret);

// JSON values with keys in record order (keyPath null when none).
json::Value profile_to_value(const Profile& p);
json::Value profile_view_to_value(const ProfileView& v);
json::Value settings_to_value(const Settings& s);
json::Value profile_file_to_value(const ProfileFile& f);

// Command results: compact JSON text.
std::string profile_view_json(const ProfileView& v);
std::string profile_views_json(const std::vector<ProfileView>& views);
std::string settings_json(const Settings& s);

// File texts: pretty JSON.
std::string profile_file_text(const std::vector<Profile>& profiles);
std::string settings_text(const Settings& s);

}  // namespace pelko
