// File helpers over POSIX calls, so that modes, fsync and error texts are ours.
#include "util/fs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/text.h"
#include "util/unique_fd.h"

namespace pelko {


std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* s = strerror_r(err, buf, sizeof buf);
  // Joins the message with the number, so for ENOENT the text ends in "(os error 2)".
  return fill("{} (os error {})", s, err);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  unique_fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.get() < 0) return Err(errno_text(errno));
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return Err(errno_text(errno));
  // Opening a folder read-only succeeds, so a folder is refused here with the EISDIR text.
  if (S_ISDIR(st.st_mode)) return Err(errno_text(EISDIR));
  std::string out;
  // The size from fstat only presizes the buffer. Reading goes on until read returns 0, so the
  // result holds what was read, not what fstat reported.
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(errno_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::filesystem::path tmp_sibling(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  // replace_extension also adds the extension to a name without one, so "config" becomes
  // "config.tmp".
  p.replace_extension("tmp");
  return p;
}

Status fsync_dir(const std::filesystem::path& dir) {
  // An empty parent path comes from a bare file name and means the current folder.
  unique_fd f(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (f.get() < 0) return Err(errno_text(errno));
  // EINVAL from fsync means the descriptor does not support syncing. It counts as success.
  if (::fsync(f.get()) != 0 && errno != EINVAL) return Err(errno_text(errno));
  return Status::Ok();
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  const std::filesystem::path tmp = tmp_sibling(path);
  // O_NOFOLLOW refuses a symbolic link at the temporary name, and O_TRUNC drops leftover content
  // from an earlier attempt.
  unique_fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (f.get() < 0) return Err(errno_text(errno));
  auto fail = [&](int err) -> Status {
    f.reset();
    ::unlink(tmp.c_str());
    return Err(errno_text(err));
  };
  // An older temporary file may carry a looser mode; the new content must not.
  if (::fchmod(f.get(), mode) != 0) return fail(errno);
  size_t off = 0;
  while (off < bytes.size()) {
    // write may store fewer bytes than asked, so the offset advances by what was written until all
    // bytes are out.
    ssize_t n = ::write(f.get(), bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(f.get()) != 0) return fail(errno);
  // The close result is checked because a failed close is an error here. The partial temporary
  // file is removed then as well.
  if (int err = f.close_checked(); err != 0) {
    ::unlink(tmp.c_str());
    return Err(errno_text(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) return Err(errno_text(errno));
  (void)fsync_dir(path.parent_path());
  return Status::Ok();
}

Status create_dirs(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty()) return Status::Ok();
  std::filesystem::path cur;
  // Builds the path one piece at a time so parents are made before children. "/" and empty pieces
  // are only appended.
  for (const auto& part : dir) {
    cur /= part;
    if (part == "/" || part.empty()) continue;
    if (::mkdir(cur.c_str(), mode) == 0) continue;
    int err = errno;
    // EEXIST is accepted only when stat finds a folder there. Anything else in the way reports
    // ENOTDIR.
    if (err == EEXIST) {
      struct stat st {};
      if (::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return Err(errno_text(ENOTDIR));
    }
    return Err(errno_text(err));
  }
  return Status::Ok();
}

}  // namespace pelko
