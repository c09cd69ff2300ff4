// The window "main": an undecorated GTK window whose only content is the web view that
// shows the embedded page from pelko://localhost/. The page draws its own frame and asks
// for window operations through the bridge; moves and resizes start from the last mouse
// button press on the view. Files dragged in from the desktop become the page's four
// drag events (file_drop.h); the view itself never navigates away from the embedded page.
//
// The MainWindow owns the GTK window and its view: its end disconnects every handler that
// refers to it, removes its pending main-loop callbacks and destroys the window (unless a
// close has destroyed it already). Main thread only (GTK).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets.h"
#include "app/dialog_folder.h"
#include "app/gobject_ptr.h"

namespace pelko::app {

class CaretBlink;
class DesktopFileDrop;

// Settles, for the web process the window will start, how its script engine sizes its heap.
// Call before any other thread runs: it sets this process's environment, which the web
// process inherits. A value the user has set in the environment is kept.
void prepare_web_engine();

class MainWindow {
 public:
  struct Hooks {
    // Close request (system close, Alt+F4, the page's close button): return true to keep
    // the window (it is then hidden), false to let it close, which ends the program.
    std::function<bool()> keep_on_close;
    // Window and drag events for the page (name, JSON payload).
    std::function<void(std::string_view, std::string)> window_event;
    // The window has been destroyed (a close that was not kept).
    std::function<void()> destroyed;
    // A close request that was not kept would end the program: return true when the page
    // has taken it over to ask the user first (the window then stays; the page ends the
    // program itself once the user confirms), false to let it close now.
    std::function<bool()> page_asks_before_close;
  };

  // Creates the window and its view (not yet shown). `storage_dir` holds the view's
  // persistent data (the page's browser storage).
  MainWindow(const AssetProvider& assets, const std::filesystem::path& storage_dir, Hooks hooks);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* gtk_window() const { return window_.get(); }
  WebKitWebView* view() const { return view_.get(); }
  // Where the window's file dialogs were last used, this run (dialogs.h).
  DialogFolders& dialog_folders() { return dialog_folders_; }

  // `script` runs in every page document before the page's own scripts.
  // REQUIRES: called before the main loop runs after load_page(), or while the page is
  // held (hold_page()): the page's document is made only once its first file is served,
  // which happens from the main loop and after the engine has been handed the script.
  void add_start_script(const std::string& script);
  void load_page();
  // While held, the page's file requests wait (the page does not start); release_page()
  // serves them in order. For what must be in place at the page's start but is learned
  // only after loading began: a start script added before the release is in place.
  void hold_page();
  void release_page();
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
  // The same from the main loop's next turn (for callers that must answer first).
  void request_close_later();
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
  void serve(WebKitURISchemeRequest* request);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  void send_resized(int width, int height);  // logical size; the page gets physical pixels

  const AssetProvider& assets_;
  Hooks hooks_;
  // Declared first among the window's objects so that it is gone last.
  DialogFolders dialog_folders_;
  // Our own references: the objects stay valid (if destroyed) until we go.
  GObjectPtr<GtkWindow> window_;
  GObjectPtr<WebKitWebView> view_;
  bool destroyed_ = false;
  bool page_held_ = false;
  std::vector<GObjectPtr<WebKitURISchemeRequest>> waiting_;  // while held, in order
  MainLoopSource close_later_;
  std::unique_ptr<DesktopFileDrop> drop_;
  std::unique_ptr<CaretBlink> caret_;

  struct Press {
    bool valid = false;
    guint button = 0;
    double x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press_;
  int last_width_ = -1, last_height_ = -1;
};

}  // namespace pelko::app
