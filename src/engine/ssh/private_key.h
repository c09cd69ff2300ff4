// Loading a private key for public-key login: only the OpenSSH private-key format, read
// fresh from the file each time ("~/" at the start is the home folder, as for ssh), decrypted with the passphrase when the file is encrypted.
// Failure texts are the messages of EngineError kind Connect (without the prefix).
// Any thread; reads the file on the calling thread.
#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <optional>
#include <string>

#include "util/result.h"

namespace pelko::ssh {

struct KeyDeleter {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;

// Messages: "读取私钥失败: {}", "解析私钥失败: {}", "私钥需要口令但未提供", "私钥口令错误: {}".
Result<KeyPtr> load_private_key(const std::string& path, const std::optional<std::string>& passphrase);

}  // namespace pelko::ssh
