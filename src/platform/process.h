// Starting other programs: installers and the desktop's link opener.
//
// Children are started with posix_spawn from an argument vector (never through a shell),
// in a new session, with this program's environment (less the variables it set only for
// itself, see withhold_from_children), working folder and standard streams, default
// signal handling and an empty signal mask. They are not waited for: a
// background thread reaps each one when it ends, so none lingers as a zombie.
// Any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pelko {

struct SpawnResult {
  pid_t pid = -1;
  int error = 0;  // errno of a failed start (0 = started)
  bool ok() const { return error == 0; }
};

// Leaves the environment variable `name` out of the environment of every program started
// from now on: for a variable this program set for its own use (an option of its web
// engine), which the user's programs must not inherit. A value the user had set is theirs
// and is not withheld. Any thread.
void withhold_from_children(const std::string& name);

// Starts program with the arguments args (argv[0] is program itself). search_path:
// a program name without "/" is looked up in PATH. A program that exists but cannot be
// executed (no permission, not an executable format) fails with that errno.
SpawnResult spawn_detached(const std::string& program, const std::vector<std::string>& args,
                           bool search_path = false);

// Hands a link to the desktop's default handler: "xdg-open <url>" from PATH.
SpawnResult open_link(const std::string& url);

}  // namespace pelko
