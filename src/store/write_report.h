// WriteReport: how the store says that a file could not be written. The change itself
// stays in memory (the program goes on), but it would be gone after a restart, so the
// user must hear of it once: the first failure is kept, written as one line on standard
// error and handed to the listener (the command layer sends it to the page as the event
// "store:write-failed"). While a failure is kept, further failures are quiet; a later
// successful write of the file that failed clears it, so a new failure is told again.
//
// What loading found at start (a damaged file set aside, see store.h) is told the same
// way, once. Whatever is told before a listener is set is kept and handed to the first
// listener set, so a failure found at start reaches the page as well.
//
// Thread-safe; record() is called by the store's writers with a record's lock held, and
// calls the listener on the calling thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"
#include "util/thread_annotations.h"

namespace pelko {

// "保存失败：{path}：{reason}，本次更改在重启后会丢失"
std::string write_failed_text(const std::filesystem::path& path, const std::string& reason);

class WriteReport {
 public:
  using Listener = std::function<void(const std::string& text)>;

  // Replaces the listener (empty: none). The listener must stay valid until replaced.
  void set_listener(Listener fn);
  // After every write of a store file, with its outcome.
  void record(const std::filesystem::path& path, const Status& outcome);
  // The failure text kept now, if any.
  std::optional<std::string> failure();
  // A problem the store found while loading its files: on standard error at once, and to
  // the listener once.
  void tell_load_problem(const std::string& text);

 private:
  Mutex mu_;
  Listener listener_ GUARDED_BY(mu_);
  std::optional<std::filesystem::path> failed_path_ GUARDED_BY(mu_);
  std::string failed_text_ GUARDED_BY(mu_);
  // Told while no listener was set, for the next listener.
  std::vector<std::string> untold_ GUARDED_BY(mu_);
};

}  // namespace pelko
