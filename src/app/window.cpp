// The main window and its web view: see window.h.
#include "app/window.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/caret_blink.h"
#include "app/file_drop.h"
#include "contract/events.h"
#include "platform/process.h"
#include "util/json.h"
#include "util/log.h"
#include "app/x11_focus.h"

namespace pelko::app {
namespace {

constexpr int kWidth = 1320, kHeight = 840, kMinWidth = 900, kMinHeight = 560;

bool is_own_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u == kOrigin || (u.starts_with(kOrigin) && u.size() > kOrigin.size() &&
                          (u[kOrigin.size()] == '/' || u[kOrigin.size()] == '?' ||
                           u[kOrigin.size()] == '#'));
}

// Context-menu entries that would navigate, open windows or download: the view stays on
// the embedded page and saves nothing by itself.
bool leaves_the_page(WebKitContextMenuAction a) {
  switch (a) {
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return true;
    default:
      return false;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  // Collected first: removing an item changes the menu's own list.
  std::vector<WebKitContextMenuItem*> leaving;
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(i->data);
    if (leaves_the_page(webkit_context_menu_item_get_stock_action(item))) leaving.push_back(item);
  }
  for (auto* item : leaving) webkit_context_menu_remove(menu, item);
  // Drop separators left at the ends, and show nothing when nothing is left.
  while (GList* first = webkit_context_menu_get_items(menu)) {
    auto* item = static_cast<WebKitContextMenuItem*>(first->data);
    if (!webkit_context_menu_item_is_separator(item)) break;
    webkit_context_menu_remove(menu, item);
  }
  while (GList* last = g_list_last(webkit_context_menu_get_items(menu))) {
    auto* item = static_cast<WebKitContextMenuItem*>(last->data);
    if (!webkit_context_menu_item_is_separator(item)) break;
    webkit_context_menu_remove(menu, item);
  }
  return webkit_context_menu_get_n_items(menu) == 0;
}

// The work area (logical pixels) of the monitor under the pointer, where a centred window
// opens; the whole monitor when the desktop names no work area.
GdkRectangle opening_work_area() {
  GdkRectangle area{0, 0, kWidth, kHeight};
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return area;
  GdkMonitor* monitor = nullptr;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return area;
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) gdk_monitor_get_geometry(monitor, &area);
  if (area.width <= 0 || area.height <= 0) area = GdkRectangle{0, 0, kWidth, kHeight};
  return area;
}

// True when the machine has a GPU the web engine can draw with: a DRM render node. Without
// one (a virtual display, a remote desktop, a VM without 3D) the engine's GL is Mesa's
// software rasteriser, and compositing the page through it costs several times the
// processor time and memory of drawing it on the processor directly: the idle window's
// web process spent 10-35 % of a core repainting through it where direct drawing spends
// under 3 %, and held 40-90 MiB more.
bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

void prepare_web_engine() {
  // The page's script engine lets its heap grow to about four times what the last full
  // collection left, and postpones collections that come often, on machines with 16 GiB of
  // memory or more; below that it grows the heap to twice the live size. Under a flood the
  // page turns every byte of output into some twenty bytes of short-lived strings and
  // arrays, so that mode alone decided the web process's peak: +245..320 MiB over idle for
  // 24 to 100 MiB of log lines on a 24 GiB machine, against +105..135 MiB with the growth
  // of smaller machines, at the same speed. The window takes the smaller machines' growth
  // everywhere. The engine reads its options from JSC_ variables when it starts.
  // Only the web engine's processes are to grow their heap this way: the programs the window
  // starts (the link opener, the installer) get their environment without a value set here.
  constexpr const char* kHeapGrowth = "JSC_aggressiveHeapThresholdInMB";
  if (g_getenv(kHeapGrowth) == nullptr) {
    g_setenv(kHeapGrowth, "1048576", TRUE);
    withhold_from_children(kHeapGrowth);
  }
}

