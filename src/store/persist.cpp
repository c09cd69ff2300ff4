/*
 * Keeps a damaged store file aside under its name plus ".corrupt-" and the current Unix
 * milliseconds, by renaming it or by writing a copy of its bytes, and writes new content through
 * write_file_atomic with mode 0600. write_through clears the caller's set_aside_pending flag only
 * after the move succeeds, so a damaged file is moved before its first overwrite.
 */
#include "store/persist.h"

#include <cerrno>
#include <cstdio>

#include "util/clock.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace pelko::persist {

namespace {

std::filesystem::path aside_path(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  target += fill(".corrupt-{}", unix_millis());
  return target;
}

}  // namespace

Result<std::filesystem::path> set_aside(const std::filesystem::path& path) {
  std::filesystem::path target = aside_path(path);
  if (::rename(path.c_str(), target.c_str()) != 0) return Err(errno_text(errno));
  note("store", path.string() + " could not be loaded; kept it as " + target.string());
  return target;
}

Result<std::filesystem::path> copy_aside(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path target = aside_path(path);
  if (Status s = write_file_atomic(target, bytes, 0600); !s.ok()) return Err(s.error());
  note("store", path.string() + " was only partly usable; kept a copy as " + target.string());
  return target;
}

bool move_aside(const std::filesystem::path& path) {
  std::filesystem::path target = aside_path(path);
  if (::rename(path.c_str(), target.c_str()) == 0) {
    note("store", path.string() + " could not be loaded; kept it as " + target.string());
    return true;
  }
  // ENOENT means nothing is left at path to lose, so writing may go ahead.
  return errno == ENOENT;
}

Status write_through(const std::filesystem::path& path, std::string_view text, bool& set_aside_pending) {
  if (set_aside_pending) {
    // errno still holds the rename's failure, since move_aside runs nothing after it on that path.
    if (!move_aside(path)) return Err(fill("无法移开无法读取的旧文件：{}", errno_text(errno)));
    set_aside_pending = false;
  }
  return write_file_atomic(path, text, 0600);
}

}  // namespace pelko::persist
