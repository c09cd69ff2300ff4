// Files dragged in from the desktop onto the web view, turned into the page's four drag
// events: "pelko://drag-enter" {paths, position} when a drag of files comes over the view,
// "pelko://drag-over" {position} while it moves, "pelko://drag-drop" {paths, position} when
// the files are dropped, and "pelko://drag-leave" (null) when the drag leaves without a
// drop. Positions are physical pixels in the view; paths are local file paths as text.
//
// Drags that start inside the page, and drags without a file list, are left to WebKit, so
// the page's own drag and drop works as in a browser and a drop never navigates the view.
// Main thread only (GTK).
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "app/gobject_ptr.h"

namespace pelko::app {

class DesktopFileDrop {
 public:
  using Emit = std::function<void(std::string_view event, std::string payload_json)>;

  // Starts watching the view's drag signals; `emit` receives the events.
  DesktopFileDrop(WebKitWebView* view, Emit emit);
  // Stops watching: no event is sent after this.
  ~DesktopFileDrop();
  DesktopFileDrop(const DesktopFileDrop&) = delete;
  DesktopFileDrop& operator=(const DesktopFileDrop&) = delete;

 private:
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint,
                           guint, gpointer self);
  static gboolean emit_leave_later(gpointer self);

  bool external_file_drag(GdkDragContext* ctx) const;
  std::string position_json(int x, int y) const;

  GObjectPtr<WebKitWebView> view_;
  Emit emit_;

  bool active_ = false;    // a drag of files from outside is over the view
  bool dropping_ = false;  // ... and has been dropped; its data is on the way
  bool leave_pending_ = false;
  MainLoopSource leave_check_;
  int x_ = 0, y_ = 0;
};

}  // namespace pelko::app
