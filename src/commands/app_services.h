// AppServices: what the command layer needs from the program that hosts it.
//
// The window (src/app) and pelko-cmdhost each implement this. The dispatcher calls
// apply_hotkey from the host's main thread (inside hotkey_set) and quit from app_quit.
#pragma once

#include <string>

#include "util/result.h"

namespace pelko {

class AppServices {
 public:
  virtual ~AppServices() = default;
  // Registers accel as the global show/hide shortcut in place of the previous one.
  // Failure texts: "快捷键格式无效：{}（{}）" or "{} 注册失败（可能已被其他程序占用）：{}".
  // REQUIRES: called on the main thread; accel trimmed and non-empty.
  virtual Status apply_hotkey(const std::string& accel) = 0;
  // Ends the program with exit code 0. The host may end it at once or, as the window does,
  // return and run its orderly end (sessions closed, queued keystrokes written) once the
  // current call has been answered.
  virtual void quit() = 0;
};

}  // namespace pelko
