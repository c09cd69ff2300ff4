// The program's start-up and its shared objects: single-instance check, the window with
// its page, the back end (session manager, store, dispatcher), logging, tray and hotkey.
//
// run() is the whole program: it returns the process exit code (0 for a refused second
// copy and every regular end, 101 for a failed start-up). Main thread only.
#pragma once

namespace pelko::app {

int run();

}  // namespace pelko::app
