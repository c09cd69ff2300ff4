// The window program: its start-up and the one object that owns its parts.
//
// run() is the whole program: the single-instance check, logging, the display, then one App
// whose parts are made in order (the assets, the window and its page bridge, at which point
// the page starts loading, then the icons, the session manager, the store, the tray, the
// hotkey, the dispatcher) and ended in reverse order once the main loop stops. The page
// is served and answered from the main loop only, so its first request finds every part
// made, while the web engine's start-up overlaps the making of the later parts; its files
// also wait for the tray's answer whether a panel shows the icon, which the page is told.
// Quitting (app_quit, the tray's "退出Marnet", a close while no tray icon is shown) stops
// the loop, so ending runs every part's own shutdown: running transfers are cancelled, the
// dispatcher's running commands finish, every session is closed with its queued keystrokes
// written, the hotkey is released, and the window goes last. An end that takes longer than
// kShutdownLimit is cut short.
//
// Returns the process exit code: 0 for a refused second copy and every regular end, 101
// for a failed start-up. Main thread only.
#pragma once

#include <chrono>

namespace pelko::app {

// Longer than any single step of the end may take (a connection attempt still running:
// 15 s; queued keystrokes: a few seconds).
inline constexpr std::chrono::seconds kShutdownLimit{25};

int run();

}  // namespace pelko::app
