// Start-up, the parts of the window program and their orderly end: see app.h.
#include "app/app.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/assets.h"
#include "app/bridge.h"
#include "app/embedded.h"
#include "app/font_families.h"
#include "app/gobject_ptr.h"
#include "app/hotkey.h"
#include "contract/events.h"
#include "util/json.h"
#include "util/log.h"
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

// Asks the page to confirm a close that would end open sessions.
constexpr std::string_view kCloseRequested = contract::kWindowCloseRequested;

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

// Set in the page before its own scripts when the window runs under test, so the page
// installs its test hooks (window.__api, ...); see ui/src/testHooks.ts.
constexpr const char* kTestMarkScript = "window.__pelkoUnderTest = true;";

// The refusal: a line on standard error, and a message box when there is a display.
void refuse_second_copy() {
  note(kAlreadyRunningLine);
  std::fflush(stderr);
  bool shown = gtk_init_check(nullptr, nullptr);
  bool logged = std::getenv("PELKO_TEST_IPC_LOG") != nullptr;  // the window tests read it
  if (!shown && !logged) return;
  std::string text = already_running_text(status_notifier_host_registered(), stored_hotkey());
  if (logged) {
    note("single-instance", "box text: " + json::dump_compact(json::Value(text)));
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
  std::vector<GObjectPtr<GdkPixbuf>> pixbufs;  // every size, for the window's default icons
  std::string tray_png;                        // the 64-pixel image (or the first one)
};

Icons load_icons(const EmbeddedTable& table) {
  Icons icons;
  for (size_t i = 0; i < table.icon_count; ++i) {
    auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) break;
    bool ok = gdk_pixbuf_loader_write(loader.get(), table.icons[i].png, table.icons[i].size, nullptr) &&
              gdk_pixbuf_loader_close(loader.get(), nullptr);
    GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (pb) {
      std::string png(reinterpret_cast<const char*>(table.icons[i].png), table.icons[i].size);
      if (gdk_pixbuf_get_width(pb) == 64 || icons.tray_png.empty()) icons.tray_png = png;
      icons.pixbufs.push_back(retain(pb));
    } else {
      PELKO_LOG(LogLevel::Warn, "app", "an embedded icon could not be decoded");
    }
  }
  return icons;
}

void set_default_icons(const Icons& icons) {
  if (icons.pixbufs.empty()) {
    PELKO_LOG(LogLevel::Warn, "app", "no window icon");
    return;
  }
  GList* list = nullptr;  // GTK copies the list and takes its own references
  for (const auto& pb : icons.pixbufs) list = g_list_append(list, pb.get());
  gtk_window_set_default_icon_list(list);
  g_list_free(list);
}

