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
#include <deque>
#include <future>
#include <optional>
#include <vector>

#include "commands/handlers.h"
#include "commands/sftp_lanes.h"
#include "commands/transfer.h"
#include "engine/session/session_manager.h"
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

// Many small files are carried over several SFTP sessions ("lanes") of the connection,
// each with a server process of its own: a server handles one session's requests one
// after another, so with one lane every file's fsync waits for the one before it, while
// the disk can commit several side by side. The session's own lane always takes part;
// the others are opened (in parallel) only for folders with many small files, and a lane
// the server refuses (a limit on channels) is simply left out. They close when the
// upload ends.
constexpr size_t kLanes = 4;
constexpr size_t kFilesPerLane = 6;
constexpr size_t kFilesForLanes = 32;

std::vector<std::shared_ptr<engine::RemoteFs>> folder_lanes(Call& c, const std::string& id,
                                                            std::shared_ptr<engine::RemoteFs> own,
                                                            const std::string& remote, size_t small_files) {
  std::vector<std::shared_ptr<engine::RemoteFs>> lanes{std::move(own)};
  if (small_files < kFilesForLanes) return lanes;
  // Each lane proves it answers (the target folder exists there).
  auto proves = [remote](engine::RemoteFs& lane) -> Result<std::unique_ptr<engine::RemoteFile>> {
    if (auto st = lane.stat(remote); !st) return std::move(st).take_error();
    return std::unique_ptr<engine::RemoteFile>();
  };
  auto opening = open_lanes(c, id, kLanes - 1, proves);
  for (auto& f : opening) {
    if (auto lane = f.get()) lanes.push_back(std::move(lane->fs));
  }
  return lanes;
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
  Status scan = run_job(c.pools.blocking, [&] { return walk_local_tree(local, tree); }, "扫描本地目录失败: {}");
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

  std::vector<std::string> targets;
  targets.reserve(tree.files.size());
  for (const auto& path : tree.files) {
    PELKO_TRY(target, remote_of(path));
    targets.push_back(std::move(target));
  }

  constexpr uint64_t kSmallFile = 256 * 1024;
  size_t small_files = 0;
  for (uint64_t size : tree.sizes) small_files += size <= kSmallFile ? 1 : 0;
  std::vector<std::shared_ptr<engine::RemoteFs>> lanes = folder_lanes(c, id, fs, remote, small_files);

  ProgressClock clock(c.ctx.events, task, name, "up", total);
  uint64_t done = 0;
  // One file: open, create, copy, flush and close (waiting for the server's answer).
  auto upload_one = [&](size_t i, engine::RemoteFs& lane, const std::atomic<bool>& cancel,
                        const std::function<void(uint64_t)>& on_bytes) -> Status {
    const std::string& path = tree.files[i];
    unique_fd file = open_local_file(path, O_RDONLY);
    if (file.get() < 0) return Err(fill("打开 {} 失败: {}", path, os_error_text(errno)));
    auto dst = lane.create(targets[i]);
    if (!dst) return std::move(dst).take_error();
    CopyTexts texts{
        [&](const std::string& cause) { return fill("读取 {} 失败: {}", path, cause); },
        [&](const std::string& cause) { return fill("写入 {} 失败: {}", remote, cause); },
    };
    bool unanswered = false;
    Status s = upload_file(file.get(), **dst, cancel, texts, on_bytes, &unanswered);
    if (unanswered) lane.reopen_channel();  // later calls on this lane get a fresh channel
    return s;
  };

  // Small files are carried several at a time: each one is mostly waiting for answers
  // (create, acknowledgement, fsync, close), and those waits overlap. Every file checks
  // the cancel flag before each chunk, and the loop checks it before each file. The
  // upload ends at the earliest file in list order that failed or saw the cancel: the
  // files before it are whole, it keeps what it received, and files after it that were
  // already started alongside are taken away again, as if never attempted. A large file
  // has the link to itself. Small files go round the lanes, so each server process has
  // several files to work on while another one waits for the disk.
  const size_t files_in_flight = kFilesPerLane * lanes.size();
  size_t next_lane = 0;
  struct Running {
    size_t index;
    std::future<Status> result;
  };
  std::deque<Running> running;
  std::vector<size_t> started;
  std::optional<std::pair<size_t, std::string>> failure;  // the earliest file that failed
  auto note_failure = [&](size_t i, std::string text) {
    if (!failure || i < failure->first) failure = std::make_pair(i, std::move(text));
  };
  auto settle_front = [&] {
    Running r = std::move(running.front());
    running.pop_front();
    Status s = r.result.get();
    if (!s) {
      note_failure(r.index, s.error());
      return;
    }
    if (failure) return;  // the upload is ending: no more progress to report
    done += tree.sizes[r.index];
    clock.tick(done);
  };

  bool cancelled = false;
  for (size_t i = 0; i < tree.files.size() && !failure; ++i) {
    if (reg.flag().load(std::memory_order_relaxed)) {
      cancelled = true;
      break;
    }
    started.push_back(i);
    if (tree.sizes[i] <= kSmallFile) {
      if (running.size() >= files_in_flight) settle_front();
      std::shared_ptr<engine::RemoteFs> lane = lanes[next_lane++ % lanes.size()];
      auto job = std::make_shared<std::packaged_task<Status()>>(
          [&, i, lane] { return upload_one(i, *lane, reg.flag(), [](uint64_t) {}); });
      running.push_back({i, job->get_future()});
      // On the session's own lane: a file whose server stops answering must not hold a
      // thread of the shared blocking pool (local listings use it).
      c.pools.lanes.post_parallel(id, [job] { (*job)(); });
      continue;
    }
    while (!running.empty()) settle_front();
    if (failure) break;
    const uint64_t base = done;
    Status s = upload_one(i, *fs, reg.flag(), [&](uint64_t d) { clock.tick(base + d); });
    if (!s) {
      note_failure(i, s.error());
      break;
    }
    done += tree.sizes[i];
  }
  while (!running.empty()) settle_front();

  if (failure) {
    // Files after the failing (or cancelled) one were started alongside it; the upload
    // ends there, so they are taken away again (the target folder is this upload's own).
    for (size_t i : started) {
      if (i > failure->first) (void)fs->remove(targets[i], false);
    }
    return Err(failure->second);
  }
  if (cancelled) return Err("已取消");
  clock.finish(done);
  return json_null();
}

}  // namespace pelko::commands
