// AES-256-GCM secret protection under a per-user key file.
#include "platform/protect.h"

#include <cerrno>
#include <cstdio>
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
#include "util/text.h"
#include "util/unique_fd.h"

namespace pelko {

namespace {

// Associated data of every blob. Changing it makes every stored secret unreadable.
constexpr std::string_view kLabel = "marnet-pelko-vault-secret1";
// Pins the label length so an accidental edit of the label, which would make stored blobs
// unreadable, is caught at compile time.
static_assert(kLabel.size() == 26);

// First byte of every blob; dpapi_open_with compares it against this value.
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
    // OPENSSL_cleanse overwrites the bytes in a way the compiler may not remove as a dead store.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

const char* env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

// What reading the key file found: the key, no file at all, or a file that cannot serve
// as the key (the cause in words, for the failure text).
enum class KeyRead { Ok, Missing, Damaged };

// Names the kind of a non-regular file for the cause text that read_key builds.
std::string file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "文件夹";
  if (S_ISFIFO(mode)) return "命名管道";
  if (S_ISSOCK(mode)) return "套接字";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "设备";
  return "特殊文件";
}

// Reads an existing key file. It is opened without following a link and without
// blocking (a FIFO put in its place must not hang the caller), and must be a regular
// file of exactly 32 bytes that no other user may read or change.
KeyRead read_key(const std::filesystem::path& path, Key& key, std::string& cause) {
  // O_NOFOLLOW makes open fail with ELOOP when the last path part is a symbolic link, which is
  // reported as its own cause below.
  unique_fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!f) {
    int err = errno;
    if (err == ENOENT) return KeyRead::Missing;
    cause = err == ELOOP ? std::string("它是一个符号链接") : fill("无法打开：{}", errno_text(err));
    return KeyRead::Damaged;
  }
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) {
    cause = fill("无法读取属性：{}", errno_text(errno));
    return KeyRead::Damaged;
  }
  if (!S_ISREG(st.st_mode)) {
    cause = fill("它不是普通文件，而是{}", file_kind(st.st_mode));
    return KeyRead::Damaged;
  }
  // The size is checked before reading, so a file of the wrong length is rejected without its
  // bytes being read.
  if (st.st_size != static_cast<off_t>(kKeyLen)) {
    cause = fill("长度为 {} 字节，应为 {} 字节", st.st_size, kKeyLen);
    return KeyRead::Damaged;
  }
  // Any group or other permission bit makes the key unusable rather than being tightened; the mode
  // is shown as four octal digits, e.g. 0644.
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    cause = fill("权限为 {}，其他用户可以访问它", mode);
    return KeyRead::Damaged;
  }
  // One byte more than the key is read, so a file that grew after fstat is caught: with 40 bytes,
  // got reaches 33, the loop stops and the length check fails.
  char buf[kKeyLen + 1];
  size_t got = 0;
  int err = 0;
  for (;;) {
    ssize_t n = ::read(f.get(), buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (got == sizeof buf) break;
  }
  if (got != kKeyLen) {
    OPENSSL_cleanse(buf, sizeof buf);
    cause = err != 0 ? fill("无法读取：{}", errno_text(err)) : fill("长度为 {} 字节，应为 {} 字节", got, kKeyLen);
    return KeyRead::Damaged;
  }
  key.bytes.assign(buf, kKeyLen);
  OPENSSL_cleanse(buf, sizeof buf);
  return KeyRead::Ok;
}

// The failure text for a key file that cannot be used: the file, the cause and the way out.
// The key is never replaced behind the user's back: a new key would make every stored
// secret unreadable for good.
std::string key_problem_text(const std::filesystem::path& path, const std::string& cause) {
  // The rfind test at position 0 checks whether the cause starts with the permission text read_key
  // writes; only that case gets the chmod advice, every other cause gets the restore-or-reset
  // advice.
  return fill("密钥文件 {} 无法使用：{}。{}", path.string(), cause,
              cause.rfind("权限为", 0) == 0
                  ? fill("请执行 chmod 600 \"{}\" 后重试", path.string())
                  : std::string("若能找回原来的密钥文件，请把它放回原处；若已经找不回，请退出程序，把这个文件和数据文件夹里的 "
                                "vault.dat（若有）都移走后再启动，保存密码时程序会生成新的密钥，已保存的密码需要重新输入"));
}