// Stops the main loop once; the App's end follows when run() leaves its scope. Callable
// from any thread (app_quit runs on a command worker): the stop itself happens on the main
// thread, as GTK asks.
void request_quit() {
  g_main_context_invoke(
      nullptr,
      [](gpointer) -> gboolean {
        if (gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// What the command layer may ask of the window program.
class Services final : public AppServices {
 public:
  explicit Services(MainWindow& window) : hotkey_([&window] { window.toggle(); }) {}
  Status apply_hotkey(const std::string& accel) override { return hotkey_.apply(accel); }
  void quit() override { request_quit(); }

 private:
  GlobalHotkey hotkey_;
};

// Ends the process if the orderly end has not finished in time (a command that cannot
// be stopped, a server that does not answer the close).
void start_shutdown_deadline() {
  std::thread([] {
    std::this_thread::sleep_for(kShutdownLimit);
    note("app", "shutdown did not finish within " + std::to_string(kShutdownLimit.count()) + " s; ending now");
    std::fflush(nullptr);
    ::_exit(0);
  }).detach();
}

// The program's parts, made in the order of the members and ended in reverse. Each part
// refers only to parts made before it.
class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

 private:
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  bool start_page();
  void tell_page_about_tray(bool shown);
  void run_test_script();

  EmbeddedTable table_ = embedded_table();
  AssetProvider assets_{table_};
  std::filesystem::path data_ = data_dir();
  std::filesystem::path webview_dir_ = data_ / "webview";
  const char* test_script_ = std::getenv("PELKO_TEST_SCRIPT");
  bool test_script_ran_ = false;

  // The window, its view and the page's bridge come first, and the page starts loading as
  // soon as they exist: the web engine starts its processes while the parts below are made.
  // The page is served and answered from the main loop only, so it finds every part made.
  MainWindow window_;
  PageBridge bridge_{window_};
  bool page_started_ = start_page();
  Icons icons_ = load_icons(table_);
  session::SessionManager manager_{bridge_};
  std::unique_ptr<Store> store_ = open_store();
  Services services_{window_};
  std::unique_ptr<Tray> tray_;
  Dispatcher dispatcher_{DispatchContext{*store_, manager_, bridge_, services_}};
};

App::App()
    : window_(assets_, webview_dir_,
              MainWindow::Hooks{
                  // Closing hides the window only while a tray icon can bring it back.
                  [this] { return tray_ && tray_->present(); },
                  [this](std::string_view name, std::string payload) { bridge_.emit(name, std::move(payload)); },
                  // A close that was not kept ends the program.
                  [] { request_quit(); },
                  // ... unless sessions are open: the page asks the user first, when it listens.
                  [this] {
                    if (manager_.list().empty() || !bridge_.listened(kCloseRequested)) return false;
                    bridge_.emit(kCloseRequested, "null");
                    return true;
                  },
              }) {
  set_default_icons(icons_);
  // Asked while the web engine starts its processes, in place before the page's first file.
  std::string fonts = font_families_script(installed_font_families());
  if (!fonts.empty()) window_.add_start_script(fonts);
  gtk_widget_show(GTK_WIDGET(window_.gtk_window()));
  gtk_window_present(window_.gtk_window());

  std::string hotkey_text = get_settings(*store_).hotkey;
  PELKO_LOG(LogLevel::Info, "app", "data folder " + data_.string());
  if (table_.placeholder) PELKO_LOG(LogLevel::Warn, "app", "serving the placeholder page");

  Tray::Actions actions;
  actions.toggle = [this] { window_.toggle(); };
  actions.new_connection = [this] {
    window_.show();
    bridge_.emit(contract::kTrayNewConnection, "null");
  };
  actions.quit = [] { request_quit(); };
  auto built = Tray::build(std::move(actions), icons_.tray_png, webview_dir_ / "icons");
  if (built.ok()) {
    tray_ = std::move(built).value();
  } else {
    note("tray", "创建托盘失败: " + built.error());
  }
  // Without a panel that shows tray icons there is no tray for the user either: closing
  // the window ends the program, and the page must not point to an icon nobody sees. The
  // watcher is asked without waiting; the page's files wait for its answer, which normally
  // comes long before the web engine has started and asks for them.
  if (tray_) {
    window_.hold_page();
    tray_->ask_host_registered([this](bool shown) {
      tell_page_about_tray(shown);
      window_.release_page();
    });
  } else {
    tell_page_about_tray(false);
  }

  Status hk = services_.apply_hotkey(hotkey_text);
  if (!hk.ok()) {
    note("hotkey", hk.error());
    bridge_.emit(contract::kHotkeyError, json::dump_compact(json::Value(hk.error())));
  }

  bridge_.set_dispatcher(&dispatcher_);
  PELKO_LOG(LogLevel::Debug, "app", "start: parts made");
}

// Starts loading the page: the first thing once the view and the bridge exist. What the page
// learns at its start from the parts made later (whether a tray icon is shown) is added
// before the main loop runs or while the page is held, so it is in place before the page's
// first file is served.
bool App::start_page() {
  if (test_script_ && *test_script_) {
    window_.add_start_script(kTestMarkScript);
    g_signal_connect(window_.view(), "load-changed", G_CALLBACK(&App::on_load_changed), this);
  }
  window_.load_page();
  PELKO_LOG(LogLevel::Debug, "app", "start: window made, page loading");
  return true;
}

void App::tell_page_about_tray(bool shown) {
  if (tray_ && !shown) note(kNoTrayLine);
  window_.add_start_script(std::string("Object.defineProperty(window, '__pelkoTray', {value: ") +
                           (shown ? "true" : "false") + "});");
}

App::~App() {
  PELKO_LOG(LogLevel::Info, "app", "ending");
  start_shutdown_deadline();
  // Gone from the screen at once; the page takes no more calls.
  window_.hide();
  bridge_.set_dispatcher(nullptr);
  g_signal_handlers_disconnect_by_data(window_.view(), this);
  // Running transfers stop at their next chunk, so the dispatcher's end does not wait for
  // them. Then the members end in reverse: the dispatcher (its running commands finish),
  // the tray, the hotkey, the store, the session manager (every session closed, queued
  // keystrokes written, connections ended), the bridge and the window.
  manager_.transfers().cancel_all();
}

void App::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<App*>(self)->run_test_script();
}

// Test hook: with PELKO_TEST_SCRIPT naming a file, its script runs in the page once the
// page has loaded (the window tests observe the page through it).
void App::run_test_script() {
  if (test_script_ran_) return;
  test_script_ran_ = true;
  std::ifstream in(test_script_, std::ios::binary);
  std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  webkit_web_view_evaluate_javascript(window_.view(), script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int run() {
  if (std::getenv("VORNET_ALLOW_MULTI") == nullptr && count_other_instances() > 0) {
    refuse_second_copy();
    return 0;
  }

  // Logging first, so the whole start can be followed (PELKO_LOG=app=debug: "start: ..."
  // lines); a refused copy never gets this far.
  init_logging_from_env();
  prepare_web_engine();
  // The global hotkey and the window operations speak X11 (XWayland on Wayland).
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    note("error while running Pelko: cannot open the display");
    return 101;
  }
  PELKO_LOG(LogLevel::Debug, "app", "start: display open");

  App app;
  gtk_main();
  return 0;
}

}  // namespace pelko::app
