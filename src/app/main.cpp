// Program entry of the window: everything happens in run().
#include <unistd.h>

#include <cstdio>

#include "app/shell.h"

int main() {
  int code = pelko::app::run();
  // Sessions and worker pools may still hold threads, and the store writes through:
  // end without running destructors that would wait for them.
  std::fflush(nullptr);
  ::_exit(code);
}
