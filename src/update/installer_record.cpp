/*
 * Keeps one process-wide record of the installer saved last, its path, the device and inode it had
 * when recorded, whether its download was verified, and its hex digest; each remember call
 * replaces the record. check copies the record under the mutex, opens the given path, and matches
 * the open file's device and inode against it. Only then does it refuse an unverified download,
 * and finally it rehashes that same open descriptor and compares the digest text exactly.
 */
#include "update/installer_record.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>

#include "update/update_text.h"
#include "util/text.h"
#include "util/unique_fd.h"
#include "util/thread_annotations.h"

namespace pelko::installer_record {
namespace {

// dev and ino stay 0 when stat fails in remember.
struct Saved {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  bool verified = false;
  std::string digest_hex;
};

Mutex mu;
std::optional<Saved> saved GUARDED_BY(mu);

constexpr char kNotOurs[] = "只能启动本次下载并校验过的安装包：{}\n请重新下载";
constexpr char kUnverified[] =
    "安装包下载时没有提供 SHA-256 校验值，不能自动启动：{}\n请改用浏览器下载后手动安装";

struct MdDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// SHA-256 of an open file as hex, or nothing when it cannot be read.
std::optional<std::string> hash_fd(int fd) {
  std::unique_ptr<EVP_MD_CTX, MdDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  // A 128 KiB buffer on the stack, read until end of file.
  std::array<char, 128 * 1024> buf;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // An interrupted read is retried; any other read error yields no digest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) != 1) return std::nullopt;
  }
  std::array<unsigned char, 32> md{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md.data(), &len) != 1 || len != md.size()) return std::nullopt;
  // Lowercase hex, so the recorded digest must be lowercase to match.
  return update_text::hex_digest(md);
}

}  // namespace

void remember(const std::string& path, bool verified, const std::string& digest_hex) {
  Saved s;
  s.path = path;
  s.verified = verified;
  s.digest_hex = digest_hex;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    s.dev = st.st_dev;
    s.ino = st.st_ino;
  }
  MutexLock lock(mu);
  saved = std::move(s);
}

Status check(const std::string& path) {
  std::optional<Saved> rec;
  {
    MutexLock lock(mu);
    rec = saved;
  }
  unique_fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // Identity is checked on the opened descriptor, and the same descriptor is hashed below, so the
  // bytes hashed are those of the checked file.
  if (!rec || f.get() < 0 || ::fstat(f.get(), &st) != 0 || st.st_dev != rec->dev || st.st_ino != rec->ino) {
    return Err(fill(kNotOurs, path));
  }
  if (!rec->verified) return Err(fill(kUnverified, path));
  auto digest = hash_fd(f.get());
  if (!digest || *digest != rec->digest_hex) return Err(fill(kNotOurs, path));
  return Status::Ok();
}

}  // namespace pelko::installer_record
