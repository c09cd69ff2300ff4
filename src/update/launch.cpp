// Starting the downloaded installer and opening web links.
#include <sys/stat.h>

#include <cerrno>

#include "platform/process.h"
#include "update/installer_record.h"
#include "update/update.h"
#include "util/fs.h"
#include "util/text.h"

namespace pelko {
namespace {

bool ends_with_exe(const std::string& path) {
  if (path.size() <= 3) return false;
  std::string_view tail = std::string_view(path).substr(path.size() - 4);
  for (size_t i = 0; i < 4; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ".exe"[i]) return false;
  }
  return true;
}

}  // namespace

Status launch_installer(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Err(fill("安装包不存在：{}\n请重新下载", path));
  }
  if (!ends_with_exe(path)) return Err("只支持 .exe 安装包");
  // Downloaded code runs only when it is the file this run saved and verified.
  if (Status s = installer_record::check(path); !s.ok()) return s;

  SpawnResult r = spawn_detached(path, {"/UPDATE", "/S", "/R"});
  if (!r.ok()) return Err(fill("无法启动安装程序：{}", errno_text(r.error)));
  return Status::Ok();
}

Status open_url(const std::string& url) {
  SpawnResult r = open_link(url);
  if (r.ok()) return Status::Ok();
  // What failed is starting the desktop's link opener: name it, and what to do when it is missing.
  if (r.error == ENOENT) return Err("系统没能打开这个链接：找不到 xdg-open（它属于 xdg-utils，请先安装）");
  return Err(fill("系统没能打开这个链接：无法启动 xdg-open：{}", errno_text(r.error)));
}

}  // namespace pelko
