// The installer download: stream the body into "<name>.part" in the updates folder with
// a running SHA-256 and progress events, test size and digest, then move it into place.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>

#include "contract/events.h"
#include "platform/data_dir.h"
#include "update/fetch.h"
#include "update/installer_record.h"
#include "update/update.h"
#include "update/update_text.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"
#include "util/unicode.h"
#include "util/unique_fd.h"

namespace pelko {
namespace {

// An installer smaller than this is taken for an error page served in its place.
constexpr uint64_t kMinInstaller = 512 * 1024;
constexpr auto kProgressEvery = std::chrono::milliseconds(120);

struct MdDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};


// Writes all bytes; returns 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

std::string progress_json(uint64_t done, uint64_t total) {
  return json::dump_compact(json::Value{{"done", done}, {"total", total}});
}

}  // namespace

Result<std::string> download_update(EventSink& events, const std::string& url,
                                    const std::string& file_name,
                                    const std::optional<std::string>& sha256,
                                    const DownloadOptions& options) {
  if (pelko::trim(url).empty()) return Err("下载地址为空");

  std::filesystem::path dir =
      options.updates_dir.empty() ? data_dir() / "updates" : options.updates_dir;
  if (Status s = create_dirs(dir, 0700); !s.ok()) {
    return Err(fill("无法创建下载目录 {}：{}", dir.string(), s.error()));
  }
  // Installers are kept from other users' eyes, even in a folder made before.
  ::chmod(dir.c_str(), 0700);

  const std::string name = update_text::installer_file_name(file_name);
  const std::filesystem::path final_path = dir / name;
  const std::filesystem::path part_path = dir / update_text::part_file_name(name);

  unique_fd part;
  std::unique_ptr<EVP_MD_CTX, MdDeleter> sha(EVP_MD_CTX_new());
  uint64_t total = 0, done = 0;
  auto clock = std::chrono::steady_clock::now();
  std::optional<std::string> own_failure;  // a file error that stopped the transfer

  update_fetch::Handlers h;
  h.on_open = [&](uint64_t content_length) {
    total = content_length;
    // No link is followed for the partial file: it is always this folder's own file.
    int fd = ::open(part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      own_failure = fill("无法写入 {}：{}", part_path.string(), errno_text(errno));
      return false;
    }
    part.reset(fd);
    if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) {
      own_failure = fill("写盘失败：{}", "cannot start SHA-256");
      return false;
    }
    clock = std::chrono::steady_clock::now();
    return true;
  };
  h.on_data = [&](std::string_view bytes) {
    if (int err = write_all(part.get(), bytes); err != 0) {
      own_failure = fill("写盘失败：{}", errno_text(err));
      return false;
    }
    EVP_DigestUpdate(sha.get(), bytes.data(), bytes.size());
    done += bytes.size();
    auto now = std::chrono::steady_clock::now();
    if (now - clock >= kProgressEvery) {
      events.emit(contract::kUpdateProgress, progress_json(done, total));
      clock = now;
    }
    return true;
  };

  auto out = update_fetch::fetch_url(url, options.https, h);
  using Kind = update_fetch::Outcome::Kind;
  if (own_failure) return Err(*own_failure);
  if (out.kind == Kind::RequestFailed) return Err(out.text);
  if (out.kind == Kind::ReadFailed) {
    return Err(fill("下载中断（已收到 {} 字节）：{}", done, out.text));
  }
  // A body shorter than announced is never a complete installer.
  if (total > 0 && done < total) {
    return Err(fill("下载中断（已收到 {} 字节）：{}", done,
                    fill("connection closed after {} of {} bytes", done, total)));
  }

  if (part.get() < 0) return Err(fill("网络不可达：{}", "no response received"));

  // The file is made runnable by its owner only, and on disk before it takes the final name.
  if (::fchmod(part.get(), 0700) != 0 || ::fsync(part.get()) != 0) {
    return Err(fill("写盘失败：{}", errno_text(errno)));
  }
  if (int err = part.close_checked(); err != 0) return Err(fill("写盘失败：{}", errno_text(err)));
  events.emit(contract::kUpdateProgress, progress_json(done, total));

  if (done < kMinInstaller) {
    ::unlink(part_path.c_str());
    return Err(fill("安装包只有 {} 字节，不像是完整的程序。可能 Gitee 对该文件返回了网页而不是文件本体，请改用「浏览器下载」。",
                    done));
  }

  std::array<unsigned char, 32> md{};
  unsigned int md_len = 0;
  EVP_DigestFinal_ex(sha.get(), md.data(), &md_len);
  const std::string actual = update_text::hex_digest(md);
  const std::string_view expected = sha256 ? pelko::trim(*sha256) : std::string_view();
  if (!expected.empty() && !update_text::digest_equal(expected, actual)) {
    ::unlink(part_path.c_str());
    return Err(fill("校验失败，文件已删除。\n期望 {}\n实际 {}", expected, actual));
  }

  // One rename replaces an earlier installer of that name; a failure leaves it intact.
  if (::rename(part_path.c_str(), final_path.c_str()) != 0) {
    return Err(fill("保存安装包失败：{}", errno_text(errno)));
  }
  (void)fsync_dir(dir);  // the rename is done; a failed folder flush changes nothing for the caller
  installer_record::remember(final_path.string(), !expected.empty(), actual);
  return final_path.string();
}

}  // namespace pelko
