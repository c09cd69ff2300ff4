// Tray icon and menu: see tray.h.
#include "app/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fstream>
#include <system_error>

#include "app/log.h"
#include "util/text.h"

namespace pelko::app {

struct Tray::Impl {
  Actions actions;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GDBusConnection* bus = nullptr;
  bool connected = false;

  ~Impl() {
    if (indicator) g_object_unref(indicator);
    if (bus) g_object_unref(bus);
  }
};

namespace {

void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
  static_cast<Tray::Impl*>(data)->connected = connected;
  PELKO_LOG(LogLevel::Info, "tray", connected ? "registered with the StatusNotifier watcher"
                                              : "StatusNotifier watcher gone");
}

GtkWidget* add_item(GtkWidget* menu, const char* text, std::function<void()>* action) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer a) {
                     auto* fn = static_cast<std::function<void()>*>(a);
                     if (*fn) (*fn)();
                   }),
                   action);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

}  // namespace

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

Result<std::unique_ptr<Tray>> Tray::build(Actions actions, const std::string& icon_png,
                                          const std::filesystem::path& icon_dir) {
  auto impl = std::make_unique<Impl>();
  impl->actions = std::move(actions);

  GError* error = nullptr;
  impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!impl->bus) {
    std::string why = error ? error->message : "no session bus";
    g_clear_error(&error);
    return Err(why);
  }

  // Without a StatusNotifier watcher the library would fall back to an old-style
  // embedded icon, which the close rule does not count: keep to StatusNotifier only.
  auto* klass = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
  klass->fallback = nullptr;
  klass->unfallback = nullptr;

  std::string icon_name;
  std::error_code ec;
  std::filesystem::create_directories(icon_dir, ec);
  std::filesystem::permissions(icon_dir, std::filesystem::perms::owner_all, ec);
  if (!icon_png.empty()) {
    std::ofstream out(icon_dir / "pelko-tray.png", std::ios::binary | std::ios::trunc);
    out.write(icon_png.data(), static_cast<std::streamsize>(icon_png.size()));
    if (out) icon_name = "pelko-tray";
  }

  impl->menu = gtk_menu_new();
  GtkWidget* toggle = add_item(impl->menu, "显示 / 隐藏窗口", &impl->actions.toggle);
  add_item(impl->menu, "新建连接", &impl->actions.new_connection);
  gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), gtk_separator_menu_item_new());
  add_item(impl->menu, "退出Marnet", &impl->actions.quit);
  gtk_widget_show_all(impl->menu);

  std::string theme_path = icon_dir.string();
  impl->indicator = app_indicator_new_with_path("vornet-tray", icon_name.c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                theme_path.c_str());
  if (!impl->indicator) return Err("cannot create the indicator");
  app_indicator_set_title(impl->indicator, "Marnet Pelko · SSH 终端");
  if (!icon_name.empty()) {
    app_indicator_set_icon_full(impl->indicator, icon_name.c_str(), "Marnet Pelko · SSH 终端");
  }
  app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
  // A middle click on the icon toggles the window; hosts open the menu on other clicks.
  app_indicator_set_secondary_activate_target(impl->indicator, toggle);
  g_signal_connect(impl->indicator, "connection-changed", G_CALLBACK(on_connection_changed),
                   impl.get());
  app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

namespace {

// IsStatusNotifierHostRegistered of the watcher; false when there is no watcher.
bool host_registered(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* v = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!v) {
    g_clear_error(&error);
    return false;
  }
  GVariant* inner = nullptr;
  g_variant_get(v, "(v)", &inner);
  bool host = inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) &&
              g_variant_get_boolean(inner);
  if (inner) g_variant_unref(inner);
  g_variant_unref(v);
  return host;
}

}  // namespace

bool Tray::present() const { return impl_->connected && host_registered(impl_->bus); }

bool status_notifier_host_registered() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  bool host = host_registered(bus);
  g_object_unref(bus);
  return host;
}

}  // namespace pelko::app
