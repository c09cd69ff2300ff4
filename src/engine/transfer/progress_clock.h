// ProgressClock: the "sftp_progress" events of one transfer, at most one per
// kReportInterval plus the final one. Used by the copy's own thread (not thread-safe);
// the events go to the sink from that thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/event_sink.h"

namespace pelko::xfer {

class ProgressClock {
 public:
  // Where the interval is measured; tests pass a clock they move by hand.
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  // `dir` is "up" or "down"; `total` is the size announced in every in-progress event.
  ProgressClock(EventSink& events, std::string task, std::string name, std::string_view dir, uint64_t total,
                Now now = std::chrono::steady_clock::now);
  // Sends {done,total} when the interval has passed since the last report (or the start).
  void tick(uint64_t done);
  // The last event: total is raised to done when it fell short.
  void finish(uint64_t done);

 private:
  void send(uint64_t done, uint64_t total);
  EventSink& events_;
  std::string task_, name_, dir_;
  uint64_t total_;
  Now now_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace pelko::xfer
