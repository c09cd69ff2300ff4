// AES-256-GCM secret protection under a per-user key file.
#include "platform/protect.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "util/fs.h"

namespace pelko {

namespace {

// Associated data of every blob. Changing it makes every stored secret unreadable.
constexpr std::string_view kLabel = "marnet-pelko-vault-secret1";
static_assert(kLabel.size() == 26);

constexpr unsigned char kBlobVersion = 1;
constexpr size_t kKeyLen = 32;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Key bytes that are wiped when they go out of scope.
struct Key {
  std::string bytes;
  ~Key() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

const char* env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

// Reads an existing key file; false with errno-like code in *err when it cannot.
bool read_key(const std::filesystem::path& path, Key& key, int* err) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (f.fd < 0) {
    *err = errno;
    return false;
  }
  char buf[kKeyLen + 1];
  size_t got = 0;
  for (;;) {
    ssize_t n = ::read(f.fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (got == sizeof buf) break;
  }
  if (got != kKeyLen) {
    OPENSSL_cleanse(buf, sizeof buf);
    *err = EINVAL;
    return false;
  }
  key.bytes.assign(buf, kKeyLen);
  OPENSSL_cleanse(buf, sizeof buf);
  return true;
}

// Creates the key file exclusively: the key is written to a private temporary
// file and linked into place, so a reader never sees a half-written key and two
// processes racing agree on one key.
bool create_key(const std::filesystem::path& path, Key& key) {
  if (!create_dirs(path.parent_path(), 0700).ok()) return false;
  unsigned char fresh[kKeyLen];
  if (RAND_bytes(fresh, sizeof fresh) != 1) return false;
  std::string tmpl = path.string() + ".XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    OPENSSL_cleanse(fresh, sizeof fresh);
    return false;
  }
  Fd f(fd);
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, fresh, sizeof fresh) == static_cast<ssize_t>(sizeof fresh) &&
            ::fsync(fd) == 0;
  if (ok && ::link(tmpl.c_str(), path.c_str()) != 0) {
    int e = errno;
    ok = false;
    ::unlink(tmpl.c_str());
    OPENSSL_cleanse(fresh, sizeof fresh);
    int err = 0;
    return e == EEXIST && read_key(path, key, &err);  // another process won the race
  }
  ::unlink(tmpl.c_str());
  if (ok) {
    (void)fsync_dir(path.parent_path());
    key.bytes.assign(reinterpret_cast<char*>(fresh), sizeof fresh);
  }
  OPENSSL_cleanse(fresh, sizeof fresh);
  return ok;
}

bool load_key(const std::filesystem::path& path, bool create, Key& key) {
  if (path.empty()) return false;
  int err = 0;
  if (read_key(path, key, &err)) return true;
  if (err != ENOENT || !create) return false;
  return create_key(path, key);
}

}  // namespace

std::filesystem::path vault_key_path() {
  if (const char* x = env_nonempty("XDG_CONFIG_HOME"); x && x[0] == '/')
    return std::filesystem::path(x) / "Pelko" / "vault.key";
  std::filesystem::path home;
  if (const char* h = env_nonempty("HOME")) {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    home = pw->pw_dir;
  }
  if (home.empty()) return {};
  return home / ".config" / "Pelko" / "vault.key";
}

Result<std::string> dpapi_protect_with(const std::filesystem::path& key_file, std::string_view bytes) {
  Key key;
  if (!load_key(key_file, true, key)) return Err(std::string(kProtectFailed));
  unsigned char nonce[kNonceLen];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return Err(std::string(kProtectFailed));

  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Err(std::string(kProtectFailed));
  std::string out;
  out.resize(1 + kNonceLen + bytes.size() + kTagLen);
  out[0] = static_cast<char>(kBlobVersion);
  std::copy(nonce, nonce + kNonceLen, out.begin() + 1);
  auto* ct = reinterpret_cast<unsigned char*>(out.data() + 1 + kNonceLen);
  int len = 0;
  bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.bytes.data()),
                               nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kLabel.data()),
                              static_cast<int>(kLabel.size())) == 1;
  if (ok && !bytes.empty())
    ok = EVP_EncryptUpdate(ctx.get(), ct, &len, reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<int>(bytes.size())) == 1;
  int fin = 0;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), ct + bytes.size(), &fin) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, ct + bytes.size()) == 1;
  if (!ok) return Err(std::string(kProtectFailed));
  return out;
}

Result<std::string> dpapi_unprotect_with(const std::filesystem::path& key_file, std::string_view blob) {
  const std::string fail(kUnprotectFailed);
  if (blob.size() < 1 + kNonceLen + kTagLen || static_cast<unsigned char>(blob[0]) != kBlobVersion) return Err(fail);
  Key key;
  if (!load_key(key_file, false, key)) return Err(fail);
  const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + 1);
  const size_t ct_len = blob.size() - 1 - kNonceLen - kTagLen;
  const auto* ct = nonce + kNonceLen;
  std::string tag(blob.substr(1 + kNonceLen + ct_len));

  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Err(fail);
  std::string out(ct_len, '\0');
  int len = 0;
  bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.bytes.data()),
                               nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kLabel.data()),
                              static_cast<int>(kLabel.size())) == 1;
  if (ok && ct_len > 0)
    ok = EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, ct,
                           static_cast<int>(ct_len)) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1;
  int fin = 0;
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + ct_len, &fin) == 1;
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return Err(fail);
  }
  return out;
}

Result<std::string> dpapi_protect(std::string_view bytes) { return dpapi_protect_with(vault_key_path(), bytes); }
Result<std::string> dpapi_unprotect(std::string_view blob) { return dpapi_unprotect_with(vault_key_path(), blob); }

}  // namespace pelko
