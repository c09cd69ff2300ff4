/*
 * Lists a local folder recursively with opendir and readdir, classifies each entry with an fstatat
 * that does not follow links, and appends the folders, regular files and file sizes to the
 * caller's LocalTree; folder_name trims a path to a displayable last component.
 */
#include "engine/transfer/local_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "engine/transfer/local_file.h"
#include "util/text.h"
#include "util/utf.h"

namespace pelko::xfer {

namespace {

// Avoids a doubled slash: "/" with "a" gives "/a", and "dir" with "a" gives "dir/a".
std::string join(const std::string& folder, const char* name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

Status walk_local_tree(const std::string& folder, LocalTree& tree) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return Err(fill("无法读取 {}: {}", folder, os_error_text(errno)));
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  int dfd = ::dirfd(dir);
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno cleared beforehand
    // tells the two apart.
    errno = 0;
    dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) return Err(fill("无法读取 {}: {}", folder, os_error_text(errno)));
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    // With AT_SYMLINK_NOFOLLOW a link describes itself, so the S_ISDIR and S_ISREG tests below
    // reject it.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished or unreadable
    std::string path = join(folder, e->d_name);
    if (S_ISDIR(st.st_mode)) {
      tree.folders.push_back(path);
      Status s = walk_local_tree(path, tree);
      if (!s) return s;
    } else if (S_ISREG(st.st_mode)) {
      tree.files.push_back(std::move(path));
      tree.sizes.push_back(static_cast<uint64_t>(st.st_size));
    }
    // Links, FIFOs, sockets and devices are not uploaded.
  }
  return Status::Ok();
}

std::string folder_name(std::string local) {
  for (;;) {
    while (local.size() > 1 && local.back() == '/') local.pop_back();
    // Example: "a/b/./" loses its slash to become "a/b/.", then "/." to become "a/b", so the
    // result is "b".
    if (local.size() >= 2 && local.compare(local.size() - 2, 2, "/.") == 0) {
      local.resize(local.size() - 2);
      continue;
    }
    break;
  }
  auto slash = local.rfind('/');
  std::string last = slash == std::string::npos ? local : local.substr(slash + 1);
  // "/" keeps its one slash, so rfind finds position 0 and the component is empty.
  if (last.empty() || last == "." || last == "..") return "folder";
  return utf8_lossy(last);
}

}  // namespace pelko::xfer
