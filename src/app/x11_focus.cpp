// X11 focus query: see x11_focus.h.
#include "app/x11_focus.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace pelko::app {

bool window_has_x_focus(GtkWindow* window) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gw || !GDK_IS_X11_WINDOW(gw)) return gtk_window_is_active(window);
  Display* dpy = GDK_WINDOW_XDISPLAY(gw);
  ::Window ours = GDK_WINDOW_XID(gw);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  // The focus may sit on a child window of ours; walk up to the root.
  for (int depth = 0; focus != None && focus != PointerRoot && depth < 64; ++depth) {
    if (focus == ours) return true;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, focus, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    focus = parent;
  }
  return false;
}

void present_with_focus(GtkWindow* window) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
  guint32 now = gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(window, now);
}

void hand_keyboard_back(GtkWindow* from, const std::vector<GtkWindow*>& over, GtkWindow* to) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(to));
  if (!gw || !GDK_IS_X11_WINDOW(gw) || !gtk_widget_get_mapped(GTK_WIDGET(to))) return;
  bool ours = window_has_x_focus(from);
  for (GtkWindow* w : over) ours = ours || window_has_x_focus(w);
  // the keyboard may have gone to another program meanwhile: it is not taken from there
  if (!ours) return;
  GdkDisplay* display = gdk_window_get_display(gw);
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), RevertToParent, gdk_x11_get_server_time(gw));
  XFlush(GDK_WINDOW_XDISPLAY(gw));
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace pelko::app