MainWindow::MainWindow(const AssetProvider& assets, const std::filesystem::path& storage_dir,
                       Hooks hooks)
    : assets_(assets), hooks_(std::move(hooks)) {
  std::string data = (storage_dir / "data").string();
  std::string cache = (storage_dir / "cache").string();
  auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                       "base-cache-directory", cache.c_str(), nullptr));
  auto context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  // A memory cache, so the page's preloaded modules are used where it imports them instead
  // of being served and sent twice (a document viewer keeps no cache at all).
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  g_signal_connect(context.get(), "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);

  // The page's scheme: secure (so module scripts, storage and the clipboard behave as on
  // an https origin) and CORS-enabled (module scripts are fetched in CORS mode).
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  std::string scheme(kScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context.get(), scheme.c_str(), &MainWindow::on_scheme_request,
                                         this, nullptr);

  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // WebGL too: without a GPU it is Mesa's software rasteriser behind an interface meant
    // for a GPU. Its threads took most of the processor time of a terminal under a flood,
    // drawn at a third of the speed of the widget's standard renderer, and it cost the web
    // process about 100 MiB with the first context. Without WebGL the terminal's GPU renderer
    // cannot start and the standard one draws.
    webkit_settings_set_enable_webgl(settings.get(), FALSE);
  }
  if (std::getenv("PELKO_TEST_IPC_LOG")) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);
  }

  auto content = adopt(webkit_user_content_manager_new());
  // The view takes the context, settings and content manager; ours go at the end of this
  // block. The new view's floating reference is sunk into ours.
  view_ = adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings", settings.get(),
                   "user-content-manager", content.get(), nullptr))));

  // A toplevel belongs to GTK until it is destroyed; ours keeps it valid until we go.
  window_ = retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  GtkWindow* w = window_.get();
  gtk_window_set_title(w, "Marnet");
  gtk_window_set_decorated(w, FALSE);
  // The first size, and the smallest, fit the work area of the screen the window opens on
  // (a scaled screen may be smaller in logical pixels than the usual size).
  GdkRectangle area = opening_work_area();
  gtk_window_set_default_size(w, std::min(kWidth, area.width), std::min(kHeight, area.height));
  gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  GdkGeometry geometry{};
  geometry.min_width = std::min(kMinWidth, area.width);
  geometry.min_height = std::min(kMinHeight, area.height);
  gtk_window_set_geometry_hints(w, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view_.get()));

  WebKitWebView* v = view_.get();
  g_signal_connect(v, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
  g_signal_connect(v, "create", G_CALLBACK(&MainWindow::on_create), this);
  g_signal_connect(v, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(v, "permission-request", G_CALLBACK(&MainWindow::on_permission), this);
  g_signal_connect(v, "button-press-event", G_CALLBACK(&MainWindow::on_button_press), this);
  g_signal_connect(w, "delete-event", G_CALLBACK(&MainWindow::on_delete), this);
  g_signal_connect(w, "destroy", G_CALLBACK(&MainWindow::on_destroy), this);
  g_signal_connect(w, "configure-event", G_CALLBACK(&MainWindow::on_configure), this);
  g_signal_connect(w, "window-state-event", G_CALLBACK(&MainWindow::on_window_state), this);
  drop_ = std::make_unique<DesktopFileDrop>(v, [this](std::string_view event, std::string payload) {
    if (hooks_.window_event) hooks_.window_event(event, std::move(payload));
  });
  caret_ = std::make_unique<CaretBlink>(GTK_WIDGET(v));
  gtk_widget_show(GTK_WIDGET(v));
}

MainWindow::~MainWindow() {
  for (auto& request : waiting_) {
    GErrorPtr err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the window is closing"));
    webkit_uri_scheme_request_finish_error(request.get(), err.get());
  }
  waiting_.clear();
  drop_.reset();
  caret_.reset();
  close_later_.cancel();
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_.get()));
  // view_ and window_ give back our references now.
}

void MainWindow::add_start_script(const std::string& script) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_.get());
  WebKitUserScript* s = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                               nullptr);
  webkit_user_content_manager_add_script(content, s);
  webkit_user_script_unref(s);  // the content manager keeps its own
}

void MainWindow::load_page() {
  std::string uri = std::string(kOrigin) + "/";
  webkit_web_view_load_uri(view_.get(), uri.c_str());
}

bool MainWindow::showing_own_page() const { return is_own_uri(webkit_web_view_get_uri(view_.get())); }

// --- serving the embedded page ---------------------------------------------------------

void MainWindow::hold_page() { page_held_ = true; }

void MainWindow::release_page() {
  page_held_ = false;
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& request : waiting) serve(request.get());
}

void MainWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  if (self->page_held_) {
    self->waiting_.push_back(retain(request));
  } else {
    self->serve(request);
  }
}

