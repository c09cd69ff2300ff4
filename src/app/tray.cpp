// Tray icon and menu: see tray.h.
#include "app/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fstream>
#include <system_error>

#include "app/gobject_ptr.h"
#include "util/log.h"
#include "util/text.h"

namespace pelko::app {

struct Tray::Impl {
  Actions actions;
  GObjectPtr<AppIndicator> indicator;
  GtkWidget* menu = nullptr;  // owned by GTK until destroyed; its items call into `actions`
  GObjectPtr<GDBusConnection> bus;
  bool connected = false;
  GObjectPtr<GCancellable> asking = adopt(g_cancellable_new());  // calls still to be answered

  ~Impl() {
    g_cancellable_cancel(asking.get());  // their answers then reach nobody
    if (indicator) g_signal_handlers_disconnect_by_data(indicator.get(), this);
    // The menu goes before the actions its items point to.
    if (menu) gtk_widget_destroy(menu);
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
  impl->bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  GErrorPtr failure(error);
  if (!impl->bus) return Err(failure ? failure->message : "no session bus");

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
  impl->indicator = adopt(app_indicator_new_with_path("vornet-tray", icon_name.c_str(),
                                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                      theme_path.c_str()));
  AppIndicator* indicator = impl->indicator.get();
  if (!indicator) return Err("cannot create the indicator");
  app_indicator_set_title(indicator, "Marnet Pelko · SSH 终端");
  if (!icon_name.empty()) {
    app_indicator_set_icon_full(indicator, icon_name.c_str(), "Marnet Pelko · SSH 终端");
  }
  app_indicator_set_menu(indicator, GTK_MENU(impl->menu));
  // A middle click on the icon toggles the window; hosts open the menu on other clicks.
  app_indicator_set_secondary_activate_target(indicator, toggle);
  g_signal_connect(indicator, "connection-changed", G_CALLBACK(on_connection_changed), impl.get());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

namespace {

constexpr int kWatcherTimeoutMs = 2000;

GVariant* host_registered_query() {
  return g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered");
}

// The watcher's answer to host_registered_query(); false for none (no watcher).
bool host_registered_answer(GVariant* reply) {
  if (!reply) return false;
  GVariant* raw_inner = nullptr;
  g_variant_get(reply, "(v)", &raw_inner);
  GVariantPtr inner(raw_inner);
  return inner && g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) &&
         g_variant_get_boolean(inner.get());
}

// IsStatusNotifierHostRegistered of the watcher; false when there is no watcher.
bool host_registered(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariantPtr v(g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      "org.freedesktop.DBus.Properties", "Get", host_registered_query(), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kWatcherTimeoutMs, nullptr, &error));
  GErrorPtr failure(error);
  return host_registered_answer(v.get());
}

}  // namespace

bool Tray::present() const { return impl_->connected && host_registered(impl_->bus.get()); }

void Tray::ask_host_registered(std::function<void(bool)> done) {
  // Owned by the call until its answer; the answer of a cancelled call (the tray is gone)
  // reports the cancel, whatever the watcher said.
  auto* pending = new std::function<void(bool)>(std::move(done));
  g_dbus_connection_call(
      impl_->bus.get(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      "org.freedesktop.DBus.Properties", "Get", host_registered_query(), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kWatcherTimeoutMs, impl_->asking.get(),
      +[](GObject* bus, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> callback(static_cast<std::function<void(bool)>*>(data));
        GError* error = nullptr;
        GVariantPtr v(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
        GErrorPtr failure(error);
        if (failure && g_error_matches(failure.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        (*callback)(host_registered_answer(v.get()));
      },
      pending);
}

bool status_notifier_host_registered() {
  auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  return bus && host_registered(bus.get());
}

}  // namespace pelko::app
