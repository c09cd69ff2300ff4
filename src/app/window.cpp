// The main window and its web view: see window.h.
#include "app/window.h"

#include <libsoup/soup.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/log.h"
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
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* i = items; i; i = i->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(i->data);
    if (leaves_the_page(webkit_context_menu_item_get_stock_action(item))) {
      webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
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

}  // namespace

MainWindow::MainWindow(const AssetProvider& assets, const std::filesystem::path& storage_dir,
                       Hooks hooks)
    : assets_(assets), hooks_(std::move(hooks)) {
  std::string data = (storage_dir / "data").string();
  std::string cache = (storage_dir / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);

  // The page's scheme: secure (so module scripts, storage and the clipboard behave as on
  // an https origin) and CORS-enabled (module scripts are fetched in CORS mode).
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  std::string scheme(kScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &MainWindow::on_scheme_request,
                                         this, nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (std::getenv("PELKO_TEST_IPC_LOG")) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "settings", settings, "user-content-manager", content,
                                       nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_object_unref(context);  // the view keeps it

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, "Marnet");
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_default_size(window_, kWidth, kHeight);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  GdkGeometry geometry{};
  geometry.min_width = kMinWidth;
  geometry.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&MainWindow::on_create), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&MainWindow::on_permission), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&MainWindow::on_button_press), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&MainWindow::on_load_changed), this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(&MainWindow::on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(&MainWindow::on_drag_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(&MainWindow::on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(&MainWindow::on_drag_data), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&MainWindow::on_configure), this);
  gtk_widget_show(GTK_WIDGET(view_));
}

void MainWindow::add_start_script(const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), script);
  webkit_user_script_unref(script);
}

void MainWindow::load_page() {
  std::string uri = std::string(kOrigin) + "/";
  webkit_web_view_load_uri(view_, uri.c_str());
}

bool MainWindow::showing_own_page() const { return is_own_uri(webkit_web_view_get_uri(view_)); }

// --- serving the embedded page ---------------------------------------------------------

void MainWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_uri(uri)) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto r = self->assets_.serve(path ? path : "/");
  PELKO_LOG(LogLevel::Debug, "app", std::string("serve ") + (path ? path : "/") + " -> " + r.key);

  auto* body = new std::string(std::move(r.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  if (!r.csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", r.csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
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

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  if (event == WEBKIT_LOAD_FINISHED && self->hooks_.page_loaded) self->hooks_.page_loaded();
}

// --- window operations ------------------------------------------------------------------

void MainWindow::show() {
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  present_with_focus(window_);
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

void MainWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }
void MainWindow::minimize() { gtk_window_iconify(window_); }
void MainWindow::maximize() { gtk_window_maximize(window_); }
void MainWindow::unmaximize() { gtk_window_unmaximize(window_); }

void MainWindow::toggle_maximize() {
  if (is_maximized()) {
    unmaximize();
  } else {
    maximize();
  }
}

void MainWindow::request_close() { gtk_window_close(window_); }

bool MainWindow::is_maximized() const { return gtk_window_is_maximized(window_); }

bool MainWindow::is_minimized() const {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
  return w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED);
}

bool MainWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool MainWindow::is_focused() const { return window_has_x_focus(window_); }
int MainWindow::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

bool MainWindow::start_dragging() {
  if (!last_press_.valid || last_press_.button != 1) return false;
  gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_.button),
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
      gtk_window_begin_resize_drag(window_, e.edge, static_cast<gint>(last_press_.button),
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
  return FALSE;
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
    if (self->hooks_.window_event) {
      int s = self->scale_factor();
      nlohmann::json size = {{"width", ev->width * s}, {"height", ev->height * s}};
      self->hooks_.window_event("pelko://resize", size.dump());
    }
  }
  return FALSE;
}

// --- files dragged in from the desktop -------------------------------------------------

bool MainWindow::external_file_drag(GdkDragContext* ctx) const {
  if (gtk_drag_get_source_widget(ctx) != nullptr) return false;  // a drag inside the page
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

std::string MainWindow::position_json(int x, int y) const {
  int s = scale_factor();
  return nlohmann::json{{"x", x * s}, {"y", y * s}}.dump();
}

gboolean MainWindow::on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y,
                                    guint time, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  if (!self->external_file_drag(ctx)) return FALSE;  // WebKit's own handling
  self->drag_x_ = x;
  self->drag_y_ = y;
  self->leave_pending_ = false;
  if (!self->drag_active_) {
    // The paths are known only once the data arrives; "enter" is sent from there.
    self->drag_active_ = true;
    self->drag_dropping_ = false;
    gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  } else if (self->hooks_.window_event) {
    self->hooks_.window_event("pelko://drag-over",
                              "{\"position\":" + self->position_json(x, y) + "}");
  }
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

void MainWindow::on_drag_leave(GtkWidget* widget, GdkDragContext* ctx, guint, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  if (!self->drag_active_) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends "leave" just before "drop" as well: decide once the drop had its chance.
  self->leave_pending_ = true;
  g_idle_add(&MainWindow::emit_leave_later, self);
}

gboolean MainWindow::emit_leave_later(gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  if (self->leave_pending_ && !self->drag_dropping_) {
    self->leave_pending_ = false;
    self->drag_active_ = false;
    if (self->hooks_.window_event) self->hooks_.window_event("pelko://drag-leave", "null");
  }
  return G_SOURCE_REMOVE;
}

gboolean MainWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y,
                                  guint time, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  if (!self->drag_active_ && !self->external_file_drag(ctx)) return FALSE;
  self->drag_active_ = true;
  self->drag_dropping_ = true;
  self->leave_pending_ = false;
  self->drag_x_ = x;
  self->drag_y_ = y;
  gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void MainWindow::on_drag_data(GtkWidget* widget, GdkDragContext* ctx, gint, gint,
                              GtkSelectionData* data, guint, guint time, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  if (!self->drag_active_) return;  // not ours: WebKit asked for it
  g_signal_stop_emission_by_name(widget, "drag-data-received");

  nlohmann::json paths = nlohmann::json::array();
  PELKO_LOG(LogLevel::Debug, "app",
            "drag data: " + std::to_string(gtk_selection_data_get_length(data)) + " bytes");
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) {
      if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
        // Paths are shown and passed on as text; a name that is not UTF-8 is converted
        // the way GLib shows file names.
        gchar* display = g_filename_display_name(file);
        paths.push_back(display);
        g_free(display);
        g_free(file);
      }
    }
    g_strfreev(uris);
  }
  std::string position = self->position_json(self->drag_x_, self->drag_y_);
  if (self->drag_dropping_) {
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    self->drag_active_ = false;
    self->drag_dropping_ = false;
    if (self->hooks_.window_event) {
      self->hooks_.window_event("pelko://drag-drop", "{\"paths\":" + paths.dump() +
                                                         ",\"position\":" + position + "}");
    }
  } else if (self->hooks_.window_event) {
    self->hooks_.window_event("pelko://drag-enter", "{\"paths\":" + paths.dump() +
                                                        ",\"position\":" + position + "}");
  }
}

}  // namespace pelko::app
