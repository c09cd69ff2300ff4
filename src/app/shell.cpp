// Start-up and setup of the window program: see shell.h.
#include "app/shell.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/assets.h"
#include "app/bridge.h"
#include "app/embedded.h"
#include "app/hotkey.h"
#include "app/log.h"
#include "app/tray.h"
#include "app/window.h"
#include "commands/app_services.h"
#include "commands/dispatcher.h"
#include "engine/session/session_manager.h"
#include "platform/accelerator.h"
#include "platform/data_dir.h"
#include "platform/single_instance.h"
#include "store/records.h"
#include "store/store.h"
#include "util/unicode.h"

namespace pelko::app {
namespace {

constexpr const char* kAlreadyRunningLine = "[single-instance] 已有实例在运行，本次启动退出";
constexpr const char* kNoTrayLine =
    "[tray] 没有系统托盘（未找到 StatusNotifier 宿主）：关闭窗口会退出程序";

// The stored global hotkey when it is one the running copy can have registered, read
// without creating or migrating anything; "" when none.
std::string stored_hotkey() {
  Settings settings;
  std::ifstream in(data_base_dir() / "Pelko" / "settings.json", std::ios::binary);
  if (in) {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto read = settings_from_text(text); read.ok()) settings = *read;
  }
  if (!parse_accelerator(settings.hotkey).ok()) return "";
  return std::string(trim(settings.hotkey));
}

// Where the user finds the running copy's window: the tray icon only when a panel shows
// tray icons, the hotkey only when one is set.
std::string already_running_text(bool tray, const std::string& hotkey) {
  std::string text = "Marnet已经在运行。\n\n";
  if (tray && !hotkey.empty()) return text + "窗口可能收在系统托盘里：点托盘图标，或按 " + hotkey + " 唤出。";
  if (tray) return text + "窗口可能收在系统托盘里：点托盘图标唤出。";
  if (!hotkey.empty()) return text + "窗口可能被收起了：按 " + hotkey + " 唤出。";
  return text + "请切换到它的窗口。";
}

// The refusal: a line on standard error, and a message box when there is a display.
void refuse_second_copy() {
  std::fprintf(stderr, "%s\n", kAlreadyRunningLine);
  std::fflush(stderr);
  bool shown = gtk_init_check(nullptr, nullptr);
  bool logged = std::getenv("PELKO_TEST_IPC_LOG") != nullptr;  // the window tests read it
  if (!shown && !logged) return;
  std::string text = already_running_text(status_notifier_host_registered(), stored_hotkey());
  if (logged) {
    std::fprintf(stderr, "[single-instance] box text: %s\n", nlohmann::json(text).dump().c_str());
    std::fflush(stderr);
  }
  if (!shown) return;
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), "Marnet");
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

struct Icons {
  GList* pixbufs = nullptr;  // every size, for the window's default icon list
  std::string tray_png;      // the 64-pixel image (or the first one)
};

Icons load_icons(const EmbeddedTable& table) {
  Icons icons;
  for (size_t i = 0; i < table.icon_count; ++i) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) break;
    bool ok = gdk_pixbuf_loader_write(loader, table.icons[i].png, table.icons[i].size, nullptr) &&
              gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pb) {
      icons.pixbufs = g_list_append(icons.pixbufs, g_object_ref(pb));
      std::string png(reinterpret_cast<const char*>(table.icons[i].png), table.icons[i].size);
      if (gdk_pixbuf_get_width(pb) == 64 || icons.tray_png.empty()) icons.tray_png = png;
    } else {
      PELKO_LOG(LogLevel::Warn, "app", "an embedded icon could not be decoded");
    }
    g_object_unref(loader);
  }
  return icons;
}

// What the command layer may ask of the window program.
class Services final : public AppServices {
 public:
  explicit Services(MainWindow& window) : hotkey_([&window] { window.toggle(); }) {}
  Status apply_hotkey(const std::string& accel) override { return hotkey_.apply(accel); }
  void quit() override {
    std::fflush(nullptr);
    ::_exit(0);
  }

