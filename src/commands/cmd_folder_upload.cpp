// sftp_upload_dir: a whole local folder tree into a new remote folder, as one transfer.
//
// The tree is walked once without following links: symbolic links are skipped (never
// followed out of the tree or round a loop), and only folders and regular files are
// taken; FIFOs, sockets and devices are skipped. Names are kept as they are (a
// backslash is an ordinary character in a POSIX name).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "commands/handlers.h"
#include "commands/transfer.h"
#include "engine/session_manager.h"
#include "util/text.h"

namespace pelko::commands {

namespace {

struct LocalTree {
  std::vector<std::string> folders;  // pre-order, each before its contents
  std::vector<std::string> files;    // depth-first, in listing order
  std::vector<uint64_t> sizes;       // one per file
};

std::string join(const std::string& folder, const char* name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

Status walk_local_tree(const std::string& folder, LocalTree& tree) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return Err(fill("无法读取 {}: {}", folder, os_error_text(errno)));
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  int dfd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) return Err(fill("无法读取 {}: {}", folder, os_error_text(errno)));
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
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

// The folder's own name for the progress events: its last component, "folder" when none.
std::string folder_name(std::string local) {
  for (;;) {
    while (local.size() > 1 && local.back() == '/') local.pop_back();
    if (local.size() >= 2 && local.compare(local.size() - 2, 2, "/.") == 0) {
      local.resize(local.size() - 2);
      continue;
    }
    break;
  }
  auto slash = local.rfind('/');
  std::string last = slash == std::string::npos ? local : local.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return "folder";
  return lossy_utf8(last);
}

}  // namespace

Outcome sftp_upload_dir(Call& c) {
  PELKO_TRY(id, c.args.text("id"));
  PELKO_TRY(local, c.args.text("local"));
  PELKO_TRY(remote, c.args.text("remote"));
  PELKO_TRY(task, c.args.text("task"));
  PELKO_TRY(fs, c.ctx.manager.session_sftp(id));
  std::string name = folder_name(local);

  LocalTree tree;
  Status scan = c.pools.blocking.run([&] { return walk_local_tree(local, tree); });
  if (!scan) return std::move(scan).take_error();
  uint64_t total = 0;
  for (uint64_t s : tree.sizes) total += s;

  if (Status s = fs->mkdir(remote); !s) {
    return Err(fill("创建远端目录 {} 失败（可能已存在）: {}", remote, s.error()));
  }
  TransferRegistration reg(c.ctx.manager, task);

  // Everything below `local` was found by joining names onto it.
  size_t prefix = local.size() + ((!local.empty() && local.back() == '/') ? 0 : 1);
  auto remote_of = [&](const std::string& path) -> Result<std::string> {
    if (path.size() <= prefix || path.compare(0, local.size(), local) != 0) return Err("路径解析失败");
    return remote + "/" + lossy_utf8(std::string_view(path).substr(prefix));
  };

  for (const auto& folder : tree.folders) {
    PELKO_TRY(target, remote_of(folder));
    (void)fs->mkdir(target);  // an existing sub-folder is fine
  }

  ProgressClock clock(c.ctx.events, task, name, "up", total);
  uint64_t done = 0;
  const CopyTexts texts{
      nullptr,
      [&](const std::string& cause) { return fill("写入 {} 失败: {}", remote, cause); },
  };
  for (size_t i = 0; i < tree.files.size(); ++i) {
    if (reg.flag().load(std::memory_order_relaxed)) return Err("已取消");
    const std::string& path = tree.files[i];
    PELKO_TRY(target, remote_of(path));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Err(fill("打开 {} 失败: {}", path, os_error_text(errno)));
    struct FdCloser {
      int fd;
      ~FdCloser() { ::close(fd); }
    } closer{fd};
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    PELKO_TRY(dst, fs->create(target));
    CopyTexts file_texts = texts;
    file_texts.read_failed = [&](const std::string& cause) { return fill("读取 {} 失败: {}", path, cause); };
    const uint64_t base = done;
    Status s = upload_file(fd, *dst, reg.flag(), file_texts, [&](uint64_t d) { clock.tick(base + d); });
    if (!s) return std::move(s).take_error();
    done += tree.sizes[i];
  }
  clock.finish(done);
  return json_null();
}

}  // namespace pelko::commands
