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
#include "util/text.h"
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

namespace {

// The steps out of a key file that opens none of the stored secrets, behind `head` and what
// was not done.
std::string key_opens_none_text(std::string_view head, std::string_view not_done,
                                const std::filesystem::path& vault_file) {
  return fill("{}：密钥文件 {} 解不开 {} 里已保存的任何一个密码（可能换过密钥文件），{}。请把原来的密钥文件放回原处后"
              "重试；若它已经找不回，请退出程序，把 {} 移走后再启动，已保存的密码需要重新输入",
              head, vault_key_path().string(), vault_file.string(), not_done, vault_file.string());
}

}  // namespace

Result<KeyUse> key_for_new_secret(const Vault& vault, const std::filesystem::path& vault_file) {
  const load::SecretsCheck check = load::check_secrets(vault);
  if (check.key == load::SecretsCheck::Key::OpensNone)
    return Err(key_opens_none_text(kProtectFailedHead, "用它保存新的密码，下次启动时它们会被当作损坏丢弃，所以密码没有保存",
                                   vault_file));
  // Every entry that is not damaged was made by a key (those waiting for theirs included).
  return vault.size() > check.damaged.size() ? KeyUse::ExistingOnly : KeyUse::CreateWhenMissing;
}

Result<std::string> protect_secret_hex_with(std::string_view secret, KeyUse use) {
  auto blob = dpapi_protect(secret, use);
  if (!blob.ok()) return Err(blob.error());
  return hex_encode(*blob);
}

Result<std::string> protect_secret_hex(std::string_view secret, const Vault& vault,
                                       const std::filesystem::path& vault_file) {
  auto use = key_for_new_secret(vault, vault_file);
  if (!use.ok()) return Err(use.error());
  return protect_secret_hex_with(secret, *use);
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
    // While the key is missing, cannot serve or opens none of the entries, nothing is known
    // of them: they stay as they are and the user hears which key file to put back.
    const load::SecretsCheck check = load::check_secrets(s->vault_);
    if (!check.damaged.empty()) {
      for (const auto& id : check.damaged) s->vault_.erase(id);
      write_vault = keep_copy(s->vault_file_, *vault_text, load::Damage::UnreadableSecrets, check.damaged.size());
    }
    if (check.key != load::SecretsCheck::Key::Serves) {
      load::Problem p;
      p.file = s->vault_file_.path;
      p.count = check.waiting;
      if (check.key == load::SecretsCheck::Key::OpensNone) {
        p.damage = load::Damage::SecretsKeyMismatch;
        p.detail = vault_key_path().string();
      } else {
        p.damage = load::Damage::SecretsAwaitKey;
        p.detail = check.key_problem;
      }
      problems.push_back(std::move(p));
    }
  }
  // Profiles sharing an id would be listed twice and deleted together: each later one gets
  // a fresh id. The secret stored under the shared id is its owner's (the profile that
  // keeps the id); a renamed profile gets a copy only when it connects to the same host,
  // port and user, and only once profiles.json holds its fresh id, so that no vault entry
  // stands for an id no profile has.
  std::map<std::string, size_t> owners;                   // id -> the profile holding it
  std::vector<std::pair<size_t, std::string>> copies;     // renamed profile, the shared id
  std::vector<std::string> not_copied;
  size_t renamed = 0;
  for (size_t i = 0; i < s->profiles_.size(); ++i) {
    auto [owner, first] = owners.try_emplace(s->profiles_[i].id, i);
    if (first) continue;
    const Profile& o = s->profiles_[owner->second];
    Profile& p = s->profiles_[i];
    if (s->vault_.count(p.id)) {
      if (p.host == o.host && p.port == o.port && p.user == o.user)
        copies.emplace_back(i, p.id);
      else
        not_copied.push_back(p.name.empty() ? fill("{}@{}", p.user, p.host)
                                            : fill("{}（{}@{}）", p.name, p.user, p.host));
    }
    p.id = new_profile_id();
    owners.emplace(p.id, i);
    ++renamed;
  }
  if (renamed != 0 && keep_copy(s->profiles_file_, *profiles_text, load::Damage::DuplicateIds, renamed) &&
      s->write_profiles_locked()) {
    for (const auto& [i, shared] : copies) s->vault_[s->profiles_[i].id] = s->vault_.at(shared);
    write_vault = write_vault || (!copies.empty() && !s->vault_file_.set_aside_pending);
  }
  if (!not_copied.empty()) {
    load::Problem p;
    p.file = s->profiles_file_.path;
    p.damage = load::Damage::SecretsNotCopied;
    p.count = not_copied.size();
    p.names = std::move(not_copied);
    problems.push_back(std::move(p));
  }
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

bool Store::write_profiles_locked() {
  Status written = persist::write_through(profiles_file_.path, profile_file_text(profiles_), profiles_file_.set_aside_pending);
  const bool ok = written.ok();
  write_report_.record(profiles_file_.path, written);
  return ok;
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
      auto hex = protect_secret_hex(*secret, vault_, vault_file_.path);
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
  std::set<std::string> known;
  {
    MutexLock pl(profiles_mu_);
    for (const auto& p : profiles_) known.insert(p.id);
  }
  // Which key may protect it depends on the stored entries; the protection itself runs with
  // no lock held.
  Vault current;
  {
    MutexLock vl(vault_mu_);
    current = vault_;
  }
  auto hex = protect_secret_hex(secret, current, vault_path());
  if (!hex.ok()) return Err(hex.error());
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
  Unprotected u = dpapi_open(*blob);
  // A key file that is missing or cannot be used is the user's to fix, and must be named;
  // a secret that does not open under a good key simply cannot be read.
  if (u.outcome == OpenOutcome::KeyMissing || u.outcome == OpenOutcome::KeyUnusable)
    return Err(unprotect_failure_text(u));
  if (u.outcome != OpenOutcome::Opened || !is_valid_utf8(u.plain)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(u.plain));
}

std::optional<std::string> Store::get_credential(const std::string& id) {
  auto r = read_credential(id);
  if (!r.ok()) return std::nullopt;
  return std::move(r.value());
}

Result<std::map<std::string, std::string>> Store::read_credentials_all(const std::vector<Profile>& profiles) {
  MutexLock vl(vault_mu_);
  std::map<std::string, std::string> out;
  for (const Profile& p : profiles) {
    auto it = vault_.find(p.id);
    if (it == vault_.end()) continue;
    auto blob = hex_decode(it->second);
    Unprotected u = blob ? dpapi_open(*blob) : Unprotected();
    if (u.outcome == OpenOutcome::Opened && is_valid_utf8(u.plain)) {
      out.emplace(p.id, std::move(u.plain));
      continue;
    }
    if (u.outcome == OpenOutcome::KeyMissing || u.outcome == OpenOutcome::KeyUnusable)
      return Err(unprotect_failure_text(u));
    if (u.outcome == OpenOutcome::NotOpened && load::check_secrets(vault_).key == load::SecretsCheck::Key::OpensNone)
      return Err(key_opens_none_text(kUnprotectFailedHead, "导出的文件会缺少它们，所以没有导出", vault_file_.path));
    return Err(fill("{}：会话「{}」的已存密码{}，所以没有导出。请重新输入它的密码，或导出时不带密码", kUnprotectFailedHead,
                    p.name, u.outcome == OpenOutcome::LaterFormat ? "是较新版本的程序保存的，当前版本无法解密" : "读不出来（可能已损坏）"));
  }
  return out;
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
