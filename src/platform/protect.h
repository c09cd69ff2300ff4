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

// Protects bytes with the user's key (creating the key when missing).
Result<std::string> dpapi_protect(std::string_view bytes);
// Gives the plain bytes back; fails when the key is missing or different, or the blob was
// changed (kUnprotectFailed exactly), or the key file cannot be used (kUnprotectFailedHead,
// "：" and the key file's problem).
Result<std::string> dpapi_unprotect(std::string_view blob);

// The same with an explicit key file (tests).
Result<std::string> dpapi_protect_with(const std::filesystem::path& key_file, std::string_view bytes);
Result<std::string> dpapi_unprotect_with(const std::filesystem::path& key_file, std::string_view blob);

}  // namespace pelko