// Creates the key file exclusively: the key is written to a private temporary
// file and linked into place, so a reader never sees a half-written key and two
// processes racing agree on one key.
bool create_key(const std::filesystem::path& path, Key& key) {
  if (!create_dirs(path.parent_path(), 0700).ok()) return false;
  unsigned char fresh[kKeyLen];
  if (RAND_bytes(fresh, sizeof fresh) != 1) return false;
  std::string tmpl = path.string() + ".XXXXXX";
  unique_fd f(::mkstemp(tmpl.data()));
  if (!f) {
    OPENSSL_cleanse(fresh, sizeof fresh);
    return false;
  }
  // The mode is set explicitly to 0600, and the write must store all 32 bytes in one call and
  // reach the disk before the file is linked.
  bool ok = ::fchmod(f.get(), 0600) == 0 &&
            ::write(f.get(), fresh, sizeof fresh) == static_cast<ssize_t>(sizeof fresh) && ::fsync(f.get()) == 0;
  // link fails with EEXIST when the path already exists, unlike rename, which would replace it; so
  // only one process's key becomes the key file.
  if (ok && ::link(tmpl.c_str(), path.c_str()) != 0) {
    int e = errno;
    ok = false;
    ::unlink(tmpl.c_str());
    OPENSSL_cleanse(fresh, sizeof fresh);
    std::string cause;
    // A process that lost the race reads and uses the winner's key instead of its own.
    return e == EEXIST && read_key(path, key, cause) == KeyRead::Ok;  // another process won the race
  }
  ::unlink(tmpl.c_str());
  if (ok) {
    (void)fsync_dir(path.parent_path());
    key.bytes.assign(reinterpret_cast<char*>(fresh), sizeof fresh);
  }
  OPENSSL_cleanse(fresh, sizeof fresh);
  return ok;
}

std::string key_missing_text(const std::filesystem::path& path) {
  return fill("保护已存密码的密钥文件 {} 不存在（它在 XDG_CONFIG_HOME 下的 Pelko 文件夹里，没有设置 XDG_CONFIG_HOME "
              "时在 ~/.config/Pelko 里）",
              path.string());
}

// The key, or why there is none (Missing only when it may not be created); `problem` then
// names the key file and what is wrong with it.
KeyRead load_key(const std::filesystem::path& path, bool create, Key& key, std::string& problem) {
  // vault_key_path returns an empty path when no home folder can be found.
  if (path.empty()) {
    problem = "找不到用户主目录，无法确定密钥文件的位置";
    return KeyRead::Damaged;
  }
  std::string cause;
  switch (read_key(path, key, cause)) {
    case KeyRead::Ok: return KeyRead::Ok;
    case KeyRead::Damaged: problem = key_problem_text(path, cause); return KeyRead::Damaged;
    case KeyRead::Missing: break;
  }
  // Callers that may not create a key get Missing instead, so an absent key file is never silently
  // replaced.
  if (!create) {
    problem = key_missing_text(path);
    return KeyRead::Missing;
  }
  if (!create_key(path, key)) {
    problem = key_problem_text(path, fill("无法创建：{}", errno_text(errno)));
    return KeyRead::Damaged;
  }
  return KeyRead::Ok;
}

}  // namespace

