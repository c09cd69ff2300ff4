// Asks the X server whether a window holds the keyboard focus, and gives it the focus.
//
// GTK's own "active" flag drops while any client holds a keyboard grab, and the global
// hotkey is such a grab: when its press arrives the window always looks unfocused to GTK.
// The X server's focus window is not changed by grabs, so ask it. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <vector>

namespace pelko::app {

// True when the focus window is `window`'s X window or lies inside it. Off X11, falls
// back to GTK's active flag.
bool window_has_x_focus(GtkWindow* window);

// Raises `window` and gives it the keyboard focus on behalf of a user action that GTK did
// not see as an event of its own (the global hotkey, the tray menu). The request carries
// the X server's current time: with the last user time GTK knows of, the server (or the
// window manager's focus-stealing prevention) would ignore a request older than the
// focus change that another program made since.
void present_with_focus(GtkWindow* window);

// Gives the keyboard to `to` at once when `from` (a dialog about to go) or a window standing
// over it (`over`) holds it: unmapped first, the dialog would leave the focus to the root
// window until the window manager gives it back, and keys typed in that moment would reach
// no window. Keys typed before went to the dialog, keys typed after reach `to`.
void hand_keyboard_back(GtkWindow* from, const std::vector<GtkWindow*>& over, GtkWindow* to);

}  // namespace pelko::app
