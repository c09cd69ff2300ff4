// The Store: loading the data folder, profiles and secrets, settings, known hosts.
#include "store/store.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <sys/stat.h>

#include "platform/data_dir.h"
#include "platform/protect.h"
#include "store/load_problems.h"
#include "store/persist.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/hex.h"
#include "util/json.h"
#include "util/unicode.h"
#include "util/utf.h"

namespace pelko {

namespace {

bool path_present(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::string new_profile_id() {
  // Steps of 100 ns keep the familiar id shape; the counter makes two ids taken
  // within one step differ.
  static std::atomic<uint64_t> last{0};
  const uint64_t now = unix_nanos() / 100;
  uint64_t prev = last.load();
  uint64_t next;
  do {
    next = now > prev ? now : prev + 1;
  } while (!last.compare_exchange_weak(prev, next));
  return "p_" + std::to_string(next) + "00";
}

Result<std::string> protect_secret_hex(std::string_view secret) {
  auto blob = dpapi_protect(secret);
  if (!blob.ok()) return Err(blob.error());
  return hex_encode(*blob);
}

namespace {

// A JSON object whose every value is text; later duplicates win.
std::optional<std::map<std::string, std::string>> string_map_from_text(std::string_view text) {
  auto v = json::parse(text, json::DuplicateKeys::KeepLast);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [k, val] : v->items()) {
    if (!val.is_string()) return std::nullopt;
    out[k] = val.get<std::string>();
  }
  return out;
}

}  // namespace

std::optional<std::map<std::string, std::string>> read_string_map(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text.ok()) return std::nullopt;
  return string_map_from_text(*text);
}

std::string string_map_text(const std::map<std::string, std::string>& map) {
  json::Value v = json::Value::object();
  for (const auto& [k, val] : map) v[k] = val;
  return json::dump_pretty(v);
}

std::unique_ptr<Store> Store::open_at(const std::filesystem::path& dir) {
  std::unique_ptr<Store> s(new Store());
  s->dir_ = dir;
  (void)create_dirs(dir, 0700);

  // A file that is there but cannot be used at all is moved aside now, so the user is told
  // where it went and no later write can replace it; when it cannot be moved, it is moved
  // before the first write of its record, and that write waits until it is.
  std::vector<load::Problem> problems;
  auto unusable = [&](FileState& fs) {
    load::Problem p{fs.path, load::Damage::Unreadable, 0, persist::set_aside(fs.path)};
    fs.set_aside_pending = !p.kept.ok();
    problems.push_back(std::move(p));
  };
  // Reads a file: its text, or nothing when it is missing (a fresh folder) or unusable.
  auto load_text = [&](FileState& fs) -> std::optional<std::string> {
    auto text = read_file(fs.path);
    if (text.ok()) return std::move(text.value());
    if (path_present(fs.path)) unusable(fs);
    return std::nullopt;
  };

  s->profiles_file_.path = dir / "profiles.json";
  std::optional<std::string> profiles_text = load_text(s->profiles_file_);
  if (profiles_text) {
    if (auto f = profile_file_from_text(*profiles_text); f.ok())
      s->profiles_ = std::move(f->profiles);
    else
      unusable(s->profiles_file_);
  }

  auto load_map = [&](FileState& fs, std::map<std::string, std::string>& map) -> std::optional<std::string> {
    std::optional<std::string> text = load_text(fs);
    if (!text) return std::nullopt;
    if (auto m = string_map_from_text(*text)) {
      map = std::move(*m);
      return text;
    }
    unusable(fs);
    return std::nullopt;
  };
  s->vault_file_.path = dir / "vault.dat";
  std::optional<std::string> vault_text = load_map(s->vault_file_, s->vault_);
  s->hosts_file_.path = dir / "known_hosts.json";
  (void)load_map(s->hosts_file_, s->known_hosts_);

  // Partly usable: the original is copied aside, then the file is rewritten from what was
  // usable (when the copy fails, the original is moved aside before the first write).
  auto keep_copy = [&](FileState& fs, const std::string& text, load::Damage damage, size_t count) {
    load::Problem p{fs.path, damage, count, persist::copy_aside(fs.path, text)};
    fs.set_aside_pending = !p.kept.ok();
    problems.push_back(std::move(p));
    return !fs.set_aside_pending;
  };
  bool write_vault = false;
  if (vault_text) {
    const std::vector<std::string> unreadable = load::unreadable_secrets(s->vault_);
    if (!unreadable.empty()) {
      for (const auto& id : unreadable) s->vault_.erase(id);
      write_vault = keep_copy(s->vault_file_, *vault_text, load::Damage::UnreadableSecrets, unreadable.size());
    }
  }
  // Profiles sharing an id would be listed twice and deleted together: each later one gets
  // a fresh id, and the secret stored under the shared id.
  std::set<std::string> ids;
  size_t renamed = 0;
  for (Profile& p : s->profiles_) {
    if (ids.insert(p.id).second) continue;
    std::string fresh = new_profile_id();
    if (auto it = s->vault_.find(p.id); it != s->vault_.end()) {
      s->vault_[fresh] = it->second;
      write_vault = write_vault || !s->vault_file_.set_aside_pending;
    }
    p.id = fresh;
    ids.insert(fresh);
    ++renamed;
  }
  if (renamed != 0 && keep_copy(s->profiles_file_, *profiles_text, load::Damage::DuplicateIds, renamed))
    s->write_profiles_locked();
  if (write_vault) s->write_vault_locked();

  s->history_ = HistoryStore::history_load(dir, &s->write_report_, &problems);

  s->settings_file_.path = dir / "settings.json";
  if (std::optional<std::string> text = load_text(s->settings_file_)) {
    if (auto st = settings_from_text(*text); st.ok())
      s->settings_ = std::move(st.value());
    else
      unusable(s->settings_file_);
  }

  if (!problems.empty()) s->write_report_.tell_load_problem(load::notice_text(problems));
  return s;
}

Store::~Store() = default;

std::unique_ptr<Store> open_store() { return Store::open_at(data_dir()); }

void Store::write_profiles_locked() {
  write_report_.record(profiles_file_.path, persist::write_through(profiles_file_.path, profile_file_text(profiles_),
                                                                   profiles_file_.set_aside_pending));
}
void Store::write_vault_locked() {
  write_report_.record(vault_file_.path,
                       persist::write_through(vault_file_.path, string_map_text(vault_), vault_file_.set_aside_pending));
}
void Store::write_known_hosts_locked() {
  write_report_.record(hosts_file_.path, persist::write_through(hosts_file_.path, string_map_text(known_hosts_),
                                                                hosts_file_.set_aside_pending));
}
void Store::write_settings_locked() {
  write_report_.record(settings_file_.path, persist::write_through(settings_file_.path, settings_text(settings_),
                                                                   settings_file_.set_aside_pending));
}

// ---- profiles and secrets ----

std::vector<ProfileView> Store::list_profiles() {
  MutexLock pl(profiles_mu_);
  MutexLock vl(vault_mu_);
  std::vector<ProfileView> out;
  out.reserve(profiles_.size());
  for (const auto& p : profiles_) out.push_back(profile_view(p, vault_.count(p.id) > 0));
  return out;
}

Result<ProfileView> Store::save_profile(Profile p, std::optional<std::string> secret) {
  p.host = std::string(trim(p.host));
  p.user = std::string(trim(p.user));
  p.name = std::string(trim(p.name));
  if (p.name.empty() && !p.host.empty()) p.name = p.host;
  if (p.host.empty()) return Err(std::string(kHostRequired));
  if (p.user.empty()) return Err(std::string(kUserRequired));
  if (p.port == 0) p.port = 22;
  if (p.id.empty()) p.id = new_profile_id();

  {
    MutexLock pl(profiles_mu_);
    auto it = std::find_if(profiles_.begin(), profiles_.end(), [&](const Profile& q) { return q.id == p.id; });
    if (it != profiles_.end())
      *it = p;
    else
      profiles_.push_back(p);
    write_profiles_locked();
  }

  MutexLock vl(vault_mu_);
  if (secret) {
    if (secret->empty()) {
      vault_.erase(p.id);
    } else {
      auto hex = protect_secret_hex(*secret);
      if (!hex.ok()) return Err(hex.error());
      vault_[p.id] = std::move(hex.value());
    }
  }
  write_vault_locked();
  return profile_view(p, vault_.count(p.id) > 0);
}

void Store::delete_profile(const std::string& id) {
  {
    MutexLock pl(profiles_mu_);
    std::erase_if(profiles_, [&](const Profile& p) { return p.id == id; });
    write_profiles_locked();
  }
  MutexLock vl(vault_mu_);
  vault_.erase(id);
  write_vault_locked();
}

Result<uint32_t> Store::set_credentials(const std::vector<std::string>& ids, std::string_view secret) {
  if (secret.empty()) return Err(std::string(kSecretRequired));
  auto hex = protect_secret_hex(secret);
  if (!hex.ok()) return Err(hex.error());
  std::set<std::string> known;
  {
    MutexLock pl(profiles_mu_);
    for (const auto& p : profiles_) known.insert(p.id);
  }
  MutexLock vl(vault_mu_);
  uint32_t count = 0;
  for (const auto& id : ids) {
    if (!known.count(id)) continue;
    vault_[id] = *hex;
    ++count;
  }
  if (count != 0) write_vault_locked();
  return count;
}

Result<std::optional<std::string>> Store::read_credential(const std::string& id) {
  MutexLock vl(vault_mu_);
  auto it = vault_.find(id);
  if (it == vault_.end()) return std::optional<std::string>();
  auto blob = hex_decode(it->second);
  if (!blob) return std::optional<std::string>();
  auto plain = dpapi_unprotect(*blob);
  // A key file that cannot be used is the user's to fix, and must be named; a secret that
  // does not open under a good key simply cannot be read.
  if (!plain.ok() && plain.error() != kUnprotectFailed) return Err(plain.error());
  if (!plain.ok() || !is_valid_utf8(*plain)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(plain.value()));
}

std::optional<std::string> Store::get_credential(const std::string& id) {
  auto r = read_credential(id);
  if (!r.ok()) return std::nullopt;
  return std::move(r.value());
}

std::vector<Profile> Store::profiles_snapshot() {
  MutexLock pl(profiles_mu_);
  return profiles_;
}

void Store::edit_profiles_and_vault(const std::function<Writes(std::vector<Profile>&, Vault&)>& fn) {
  MutexLock pl(profiles_mu_);
  MutexLock vl(vault_mu_);
  Writes w = fn(profiles_, vault_);
  if (w.profiles) write_profiles_locked();
  if (w.vault) write_vault_locked();
}

// ---- settings ----

Settings Store::get_settings() {
  MutexLock l(settings_mu_);
  return settings_;
}

Settings Store::patch_settings(const SettingsPatch& patch) {
  MutexLock l(settings_mu_);
  if (patch.hotkey) settings_.hotkey = *patch.hotkey;
  if (patch.updateUrl) settings_.updateUrl = std::string(trim(*patch.updateUrl));
  if (patch.autoCheckUpdate) settings_.autoCheckUpdate = *patch.autoCheckUpdate;
  write_settings_locked();
  return settings_;
}

Settings Store::set_hotkey(std::string text) {
  MutexLock l(settings_mu_);
  settings_.hotkey = std::move(text);
  write_settings_locked();
  return settings_;
}

// ---- known hosts ----

std::optional<std::string> Store::lookup_host_key(const std::string& key) {
  MutexLock l(hosts_mu_);
  auto it = known_hosts_.find(key);
  if (it == known_hosts_.end()) return std::nullopt;
  return it->second;
}

void Store::trust_host_key(const std::string& key, const std::string& fingerprint) {
  MutexLock l(hosts_mu_);
  known_hosts_[key] = fingerprint;
  write_known_hosts_locked();
}

std::optional<std::string> Store::trust_host_key_if_absent(const std::string& key, const std::string& fingerprint) {
  MutexLock l(hosts_mu_);
  auto [it, inserted] = known_hosts_.try_emplace(key, fingerprint);
  if (!inserted) return it->second;
  write_known_hosts_locked();
  return std::nullopt;
}

void Store::forget_host_key(const std::string& key) {
  MutexLock l(hosts_mu_);
  known_hosts_.erase(key);
  write_known_hosts_locked();
}

}  // namespace pelko
