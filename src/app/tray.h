// The notification-area icon (StatusNotifierItem through Ayatana AppIndicator) and its
// menu: "显示 / 隐藏窗口", "新建连接", "退出Marnet".
//
// The icon counts as present only while a StatusNotifier host shows it (our item is
// registered with the watcher and the watcher has a host); closing the window hides it
// only then. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "util/result.h"

namespace pelko::app {

class Tray {
 public:
  struct Actions {
    std::function<void()> toggle;
    std::function<void()> new_connection;
    std::function<void()> quit;
  };
  // Builds the menu and the icon; `icon_png` is written to `icon_dir` for the host to read.
  static Result<std::unique_ptr<Tray>> build(Actions actions, const std::string& icon_png,
                                             const std::filesystem::path& icon_dir);
  ~Tray();

  // True while a StatusNotifier host has taken the icon.
  bool present() const;

  // Asks the watcher, without waiting, whether a StatusNotifier host is registered (as
  // status_notifier_host_registered() does) and calls `done` with the answer from the main
  // loop, at most 2 s later; a missing watcher answers false. Not called once the tray is
  // gone.
  void ask_host_registered(std::function<void(bool)> done);

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// True when a StatusNotifier host (a panel that shows tray icons) is registered on the
// session bus, so an icon would be seen. Asks the watcher synchronously (at most 2 s).
bool status_notifier_host_registered();

}  // namespace pelko::app
