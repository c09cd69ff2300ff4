#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace pelko {
namespace {

struct Attr {
  posix_spawnattr_t a;
  bool ok = false;
  Attr() { ok = posix_spawnattr_init(&a) == 0; }
  ~Attr() { if (ok) posix_spawnattr_destroy(&a); }
};

void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

SpawnResult spawn_detached(const std::string& program, const std::vector<std::string>& args,
                           bool search_path) {
  SpawnResult r;
  Attr attr;
  if (!attr.ok) {
    r.error = ENOMEM;
    return r;
  }
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr.a, &all);
  posix_spawnattr_setsigmask(&attr.a, &none);
  posix_spawnattr_setflags(&attr.a, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int err = search_path
                ? posix_spawnp(&pid, program.c_str(), nullptr, &attr.a, argv.data(), environ)
                : posix_spawn(&pid, program.c_str(), nullptr, &attr.a, argv.data(), environ);
  if (err != 0) {
    r.error = err;
    return r;
  }
  r.pid = pid;
  reap_in_background(pid);
  return r;
}

SpawnResult open_link(const std::string& url) {
  return spawn_detached("xdg-open", {url}, /*search_path=*/true);
}

}  // namespace pelko
