// Secret protection for the vault: AES-256-GCM under a random per-user key.
//
// The key (32 random bytes) lives in $XDG_CONFIG_HOME/Pelko/vault.key, else
// ~/.config/Pelko/vault.key — never inside the data folder, so a copied data
// folder does not carry it. It is created on first use, exclusively, mode 0600.
// A blob is: version byte 1, 12-byte random nonce, ciphertext, 16-byte tag; a
// fixed 26-character label is the associated data. Stateless; any thread.
//
// A key file that exists but cannot serve (not a regular file, a link, a FIFO, the wrong
// size, open to other users) is never replaced: both calls fail with a text behind the
// usual first words that names the file, the cause and how to recover.
//
// Opening a blob tells apart what the store must treat differently (dpapi_open): a key
// file that is missing or cannot serve says nothing about the blob, which may open once
// the key is back; a blob the key does not open was made by another key or was changed;
// a blob of a later format is left to the version that wrote it. The store asks
// protection not to make a key when stored secrets were made by an earlier one
// (KeyUse::ExistingOnly): a new key could never open them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace pelko {

// What failed, named for the user: the key file and what to do. A key file that cannot be
// used at all is reported as the first words ("加密密码失败" / "解密已存密码失败"), "："
// and the key file's own problem, which names its full path.
inline constexpr std::string_view kProtectFailedHead = "加密密码失败";
inline constexpr std::string_view kUnprotectFailedHead = "解密已存密码失败";
inline constexpr std::string_view kProtectFailed =
    "加密密码失败：用保护已存密码的密钥文件（XDG_CONFIG_HOME 下的 Pelko/vault.key，默认 "
    "~/.config/Pelko/vault.key）加密时出错，密码没有保存，请重试";
inline constexpr std::string_view kUnprotectFailed =
    "解密已存密码失败（保护已存密码的密钥文件 Pelko/vault.key 可能换过或丢失，它在 XDG_CONFIG_HOME 下，默认 "
    "~/.config；也可能密文已损坏）：请重新输入密码";

// Where the key file is looked for (and created).
std::filesystem::path vault_key_path();

// Whether protection may make the key file when there is none.
enum class KeyUse {
  CreateWhenMissing,
  // A missing key file fails with kProtectFailedHead, "：" and a text naming it.
  ExistingOnly,
};

// What opening a blob found.
enum class OpenOutcome {
  Opened,       // `plain` holds the bytes
  KeyMissing,   // no key file: the blob may open once it is back
  KeyUnusable,  // the key file is there but cannot serve
  NotOpened,    // the key does not open it: another key made it, or it was changed
  Malformed,    // too short, or of a format no version wrote
  LaterFormat,  // written in the format of a later version; left as it is
};

struct Unprotected {
  OpenOutcome outcome = OpenOutcome::Malformed;
  std::string plain;        // Opened
  std::string key_problem;  // KeyMissing, KeyUnusable: what is wrong with the key file, naming it

  Unprotected() = default;
  Unprotected(Unprotected&&) = default;
  Unprotected& operator=(Unprotected&&) = default;
  ~Unprotected();  // wipes `plain`
};

// Opens a blob and says what was found; reading never makes a key file.
Unprotected dpapi_open(std::string_view blob);
Unprotected dpapi_open_with(const std::filesystem::path& key_file, std::string_view blob);
// The failure text of an outcome other than Opened: kUnprotectFailed for a blob the key
// does not open or a malformed one, else kUnprotectFailedHead, "：" and what happened.
std::string unprotect_failure_text(const Unprotected& u);

// Protects bytes with the user's key (creating the key when missing, unless told not to).
Result<std::string> dpapi_protect(std::string_view bytes, KeyUse use = KeyUse::CreateWhenMissing);
// Gives the plain bytes back, or unprotect_failure_text of what dpapi_open found.
Result<std::string> dpapi_unprotect(std::string_view blob);

// The same with an explicit key file (tests).
Result<std::string> dpapi_protect_with(const std::filesystem::path& key_file, std::string_view bytes,
                                       KeyUse use = KeyUse::CreateWhenMissing);
Result<std::string> dpapi_unprotect_with(const std::filesystem::path& key_file, std::string_view blob);

}  // namespace pelko
