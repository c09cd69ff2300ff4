// The local side of a transfer: opening a file without hanging on what the path names,
// whole reads and writes that repeat short ones, and the operating system's error text.
// Plain functions; any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/unique_fd.h"

namespace pelko::xfer {

// Opens a local file for a copy: the open itself does not wait (a FIFO found at the path
// cannot hang it), then the descriptor is put back into blocking mode for the copy loop.
// O_CLOEXEC is always added. On failure get() < 0 and errno tells why.
unique_fd open_local_file(const std::string& path, int flags, mode_t mode = 0);

// "No such file or directory (os error 2)" for an errno value.
std::string os_error_text(int err);

// Reads up to len bytes at offset (the file's position is left alone), repeating short
// reads. Returns the count (0 at the end), or -errno.
ssize_t pread_full(int fd, char* buf, size_t len, uint64_t offset);

// Writes all of p at the file's position, repeating short writes. 0, or the errno value.
int write_full(int fd, const char* p, size_t len);

}  // namespace pelko::xfer
