/*
 * Turns store write failures and load problems into one-time messages for the listener. Each is
 * handed to the listener when one is set, or queued in untold_ for the next listener. Every method
 * holds mu_ only while reading or changing state, and calls note() and the listener after
 * releasing it.
 */
#include "store/write_report.h"

#include <cstdio>

#include "util/log.h"
#include "util/text.h"

namespace pelko {

std::string write_failed_text(const std::filesystem::path& path, const std::string& reason) {
  return fill("保存失败：{}：{}，本次更改在重启后会丢失", path.string(), reason);
}

void WriteReport::set_listener(Listener fn) {
  std::vector<std::string> due;
  {
    MutexLock l(mu_);
    listener_ = fn;
    // An empty listener leaves the queue in place for a later one.
    if (fn) due.swap(untold_);
  }
  for (const auto& text : due) fn(text);
}

void WriteReport::tell_load_problem(const std::string& text) {
  Listener notify;
  {
    MutexLock l(mu_);
    notify = listener_;
    if (!notify) untold_.push_back(text);
  }
  note("store", text);
  if (notify) notify(text);
}

void WriteReport::record(const std::filesystem::path& path, const Status& outcome) {
  Listener notify;
  std::string text;
  {
    MutexLock l(mu_);
    if (outcome.ok()) {
      // Only a success for the same path clears the kept failure. Its text is also removed from
      // untold_, so a listener set later is never told of a failure that was mended.
      if (failed_path_ && *failed_path_ == path) {
        std::erase(untold_, failed_text_);  // mended before anyone listened
        failed_path_.reset();
        failed_text_.clear();
      }
      return;
    }
    // Any further failure, even for another path, is neither kept nor told.
    if (failed_path_) return;
    failed_path_ = path;
    failed_text_ = text = write_failed_text(path, outcome.error());
    notify = listener_;
    if (!notify) untold_.push_back(text);
  }
  note("store", text);
  if (notify) notify(text);
}

std::optional<std::string> WriteReport::failure() {
  MutexLock l(mu_);
  if (!failed_path_) return std::nullopt;
  return failed_text_;
}

}  // namespace pelko
