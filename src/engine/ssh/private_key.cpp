#include "engine/ssh/private_key.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "util/base64.h"
#include "util/text.h"
#include "util/utf.h"

namespace pelko::ssh {
namespace {

constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};

struct Parsed {
  bool encrypted = false;
};

// Checks the armour and the binary header; tells whether a cipher protects the key.
Result<Parsed> inspect(const std::string& text) {
  auto b = text.find(kBegin);
  auto e = text.find(kEnd);
  if (b == std::string::npos || e == std::string::npos || e < b) {
    return Err("not an OpenSSH private key (missing \"-----BEGIN OPENSSH PRIVATE KEY-----\")");
  }
  std::string body;
  for (size_t i = b + kBegin.size(); i < e; ++i) {
    char c = text[i];
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body += c;
  }
  auto raw = base64_decode(body);
  if (!raw) return Err("invalid Base64 in the key body");
  if (raw->size() < kMagic.size() + 4 || raw->compare(0, kMagic.size(), kMagic) != 0) {
    return Err("bad magic: not an openssh-key-v1 structure");
  }
  size_t p = kMagic.size();
  uint32_t n = (uint8_t((*raw)[p]) << 24) | (uint8_t((*raw)[p + 1]) << 16) | (uint8_t((*raw)[p + 2]) << 8) |
               uint8_t((*raw)[p + 3]);
  p += 4;
  if (n > raw->size() - p) return Err("truncated key structure");
  Parsed out;
  out.encrypted = raw->compare(p, n, "none") != 0;
  return out;
}

// "~/…" names a file in the user's home folder, as ssh reads it; "~user/…" is left alone.
std::string expand_home(const std::string& path) {
  if (path != "~" && path.rfind("~/", 0) != 0) return path;
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else {
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) home = found->pw_dir;
  }
  if (home.empty()) return path;
  return home + path.substr(1);
}

}  // namespace

Result<KeyPtr> load_private_key(const std::string& given_path, const std::optional<std::string>& passphrase) {
  const std::string path = expand_home(given_path);
  std::string text;
  {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err(fill("读取私钥失败: {}", std::strerror(errno)));
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::close(fd);
        return Err(fill("读取私钥失败: {}", std::strerror(e)));
      }
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
  }
  if (!is_valid_utf8(text)) return Err("读取私钥失败: stream did not contain valid UTF-8");

  auto parsed = inspect(text);
  if (!parsed) return Err(fill("解析私钥失败: {}", parsed.error()));

  if (parsed->encrypted && !passphrase) return Err("私钥需要口令但未提供");

  ssh_key key = nullptr;
  const char* pass = parsed->encrypted ? passphrase->c_str() : nullptr;
  int rc = ssh_pki_import_privkey_base64(text.c_str(), pass, nullptr, nullptr, &key);
  if (rc != SSH_OK || key == nullptr) {
    if (parsed->encrypted) return Err("私钥口令错误: could not decrypt the key (wrong passphrase or unsupported cipher)");
    return Err("解析私钥失败: the key could not be read");
  }
  return KeyPtr(key);
}

}  // namespace pelko::ssh
