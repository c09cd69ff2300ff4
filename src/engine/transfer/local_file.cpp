/*
 * Local file helpers: opening with close-on-exec, text for errno values, and read and write loops
 * that retry after EINTR and continue after short transfers.
 */
#include "engine/transfer/local_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/text.h"

namespace pelko::xfer {

unique_fd open_local_file(const std::string& path, int flags, mode_t mode) {
  // Opening non-blocking keeps the open from waiting on a FIFO, and blocking mode is restored once
  // the file is open.
  unique_fd file(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode));
  if (file.get() >= 0) ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  return file;
}

std::string os_error_text(int err) { return fill("{} (os error {})", std::strerror(err), err); }

ssize_t pread_full(int fd, char* buf, size_t len, uint64_t offset) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = ::pread(fd, buf + got, len - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Errors come back negated. A non-negative count below len means end of file was reached.
      return -errno;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

int write_full(int fd, const char* p, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A zero-byte write would loop forever, so it is reported as EIO.
    if (n == 0) return EIO;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace pelko::xfer
