// Store: the program's persistent state in the per-user data folder — profiles,
// protected secrets (vault), accepted host keys, settings and command history.
//
// Opened once at start-up (open_store) and shared by reference until the process
// ends. Every change is written through to its file (temporary sibling, fsync,
// rename) before the record's lock is released. A write that fails keeps the change
// in memory and is told through write_report() (once, until that file is written
// again), never to the caller of the change. Each record has its own lock; profiles are
// locked before the vault when both are needed. Every method may be called from
// any thread; waiting for a lock blocks the caller.
//
// A file that exists but cannot be loaded is moved aside to "<name>.corrupt-<unix-ms>"
// when the store opens; one that is only partly usable (secrets that cannot be read back,
// profiles sharing an id) is copied there and rewritten from what was usable. The user is
// told once, through write_report(), naming the file and its kept original
// (load_problems.h). Should the move or copy fail, it is retried before the first write of
// that file, which does not happen until it succeeds. Stored secrets are judged only under
// a key that opens some of them: while the key file is missing, cannot serve or opens
// none, every entry is kept as it is and the user is told which key file to restore.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/protect.h"
#include "store/history.h"
#include "store/records.h"
#include "store/write_report.h"
#include "util/result.h"
#include "util/thread_annotations.h"

namespace pelko {

// Profile id -> lower-case hex of a protected secret; host:port -> fingerprint.
// std::map keeps ascending byte order of the keys, which is the file order.
using Vault = std::map<std::string, std::string>;
using KnownHosts = std::map<std::string, std::string>;

// Failure texts of the profile operations.
inline constexpr std::string_view kHostRequired = "主机地址不能为空";
inline constexpr std::string_view kUserRequired = "用户名不能为空";
inline constexpr std::string_view kSecretRequired = "密码不能为空";

// A new profile id: "p_" + nanoseconds since the epoch in steps of 100 (so it
// ends in "00"), unique within this process even when the clock has not moved.
std::string new_profile_id();

// The one rule every road that stores or copies out a secret asks (saving a profile, setting
// secrets, the import, the export), judged over every entry of `vault` (the one of the file
// vault_file), an entry about to be replaced included, the same way as at start
// (load::check_secrets): how a new secret may be protected, or why none may be now. A key
// file is made only when no entry was made by a key, which a new key could never open, so
// while the key file is missing or cannot serve, protection fails naming it. A key that
// opens none of the entries is not used: those entries would be taken for damaged at the
// next start; the failure text names the key file, vault_file and the steps that work.
Result<KeyUse> key_for_new_secret(const Vault& vault, const std::filesystem::path& vault_file = "vault.dat");
// Protects a secret as that judgement allows and gives its hex text, or the protection
// failure text (kProtectFailed, or kProtectFailedHead with the key file's problem).
Result<std::string> protect_secret_hex_with(std::string_view secret, KeyUse use);
Result<std::string> protect_secret_hex(std::string_view secret, const Vault& vault,
                                       const std::filesystem::path& vault_file = "vault.dat");

class Store {
 public:
  // Opens the store in the folder given (created 0700 when missing; a failure
  // to create it is ignored and later writes fail silently). Never fails.
  // Runs before the store is shared, so it takes no lock.
  static std::unique_ptr<Store> open_at(const std::filesystem::path& data_dir) NO_THREAD_SAFETY_ANALYSIS;

  const std::filesystem::path& data_dir() const { return dir_; }
  std::filesystem::path vault_path() const { return dir_ / "vault.dat"; }

