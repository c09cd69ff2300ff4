// pelko-cmdhost: the program's command dispatcher over stdio, one JSON object per line.
// Browser tests, black-box tests and benchmarks drive it; see tools/cmdhost/stdio_host.h.
#include <unistd.h>

#include <csignal>

#include "cmdhost/stdio_host.h"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  int code = pelko::commands::run_stdio_host(STDIN_FILENO, STDOUT_FILENO);
  // Sessions and pools may still hold threads; the store writes through, so end at once.
  ::_exit(code);
}
