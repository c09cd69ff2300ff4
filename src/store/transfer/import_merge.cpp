#include "store/transfer/import_merge.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "store/transfer/import_source.h"
#include "store/transfer/text_decode.h"
#include "util/clock.h"
#include "util/text.h"
#include "util/unicode.h"

namespace pelko::transfer {

namespace {

bool name_taken(const std::vector<Profile>& profiles, std::string_view name) {
  for (const Profile& p : profiles)
    if (ascii_iequals(p.name, name)) return true;
  return false;
}

// The profile list of one merge, indexed so each item finds its match, a free name and a
// free id in constant time: by target (host without ASCII case, port, user) and by name
// (without ASCII case), each key to the positions holding it in list order, and the set of
// ids. Kept in step with every append and replacement the merge makes.
class ProfileIndex {
 public:
  ProfileIndex(std::vector<Profile>& profiles, size_t incoming) : profiles_(profiles) {
    const size_t n = profiles_.size() + incoming;
    by_target_.reserve(n);
    by_name_.reserve(n);
    ids_.reserve(n);
    for (size_t i = 0; i < profiles_.size(); ++i) add(i);
  }

  // The first profile of the list matching the item by target or by name, or null. The
  // item's fields are compared as they stand.
  Profile* match(const ImportItem& item) {
    size_t best = SIZE_MAX;
    if (auto it = by_target_.find(target_key(item.host, item.port, item.user)); it != by_target_.end())
      best = std::min(best, it->second.front());
    if (auto it = by_name_.find(ascii_lower(item.name)); it != by_name_.end()) best = std::min(best, it->second.front());
    return best == SIZE_MAX ? nullptr : &profiles_[best];
  }

  void append(Profile p) {
    profiles_.push_back(std::move(p));
    add(profiles_.size() - 1);
  }

  void replace(Profile& at, Profile p) {
    size_t i = static_cast<size_t>(&at - profiles_.data());
    remove(i);
    at = std::move(p);
    add(i);
  }

  // A fresh id no profile holds yet.
  std::string fresh_id() const {
    for (;;) {
      std::string id = new_profile_id();
      if (!ids_.count(id)) return id;
    }
  }

  // unique_profile_name over the indexed list. Names are only ever added in a duplicate
  // merge, so numbers found taken for a base stay taken and are not tried again.
  std::string unique_name(const std::string& base) {
    const std::string lower = ascii_lower(base);
    if (!by_name_.count(lower)) return base;
    int& next = next_number_[lower];
    for (int i = std::max(next, 2); i <= 998; ++i) {
      if (!by_name_.count(fill("{} ({})", lower, i))) {
        next = i;
        return fill("{} ({})", base, i);
      }
    }
    next = 999;
    return fill("{} ({})", base, unix_millis());
  }

 private:
  static std::string target_key(std::string_view host, uint16_t port, std::string_view user) {
    std::string k = ascii_lower(host);
    k += '\0';
    k += std::to_string(port);
    k += '\0';
    k += user;
    return k;
  }
  // Positions stay sorted, so a key's first profile is its front.
  static void insert_sorted(std::vector<size_t>& at, size_t i) { at.insert(std::lower_bound(at.begin(), at.end(), i), i); }
  void add(size_t i) {
    const Profile& p = profiles_[i];
    insert_sorted(by_target_[target_key(p.host, p.port, p.user)], i);
    insert_sorted(by_name_[ascii_lower(p.name)], i);
    ids_.insert(p.id);
  }
  void remove(size_t i) {
    const Profile& p = profiles_[i];
    auto drop = [i](auto& map, const std::string& key) {
      auto it = map.find(key);
      if (it == map.end()) return;
      auto& at = it->second;
      if (auto pos = std::lower_bound(at.begin(), at.end(), i); pos != at.end() && *pos == i) at.erase(pos);
      if (at.empty()) map.erase(it);
    };
    drop(by_target_, target_key(p.host, p.port, p.user));
    drop(by_name_, ascii_lower(p.name));
    // The id stays: a replacement keeps it.
  }

  std::vector<Profile>& profiles_;
  std::unordered_map<std::string, std::vector<size_t>> by_target_;
  std::unordered_map<std::string, std::vector<size_t>> by_name_;
  std::unordered_set<std::string> ids_;
  std::unordered_map<std::string, int> next_number_;
};

// Stores the imported password under id as the vault's key allows (`key`, judged once for
// the merge): none keeps what is there, "" removes the entry, any other text replaces it. A
// password that cannot be protected leaves the profile without it and is counted, with the
// first reason, in the result. Returns whether the vault changed.
bool apply_password(Vault& vault, const std::string& id, const std::optional<std::string>& password, bool is_new,
                    const Result<KeyUse>& key, ImportResult& result) {
  if (!password) return false;
  if (password->empty() && !is_new) return vault.erase(id) > 0;
  auto hex = key.ok() ? protect_secret_hex_with(*password, *key) : Result<std::string>(Err(key.error()));
  if (!hex) {
    if (result.secretsNotStored++ == 0) result.secretsNotStoredReason = hex.error();
    return false;
  }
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
    ProfileIndex index(profiles, items.size());
    // The passwords this merge protects join the vault under the key the stored ones allow.
    const Result<KeyUse> key = key_for_new_secret(vault, store.vault_path());
    bool vault_changed = false;
    for (const ImportItem& item : items) {
      if (item.skip || is_blank(item.host)) {
        ++result.skipped;
        continue;
      }
      Profile* match = index.match(item);
      if (!match) {
        std::string id = index.fresh_id();
        index.append(item_to_profile(item, id));
        ++result.added;
        result.ids.push_back(id);
        vault_changed |= apply_password(vault, id, item.password, true, key, result);
      } else if (mode == "overwrite") {
        const std::string id = match->id;
        Profile replacement = item_to_profile(item, id);
        // A secret saved for one server must not follow the profile to another one.
        bool target_changed = !ascii_iequals(replacement.host, match->host) || replacement.port != match->port ||
                              replacement.user != match->user;
        if (target_changed) vault_changed |= vault.erase(id) > 0;
        index.replace(*match, std::move(replacement));
        ++result.updated;
        if (!vault.count(id)) result.ids.push_back(id);
        vault_changed |= apply_password(vault, id, item.password, false, key, result);
      } else if (mode == "duplicate") {
        // The name is made unique in the form it will be stored in (trimmed, or the
        // host when blank); checking the untrimmed text could let " web " through as a
        // second "web".
        std::string base = trim_ws(item.name);
        if (base.empty()) base = trim_ws(item.host);
        ImportItem renamed = item;
        renamed.name = index.unique_name(base);
        std::string id = index.fresh_id();
        index.append(item_to_profile(renamed, id));
        ++result.added;
        result.ids.push_back(id);
        vault_changed |= apply_password(vault, id, item.password, true, key, result);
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
  if (r.secretsNotStored != 0) {
    v["secretsNotStored"] = r.secretsNotStored;
    v["secretsNotStoredReason"] = r.secretsNotStoredReason;
  }
  return json::dump_compact(v);
}

}  // namespace pelko::transfer
