#include "store/persist.h"

#include <cerrno>
#include <cstdio>

#include "util/clock.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace pelko::persist {

bool move_aside(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  target += fill(".corrupt-{}", unix_millis());
  if (::rename(path.c_str(), target.c_str()) == 0) {
    note("store", path.string() + " could not be loaded; kept it as " + target.string());
    return true;
  }
  return errno == ENOENT;
}

Status write_through(const std::filesystem::path& path, std::string_view text, bool& set_aside_pending) {
  if (set_aside_pending) {
    if (!move_aside(path)) return Err(fill("无法移开无法读取的旧文件：{}", errno_text(errno)));
    set_aside_pending = false;
  }
  return write_file_atomic(path, text, 0600);
}

}  // namespace pelko::persist
