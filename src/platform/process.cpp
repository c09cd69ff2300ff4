/*
 * Starts other programs without waiting for them. spawn_detached builds the argument vector and a
 * filtered copy of this program's environment, then calls posix_spawn or posix_spawnp with
 * attributes for a new session, default signal handling and an empty signal mask.
 * withhold_from_children and child_environment share one name list under one mutex, so a name
 * added on one thread is honoured by every spawn that starts after it. Each started child is
 * handed to a detached thread that waits for it.
 */
#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace pelko {
namespace {

// Wraps the spawn attributes so they are destroyed on every return path; ok stays false when init
// failed, and destroy is then skipped.
struct Attr {
  posix_spawnattr_t a;
  bool ok = false;
  Attr() { ok = posix_spawnattr_init(&a) == 0; }
  ~Attr() { if (ok) posix_spawnattr_destroy(&a); }
};

// Guards the withheld name list for both withhold_from_children and child_environment.
std::mutex withheld_mu;
std::vector<std::string>& withheld() {
  static std::vector<std::string> names;
  return names;
}

// This program's environment without the withheld variables.
std::vector<char*> child_environment() {
  std::lock_guard lock(withheld_mu);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool keep = true;
    for (const auto& name : withheld()) {
      // The entry must continue with "=" right after the name, so withholding "FOO" removes
      // "FOO=1" but keeps "FOOBAR=1".
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') keep = false;
    }
    // The pointers are the entries of environ itself, so the vector is only valid while the
    // environment is not changed.
    if (keep) env.push_back(*e);
  }
  // posix_spawn needs the environment array to end in a null pointer.
  env.push_back(nullptr);
  return env;
}

void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    // Retries only when interrupted by a signal; the exit status is not used.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

void withhold_from_children(const std::string& name) {
  std::lock_guard lock(withheld_mu);
  withheld().push_back(name);
}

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
  // Every signal the child inherits a handler or ignore setting for is reset to its default, and
  // its mask is emptied, so the child does not start with signals this program blocked.
  posix_spawnattr_setsigdefault(&attr.a, &all);
  posix_spawnattr_setsigmask(&attr.a, &none);
  posix_spawnattr_setflags(&attr.a, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  // argv[0] is the program text itself, and the array ends in the null pointer posix_spawn
  // requires.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> env = child_environment();
  pid_t pid = -1;
  int err = search_path
                ? posix_spawnp(&pid, program.c_str(), nullptr, &attr.a, argv.data(), env.data())
                : posix_spawn(&pid, program.c_str(), nullptr, &attr.a, argv.data(), env.data());
  // posix_spawn returns the error number instead of setting errno, so it is stored directly.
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