void MainWindow::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_uri(uri)) {
    GErrorPtr err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    webkit_uri_scheme_request_finish_error(request, err.get());
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto r = assets_.serve(path ? path : "/");
  PELKO_LOG(LogLevel::Debug, "app", std::string("serve ") + (path ? path : "/") + " -> " + r.key);

  auto* body = new std::string(std::move(r.body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  if (!r.csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", r.csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// --- the view stays on the embedded page ------------------------------------------------

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // default handling
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    if (is_own_uri(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      PELKO_LOG(LogLevel::Warn, "app", std::string("navigation refused: ") + (uri ? uri : ""));
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  // New windows (target=_blank, window.open): never.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean MainWindow::on_permission(WebKitWebView*, WebKitPermissionRequest* request,
                                   gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  // The page reads the clipboard for terminal paste; nothing else (location, camera,
  // notifications, ...) is ever granted.
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) && self->showing_own_page()) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// --- window operations ------------------------------------------------------------------

void MainWindow::show() {
  if (destroyed_) return;
  gtk_widget_show(GTK_WIDGET(window_.get()));
  gtk_window_deiconify(window_.get());
  present_with_focus(window_.get());
}

void MainWindow::toggle() {
  PELKO_LOG(LogLevel::Debug, "app", std::string("toggle: visible=") + (is_visible() ? "1" : "0") +
                                        " focused=" + (is_focused() ? "1" : "0"));
  if (is_visible() && is_focused()) {
    hide();
  } else {
    show();
  }
}

void MainWindow::hide() {
  if (!destroyed_) gtk_widget_hide(GTK_WIDGET(window_.get()));
}
void MainWindow::minimize() { gtk_window_iconify(window_.get()); }
void MainWindow::maximize() { gtk_window_maximize(window_.get()); }
void MainWindow::unmaximize() { gtk_window_unmaximize(window_.get()); }

void MainWindow::toggle_maximize() {
  if (is_maximized()) {
    unmaximize();
  } else {
    maximize();
  }
}

void MainWindow::request_close() {
  if (!destroyed_) gtk_window_close(window_.get());
}

void MainWindow::request_close_later() {
  close_later_.set(g_idle_add(
      [](gpointer p) -> gboolean {
        auto* self = static_cast<MainWindow*>(p);
        self->close_later_.ran();
        self->request_close();
        return G_SOURCE_REMOVE;
      },
      this));
}

bool MainWindow::is_maximized() const { return gtk_window_is_maximized(window_.get()); }

bool MainWindow::is_minimized() const {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  return w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED);
}

bool MainWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_.get())); }
bool MainWindow::is_focused() const { return window_has_x_focus(window_.get()); }
int MainWindow::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_.get())); }

bool MainWindow::start_dragging() {
  if (!last_press_.valid || last_press_.button != 1) return false;
  gtk_window_begin_move_drag(window_.get(), static_cast<gint>(last_press_.button),
                             static_cast<gint>(last_press_.x_root),
                             static_cast<gint>(last_press_.y_root), last_press_.time);
  return true;
}

bool MainWindow::start_resize_dragging(std::string_view direction) {
  struct Edge {
    std::string_view name;
    GdkWindowEdge edge;
  };
  static const Edge kEdges[] = {
      {"North", GDK_WINDOW_EDGE_NORTH},         {"South", GDK_WINDOW_EDGE_SOUTH},
      {"West", GDK_WINDOW_EDGE_WEST},           {"East", GDK_WINDOW_EDGE_EAST},
      {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST}, {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
      {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}, {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
  };
  if (!last_press_.valid || last_press_.button != 1) return false;
  for (const auto& e : kEdges) {
    if (e.name == direction) {
      gtk_window_begin_resize_drag(window_.get(), e.edge, static_cast<gint>(last_press_.button),
                                   static_cast<gint>(last_press_.x_root),
                                   static_cast<gint>(last_press_.y_root), last_press_.time);
      return true;
    }
  }
  return false;
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  if (self->hooks_.keep_on_close && self->hooks_.keep_on_close()) {
    self->hide();
    return TRUE;
  }
  if (self->showing_own_page() && self->hooks_.page_asks_before_close &&
      self->hooks_.page_asks_before_close()) {
    return TRUE;
  }
  return FALSE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  self->destroyed_ = true;
  if (self->hooks_.destroyed) self->hooks_.destroyed();
}

gboolean MainWindow::on_button_press(GtkWidget*, GdkEventButton* ev, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  if (ev->type == GDK_BUTTON_PRESS) {
    self->last_press_ = Press{true, ev->button, ev->x_root, ev->y_root, ev->time};
  }
  return FALSE;  // the page gets the press as usual
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEventConfigure* ev, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  if (ev->width != self->last_width_ || ev->height != self->last_height_) {
    self->last_width_ = ev->width;
    self->last_height_ = ev->height;
    self->send_resized(ev->width, ev->height);
  }
  return FALSE;
}

// The new size of a maximise or restore reaches us before the window manager's word that
// the window is now maximised (or no longer): a page that asked at the resize learned the
// old state, so the state change is announced as a resize of its own.
gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  constexpr auto kShape = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                          GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_ICONIFIED;
  if (ev->changed_mask & kShape) {
    int width = 0, height = 0;
    gtk_window_get_size(self->window_.get(), &width, &height);
    self->send_resized(width, height);
  }
  return FALSE;
}

void MainWindow::send_resized(int width, int height) {
  if (!hooks_.window_event) return;
  int s = scale_factor();
  hooks_.window_event(contract::kWindowResize, json::dump_compact(json::Value{{"height", height * s}, {"width", width * s}}));
}

}  // namespace pelko::app
