// Data folder resolution, the per-user temporary fallback and the migration copy.
#include "platform/data_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace pelko {

namespace {

// An empty value counts the same as an unset variable, so APPDATA= does not select an empty base
// path.
const char* env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

// lstat does not follow a link, so a symbolic link placed at the path fails the S_ISDIR test even
// if it points at a folder.
bool usable_private_dir(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  // Any group or other permission bit is removed by resetting the mode to 0700; if that chmod
  // fails the folder is refused.
  if ((st.st_mode & 077) != 0 && ::chmod(p.c_str(), 0700) != 0) return false;
  return true;
}

}  // namespace

// Only used when no home folder is known: "<tmp>/pelko-<uid>", created 0700 and
// required to be a real folder owned by us (another user could have made it first).
std::filesystem::path private_temp_dir() {
  std::filesystem::path tmp = env_nonempty("TMPDIR") ? env_nonempty("TMPDIR") : "/tmp";
  std::filesystem::path mine = tmp / fill("pelko-{}", static_cast<unsigned long>(::getuid()));
  // Any mkdir error other than EEXIST returns the plain name without the ownership check.
  if (::mkdir(mine.c_str(), 0700) != 0 && errno != EEXIST) return mine;
  if (usable_private_dir(mine)) return mine;
  // mkdtemp replaces the six X with random characters and creates the folder 0700, so each run
  // that lands here gets a different folder.
  std::string tmpl = mine.string() + "-XXXXXX";
  if (::mkdtemp(tmpl.data()) != nullptr) {
    note("store", mine.string() + " is not a private folder of this user; using " + tmpl + " for this run");
    return tmpl;
  }
  return mine;
}

namespace {

bool path_exists(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

void remove_all_quietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};


// Copies what `from` leads to (following links) into `to`, replacing it. Only
// regular files are copied: opening a FIFO would block start-up and a device
// could be read without end, so anything else fails the copy.
Status copy_file_content(const std::filesystem::path& from, const std::filesystem::path& to) {
  // O_NONBLOCK lets a FIFO be opened without waiting for a writer; it is cleared below once the
  // file is known to be regular, so reads behave normally.
  unique_fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return Err(errno_text(errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return Err(errno_text(errno));
  // A folder reached through a link is reported as EISDIR, every other non-regular kind as EINVAL.
  if (!S_ISREG(st.st_mode)) return Err(errno_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  if (::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK) != 0) return Err(errno_text(errno));
  // The 0600 mode applies only when the file is created; O_TRUNC empties an existing file and
  // keeps its mode.
  unique_fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.get() < 0) return Err(errno_text(errno));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(errno_text(errno));
    }
    if (n == 0) break;
    ssize_t off = 0;
    // write may store fewer bytes than asked, so the rest of the chunk is written until all n
    // bytes are out.
    while (off < n) {
      ssize_t w = ::write(out.get(), buf + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return Err(errno_text(errno));
      }
      off += w;
    }
  }
  // The data is flushed to disk before success is reported, so a migration that renames the copy
  // into place is not followed by empty files after a crash.
  if (::fsync(out.get()) != 0) return Err(errno_text(errno));
  return Status::Ok();
}

}  // namespace

std::filesystem::path data_base_dir() {
  if (const char* a = env_nonempty("APPDATA")) return a;
  // A relative XDG_DATA_HOME is ignored and the search moves on to HOME.
  if (const char* x = env_nonempty("XDG_DATA_HOME"); x && x[0] == '/') return x;
  if (const char* h = env_nonempty("HOME")) return std::filesystem::path(h) / ".local" / "share";
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return std::filesystem::path(pw->pw_dir) / ".local" / "share";
  return private_temp_dir();
}

std::filesystem::path data_dir() {
  const std::filesystem::path base = data_base_dir();
  const std::filesystem::path dir = base / "Pelko";
  const std::filesystem::path old = base / "Vornet";
  // A data folder that already holds profiles.json needs no migration, even if the old folder
  // still exists.
  if (path_exists(dir / "profiles.json")) return dir;
  if (!path_exists(old)) return dir;

  // The copy is staged under a separate name so a half-finished copy is never mistaken for the
  // data folder.
  const std::filesystem::path marker = base / "Pelko.migrating";
  // Clears what an interrupted earlier run may have left behind before copying again.
  remove_all_quietly(marker);
  if (copy_dir_all(old, marker).ok()) {
    // rename(2) replaces an empty folder and refuses a non-empty one.
    if (::rename(marker.c_str(), dir.c_str()) == 0) {
      (void)fsync_dir(base);
      return dir;
    }
  }
  // When the copy or the rename failed, the staging folder is removed and the old folder is used
  // as is; the next run tries again.
  remove_all_quietly(marker);
  return old;
}

Status copy_dir_all(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (Status s = create_dirs(to, 0700); !s.ok()) return s;
  std::unique_ptr<DIR, DirCloser> d(::opendir(from.c_str()));
  if (!d) return Err(errno_text(errno));
  for (;;) {
    // readdir returns null both at the end and on error, so errno is cleared first to tell the two
    // apart.
    errno = 0;
    dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno != 0) return Err(errno_text(errno));
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::filesystem::path src = from / e->d_name;
    const std::filesystem::path dst = to / e->d_name;
    struct stat st {};
    // lstat makes a link to a folder count as a non-folder, so it goes to copy_file_content, which
    // follows it and fails with EISDIR.
    if (::lstat(src.c_str(), &st) != 0) return Err(errno_text(errno));
    Status s = S_ISDIR(st.st_mode) ? copy_dir_all(src, dst) : copy_file_content(src, dst);
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

}  // namespace pelko