 private:
  GlobalHotkey hotkey_;
};

// Test hook: with PELKO_TEST_SCRIPT naming a file, its script runs in the page once the
// page has loaded (the window tests observe the page through it).
void run_test_script(MainWindow& window) {
  static bool done = false;
  const char* path = std::getenv("PELKO_TEST_SCRIPT");
  if (done || !path || !*path) return;
  done = true;
  std::ifstream in(path, std::ios::binary);
  std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  webkit_web_view_evaluate_javascript(window.view(), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace

int run() {
  if (std::getenv("VORNET_ALLOW_MULTI") == nullptr && count_other_instances() > 0) {
    refuse_second_copy();
    return 0;
  }

  // The global hotkey and the window operations speak X11 (XWayland on Wayland).
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while running Pelko: cannot open the display\n");
    return 101;
  }

  EmbeddedTable table = embedded_table();
  static AssetProvider assets(table);
  Icons icons = load_icons(table);
  if (icons.pixbufs) {
    gtk_window_set_default_icon_list(icons.pixbufs);
  } else {
    PELKO_LOG(LogLevel::Warn, "app", "no window icon");
  }

  std::filesystem::path data = data_dir();
  std::filesystem::path webview_dir = data / "webview";

  // The window and its view exist before setup runs; the page loads after it.
  static PageBridge* bridge = nullptr;
  static std::unique_ptr<Tray> tray;
  MainWindow::Hooks hooks;
  hooks.keep_on_close = [] { return tray && tray->present(); };
  hooks.window_event = [](std::string_view name, std::string payload) {
    if (bridge) bridge->emit(name, std::move(payload));
  };
  static MainWindow window(assets, webview_dir, std::move(hooks));
  static PageBridge page_bridge(window);
  bridge = &page_bridge;
  g_signal_connect(window.gtk_window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window.view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     if (e == WEBKIT_LOAD_FINISHED) run_test_script(window);
                   }),
                   nullptr);

  // Setup: the shared objects, logging, tray and the stored hotkey.
  static SessionManager manager(page_bridge);
  static std::unique_ptr<Store> store = open_store();
  std::string hotkey_text = get_settings(*store).hotkey;
  init_logging_from_env();
  PELKO_LOG(LogLevel::Info, "app", "data folder " + data.string());
  if (table.placeholder) PELKO_LOG(LogLevel::Warn, "app", "serving the placeholder page");

  static Services services(window);
  Tray::Actions actions;
  actions.toggle = [] { window.toggle(); };
  actions.new_connection = [] {
    window.show();
    page_bridge.emit("tray:new-connection", "null");
  };
  actions.quit = [] { services.quit(); };
  auto built = Tray::build(std::move(actions), icons.tray_png, webview_dir / "icons");
  if (built.ok()) {
    tray = std::move(built).value();
  } else {
    std::fprintf(stderr, "[tray] 创建托盘失败: %s\n", built.error().c_str());
  }
  // Without a panel that shows tray icons there is no tray for the user either: closing
  // the window ends the program, and the page must not point to an icon nobody sees.
  bool tray_shown = tray && status_notifier_host_registered();
  if (tray && !tray_shown) std::fprintf(stderr, "%s\n", kNoTrayLine);
  window.add_start_script(std::string("Object.defineProperty(window, '__pelkoTray', {value: ") +
                          (tray_shown ? "true" : "false") + "});");

  Status hk = services.apply_hotkey(hotkey_text);
  if (!hk.ok()) {
    std::fprintf(stderr, "[hotkey] %s\n", hk.error().c_str());
    page_bridge.emit("hotkey:error", nlohmann::json(hk.error()).dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace));
  }

  static Dispatcher dispatcher(DispatchContext{*store, manager, page_bridge, services});
  page_bridge.set_dispatcher(&dispatcher);

  window.load_page();
  gtk_widget_show(GTK_WIDGET(window.gtk_window()));
  gtk_window_present(window.gtk_window());
  gtk_main();
  return 0;
}

}  // namespace pelko::app
