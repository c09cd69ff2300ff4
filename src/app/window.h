// The window "main": an undecorated GTK window whose only content is the web view that
// shows the embedded page from pelko://localhost/. The page draws its own frame and asks
// for window operations through the bridge; moves and resizes start from the last mouse
// button press on the view. Files dragged in from the desktop become the page's four
// drag events; the view itself never navigates away from the embedded page.
//
// Main thread only (GTK).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/assets.h"

namespace pelko::app {

class MainWindow {
 public:
  struct Hooks {
    // Close request (system close, Alt+F4, the page's close button): return true to keep
    // the window (it is then hidden), false to let it close, which ends the program.
    std::function<bool()> keep_on_close;
    // Window and drag events for the page (name, JSON payload).
    std::function<void(std::string_view, std::string)> window_event;
    // The page document finished loading (used by the test hook).
    std::function<void()> page_loaded;
  };

  // Creates the window and its view (not yet shown). `storage_dir` holds the view's
  // persistent data (the page's browser storage).
  MainWindow(const AssetProvider& assets, const std::filesystem::path& storage_dir, Hooks hooks);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Adds a script that runs in the page before the page's own scripts, on every load.
  // REQUIRES: called before load_page().
  void add_start_script(const std::string& source);
  void load_page();
  // True when the view currently shows the embedded page (its origin is ours).
  bool showing_own_page() const;

  // Window operations used by the tray, the hotkey and the page.
  void show();     // show, unminimize, focus
  void toggle();   // hide when shown with the focus, otherwise show()
  void hide();
  void minimize();
  void maximize();
  void unmaximize();
  void toggle_maximize();
  void request_close();  // as a close from the system
  bool is_maximized() const;
  bool is_minimized() const;
  bool is_visible() const;
  bool is_focused() const;
  // Starts a move or an edge resize from the last primary-button press on the view.
  // Returns false when there was none.
  bool start_dragging();
  bool start_resize_dragging(std::string_view direction);  // "North", "SouthEast", ...
  int scale_factor() const;

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint,
                           guint, gpointer self);
  static gboolean emit_leave_later(gpointer self);

  bool external_file_drag(GdkDragContext* ctx) const;
  std::string position_json(int x, int y) const;

  const AssetProvider& assets_;
  Hooks hooks_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;

  struct Press {
    bool valid = false;
    guint button = 0;
    double x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press_;
  int last_width_ = -1, last_height_ = -1;

  // State of a drag of files from outside the program.
  bool drag_active_ = false;
  bool drag_dropping_ = false;
  bool leave_pending_ = false;
  int drag_x_ = 0, drag_y_ = 0;
};

}  // namespace pelko::app
