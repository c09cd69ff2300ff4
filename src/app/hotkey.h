// The global hotkey: the X11 key grab on the root window and the HotkeyState logic.
//
// apply() parses the accelerator text, grabs the new combination (with every
// CapsLock/NumLock variant) and only then releases the previous one, so a failed change
// leaves the working hotkey in force. A press of the grabbed combination calls
// `on_press` once; holding it down or releasing it does nothing further.
// Main thread only (GDK's X11 connection).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/accelerator.h"
#include "util/result.h"

namespace pelko::app {

class GlobalHotkey {
 public:
  explicit GlobalHotkey(std::function<void()> on_press);
  ~GlobalHotkey();
  GlobalHotkey(const GlobalHotkey&) = delete;
  GlobalHotkey& operator=(const GlobalHotkey&) = delete;

  // Failures: "快捷键格式无效：{}（{}）" (text, parser reason) or
  // "{} 注册失败（可能已被其他程序占用）：{}" (text, the system's reason).
  Status apply(const std::string& text);

  struct Grab {
    unsigned keycode = 0;
    unsigned modifiers = 0;  // X modifier mask
    bool operator==(const Grab&) const = default;
  };

 private:
  Status grab(const Accelerator& acc, Grab* out);
  void ungrab(const Grab& g);
  static int filter(void* xevent, void* event, void* self);

  std::function<void()> on_press_;
  std::optional<Accelerator> current_;  // the HotkeyState
  std::optional<Grab> current_grab_;
  bool held_ = false;
  bool filter_installed_ = false;
};

}  // namespace pelko::app
