// unique_fd: the one owner of a file descriptor. It closes the descriptor when it goes
// away; moving hands the descriptor on. Not thread-safe: one owner at a time.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace pelko {

class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) noexcept : fd_(fd) {}
  unique_fd(unique_fd&& o) noexcept : fd_(o.release()) {}
  unique_fd& operator=(unique_fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (if any) and takes fd.
  void reset(int fd = -1) {
    int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
  }
  // Closes now and reports a failed close (errno; the last chance to see a write error),
  // 0 when fine or when nothing was held.
  int close_checked() {
    int old = release();
    return (old >= 0 && ::close(old) != 0) ? errno : 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace pelko