  // ---- profiles and secrets ----
  std::vector<ProfileView> list_profiles();
  // Saves (creates or replaces by id) a profile; secret: nullopt keeps the
  // stored one, "" removes it, any other text is protected and stored.
  Result<ProfileView> save_profile(Profile profile, std::optional<std::string> secret);
  void delete_profile(const std::string& id);
  // Stores one protected secret under every listed id that names a profile;
  // returns how many entries were written (an id listed twice counts twice).
  Result<uint32_t> set_credentials(const std::vector<std::string>& ids, std::string_view secret);
  // The plain secret, or nullopt when there is none or it cannot be read back.
  std::optional<std::string> get_credential(const std::string& id);
  // The same, but a vault key file that cannot be used (see platform/protect.h) is a
  // failure naming the file, never a silently missing secret.
  Result<std::optional<std::string>> read_credential(const std::string& id);
  // The plain secrets of the given profiles (id -> secret; a profile without an entry has
  // none), every one or a failure: a copy made of them (the export) must not go without one
  // quietly. Fails while the key file is missing, cannot serve or opens none of the stored
  // entries, and for an entry that cannot be read back, naming its profile.
  Result<std::map<std::string, std::string>> read_credentials_all(const std::vector<Profile>& profiles);
  // A copy of the profile list in stored order.
  std::vector<Profile> profiles_snapshot();

  // Which files an edit wants written after it returns.
  struct Writes {
    bool profiles = false;
    bool vault = false;
  };
  // Runs fn with the profiles lock and the vault lock held (in that order), then
  // writes the files fn asks for before releasing them. For merges (import)
  // that must change both without anyone seeing a half-done state.
  void edit_profiles_and_vault(const std::function<Writes(std::vector<Profile>&, Vault&)>& fn);

  // ---- settings ----
  Settings get_settings();
  Settings patch_settings(const SettingsPatch& patch);
  Settings set_hotkey(std::string text);

  // ---- known host keys (key = host as typed + ":" + port) ----
  std::optional<std::string> lookup_host_key(const std::string& key);
  void trust_host_key(const std::string& key, const std::string& fingerprint);
  // Trust on first use, one step under the known-hosts lock: the fingerprint stored under
  // key when there is one (nothing changes), else stores `fingerprint` and gives nullopt.
  std::optional<std::string> trust_host_key_if_absent(const std::string& key, const std::string& fingerprint);
  void forget_host_key(const std::string& key);

  // ---- command history ----
  HistoryStore& history() { return *history_; }

  // Failed writes of any store file (see write_report.h).
  WriteReport& write_report() { return write_report_; }

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

 private:
  Store() = default;

  // One persisted record: its file, whether the file on disk must be moved aside
  // before the next write, and its lock.
  struct FileState {
    std::filesystem::path path;
    bool set_aside_pending = false;
  };
  // Whether profiles.json now holds the list.
  bool write_profiles_locked() REQUIRES(profiles_mu_);
  void write_vault_locked() REQUIRES(vault_mu_);
  void write_known_hosts_locked() REQUIRES(hosts_mu_);
  void write_settings_locked() REQUIRES(settings_mu_);

  std::filesystem::path dir_;
  WriteReport write_report_;
  std::unique_ptr<HistoryStore> history_;

  Mutex profiles_mu_;
  std::vector<Profile> profiles_ GUARDED_BY(profiles_mu_);
  FileState profiles_file_ GUARDED_BY(profiles_mu_);

  Mutex vault_mu_;
  Vault vault_ GUARDED_BY(vault_mu_);
  FileState vault_file_ GUARDED_BY(vault_mu_);

  Mutex hosts_mu_;
  KnownHosts known_hosts_ GUARDED_BY(hosts_mu_);
  FileState hosts_file_ GUARDED_BY(hosts_mu_);

  Mutex settings_mu_;
  Settings settings_ GUARDED_BY(settings_mu_);
  FileState settings_file_ GUARDED_BY(settings_mu_);
};

// Resolves the data folder (data_dir, migrating the former folder when due) and
// opens the store there. Never fails.
std::unique_ptr<Store> open_store();
// Opens the store in a given folder (tests, tools).
inline std::unique_ptr<Store> open_store_at(const std::filesystem::path& dir) { return Store::open_at(dir); }

// Copy of the settings under the settings lock (start-up and the update check).
inline Settings get_settings(Store& store) { return store.get_settings(); }

// File helpers of the store (also used by the transfer layer's tests).
// Reads a JSON object whose every value is text; later duplicates win. nullopt on
// any failure (missing file, bad JSON, another type, trailing text).
std::optional<std::map<std::string, std::string>> read_string_map(const std::filesystem::path& path);
std::string string_map_text(const std::map<std::string, std::string>& map);

}  // namespace pelko