std::filesystem::path vault_key_path() {
  // A relative XDG_CONFIG_HOME is ignored, as with the data folder.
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

Result<std::string> dpapi_protect_with(const std::filesystem::path& key_file, std::string_view bytes, KeyUse use) {
  Key key;
  std::string problem;
  // Only KeyUse::CreateWhenMissing lets a missing key file be created here.
  switch (load_key(key_file, use == KeyUse::CreateWhenMissing, key, problem)) {
    case KeyRead::Ok: break;
    case KeyRead::Damaged: return Err(fill("{}：{}", kProtectFailedHead, problem));
    case KeyRead::Missing:
      return Err(fill("{}：{}。已保存的密码是用它加密的，生成新的密钥会让它们再也解不开，所以没有生成新的密钥，密码"
                      "也没有保存。请把原来的密钥文件放回原处后重试；若它已经找不回，请退出程序，把数据文件夹里的 "
                      "vault.dat 移走后再启动，已保存的密码需要重新输入",
                      kProtectFailedHead, problem));
  }
  unsigned char nonce[kNonceLen];
  // A fresh random nonce for every blob, so the same secret protected twice gives different blobs.
  if (RAND_bytes(nonce, sizeof nonce) != 1) return Err(std::string(kProtectFailed));

  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Err(std::string(kProtectFailed));
  std::string out;
  // Blob layout is version byte, 12-byte nonce, ciphertext the same length as the input, 16-byte
  // tag; a 5-byte secret gives 1 + 12 + 5 + 16 = 34 bytes.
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
  // An empty secret skips the data step and yields a 29-byte blob holding only version, nonce and
  // tag.
  if (ok && !bytes.empty())
    ok = EVP_EncryptUpdate(ctx.get(), ct, &len, reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<int>(bytes.size())) == 1;
  int fin = 0;
  // GCM finalisation writes no ciphertext bytes, so the tag is written directly after the
  // ciphertext.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), ct + bytes.size(), &fin) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, ct + bytes.size()) == 1;
  if (!ok) return Err(std::string(kProtectFailed));
  return out;
}

Unprotected::~Unprotected() {
  if (!plain.empty()) OPENSSL_cleanse(plain.data(), plain.size());
}

Unprotected dpapi_open_with(const std::filesystem::path& key_file, std::string_view blob) {
  Unprotected u;
  // Returning u unchanged leaves the outcome it was built with, which the marker comments mark as
  // Malformed.
  if (blob.empty()) return u;  // Malformed
  const auto version = static_cast<unsigned char>(blob[0]);
  // A higher version byte is reported separately so the user learns the blob is from a later
  // format rather than broken.
  if (version > kBlobVersion) {
    u.outcome = OpenOutcome::LaterFormat;
    return u;
  }
  // Version 0, or a blob shorter than the 29 bytes of an empty secret, is treated as malformed.
  if (version != kBlobVersion || blob.size() < 1 + kNonceLen + kTagLen) return u;  // Malformed
  Key key;
  // Opening never creates a key: a new key could not open anything already stored.
  switch (load_key(key_file, false, key, u.key_problem)) {
    case KeyRead::Ok: break;
    case KeyRead::Missing: u.outcome = OpenOutcome::KeyMissing; return u;
    case KeyRead::Damaged: u.outcome = OpenOutcome::KeyUnusable; return u;
  }
  // From here any failure, including a wrong key or a changed blob, leaves the outcome as
  // NotOpened.
  u.outcome = OpenOutcome::NotOpened;
  const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + 1);
  // For the 34-byte blob above, ct_len is 34 - 1 - 12 - 16 = 5 and the tag starts at offset 18.
  const size_t ct_len = blob.size() - 1 - kNonceLen - kTagLen;
  const auto* ct = nonce + kNonceLen;
  // The tag is copied into a string whose buffer is passed to the tag setting call below.
  std::string tag(blob.substr(1 + kNonceLen + ct_len));

  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return u;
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
  // The final step checks the tag against the key, the label and the ciphertext, and fails on any
  // mismatch.
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + ct_len, &fin) == 1;
  if (!ok) {
    // Bytes decrypted before the tag check failed are wiped, so unverified plaintext is never
    // returned.
    OPENSSL_cleanse(out.data(), out.size());
    return u;
  }
  u.outcome = OpenOutcome::Opened;
  u.plain = std::move(out);
  return u;
}

std::string unprotect_failure_text(const Unprotected& u) {
  switch (u.outcome) {
    case OpenOutcome::KeyMissing:
      return fill("{}：{}。把原来的密钥文件放回原处后，已保存的密码就能再用", kUnprotectFailedHead, u.key_problem);
    case OpenOutcome::KeyUnusable: return fill("{}：{}", kUnprotectFailedHead, u.key_problem);
    case OpenOutcome::LaterFormat:
      return fill("{}：这个密码是较新版本的程序保存的，当前版本无法解密", kUnprotectFailedHead);
    case OpenOutcome::Opened:
    case OpenOutcome::NotOpened:
    case OpenOutcome::Malformed: break;
  }
  // Opened, NotOpened and Malformed all give the general failure text; Opened only reaches here if
  // called for a blob that did open.
  return std::string(kUnprotectFailed);
}

Result<std::string> dpapi_unprotect_with(const std::filesystem::path& key_file, std::string_view blob) {
  Unprotected u = dpapi_open_with(key_file, blob);
  if (u.outcome != OpenOutcome::Opened) return Err(unprotect_failure_text(u));
  return std::move(u.plain);
}

// These wrappers use the key file location from vault_key_path, which reads the environment on
// every call.
Result<std::string> dpapi_protect(std::string_view bytes, KeyUse use) {
  return dpapi_protect_with(vault_key_path(), bytes, use);
}
Unprotected dpapi_open(std::string_view blob) { return dpapi_open_with(vault_key_path(), blob); }
Result<std::string> dpapi_unprotect(std::string_view blob) { return dpapi_unprotect_with(vault_key_path(), blob); }

}  // namespace pelko
