#include "store/transfer/import_merge.h"

#include "store/transfer/import_source.h"
#include "store/transfer/text_decode.h"
#include "util/clock.h"
#include "util/text.h"

namespace pelko::transfer {

namespace {

bool matches(const Profile& p, const ImportItem& item) {
  return (ascii_iequals(p.host, item.host) && p.port == item.port && p.user == item.user) ||
         ascii_iequals(p.name, item.name);
}

bool name_taken(const std::vector<Profile>& profiles, std::string_view name) {
  for (const Profile& p : profiles)
    if (ascii_iequals(p.name, name)) return true;
  return false;
}

// A fresh id that no profile of the list holds yet.
std::string fresh_id(const std::vector<Profile>& profiles) {
  for (;;) {
    std::string id = new_profile_id();
    bool used = false;
    for (const Profile& p : profiles) used = used || p.id == id;
    if (!used) return id;
  }
}

// Stores the imported password under id: none keeps what is there, "" removes the
// entry, any other text replaces it. A failed protection leaves the profile without a
// secret. Returns whether the vault changed.
bool apply_password(Vault& vault, const std::string& id, const std::optional<std::string>& password, bool is_new) {
  if (!password) return false;
  if (password->empty() && !is_new) return vault.erase(id) > 0;
  auto hex = protect_secret_hex(*password);
  if (!hex) return false;
  vault[id] = std::move(hex).value();
  return true;
}

}  // namespace

Profile item_to_profile(const ImportItem& item, std::string id) {
  Profile p;
  p.id = std::move(id);
  p.name = trim_ws(item.name);
  if (p.name.empty()) p.name = item.host;
  p.group = trim_ws(item.group);
  p.host = trim_ws(item.host);
  p.port = item.port == 0 ? 22 : item.port;
  p.user = trim_ws(item.user);
  p.auth = item.auth;
  p.keyPath = item.keyPath;
  return p;
}

std::string unique_profile_name(const std::vector<Profile>& profiles, std::string_view base) {
  if (!name_taken(profiles, base)) return std::string(base);
  for (int i = 2; i <= 998; ++i) {
    std::string candidate = fill("{} ({})", base, i);
    if (!name_taken(profiles, candidate)) return candidate;
  }
  return fill("{} ({})", base, unix_millis());
}

Result<ImportPreview> scan_sessions(std::string_view path) {
  auto src = import_from_path(path);
  if (!src) return std::move(src).take_error();
  ImportPreview preview;
  preview.kind = std::move(src->kind);
  preview.total = src->items.size();
  preview.items = std::move(src->items);
  return preview;
}

Result<ImportResult> import_sessions(Store& store, std::string_view path, std::string_view mode) {
  auto src = import_from_path(path);
  if (!src) return std::move(src).take_error();
  const std::vector<ImportItem>& items = src->items;

  ImportResult result;
  store.edit_profiles_and_vault([&](std::vector<Profile>& profiles, Vault& vault) {
    bool vault_changed = false;
    for (const ImportItem& item : items) {
      if (item.skip || is_blank(item.host)) {
        ++result.skipped;
        continue;
      }
      Profile* match = nullptr;
      for (Profile& p : profiles) {
        if (matches(p, item)) {
          match = &p;
          break;
        }
      }
      if (!match) {
        std::string id = fresh_id(profiles);
        profiles.push_back(item_to_profile(item, id));
        ++result.added;
        result.ids.push_back(id);
        vault_changed |= apply_password(vault, id, item.password, true);
      } else if (mode == "overwrite") {
        const std::string id = match->id;
        Profile replacement = item_to_profile(item, id);
        // A secret saved for one server must not follow the profile to another one.
        bool target_changed = !ascii_iequals(replacement.host, match->host) || replacement.port != match->port ||
                              replacement.user != match->user;
        if (target_changed) vault_changed |= vault.erase(id) > 0;
        *match = std::move(replacement);
        ++result.updated;
        if (!vault.count(id)) result.ids.push_back(id);
        vault_changed |= apply_password(vault, id, item.password, false);
      } else if (mode == "duplicate") {
        // The name is made unique in the form it will be stored in (trimmed, or the
        // host when blank); checking the untrimmed text could let " web " through as a
        // second "web".
        std::string base = trim_ws(item.name);
        if (base.empty()) base = trim_ws(item.host);
        ImportItem renamed = item;
        renamed.name = unique_profile_name(profiles, base);
        std::string id = fresh_id(profiles);
        profiles.push_back(item_to_profile(renamed, id));
        ++result.added;
        result.ids.push_back(id);
        vault_changed |= apply_password(vault, id, item.password, true);
      } else {
        ++result.skipped;
      }
    }
    return Store::Writes{true, vault_changed};
  });
  return result;
}

std::string import_preview_json(const ImportPreview& p) {
  json::Value v = json::Value::object();
  v["kind"] = p.kind;
  v["total"] = p.total;
  json::Value items = json::Value::array();
  for (const ImportItem& item : p.items) items.push_back(import_item_to_value(item));
  v["items"] = std::move(items);
  return json::dump_compact(v);
}

std::string import_result_json(const ImportResult& r) {
  json::Value v = json::Value::object();
  v["added"] = r.added;
  v["updated"] = r.updated;
  v["skipped"] = r.skipped;
  v["ids"] = r.ids;
  return json::dump_compact(v);
}

}  // namespace pelko::transfer
