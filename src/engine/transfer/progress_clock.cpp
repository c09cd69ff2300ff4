/*
 * Emits the progress events of one transfer. tick throttles them against the time of the last
 * report, which starts at construction, while finish always sends. Both build the same JSON object
 * of task, name, dir, done and total in send and hand it to the sink.
 */
#include "engine/transfer/progress_clock.h"

#include <algorithm>

#include "contract/events.h"
#include "engine/transfer/copy_limits.h"
#include "util/json.h"

namespace pelko::xfer {

ProgressClock::ProgressClock(EventSink& events, std::string task, std::string name, std::string_view dir,
                             uint64_t total, Now now)
    : events_(events),
      task_(std::move(task)),
      name_(std::move(name)),
      dir_(dir),
      total_(total),
      now_(std::move(now)),
      last_(now_()) {}

void ProgressClock::tick(uint64_t done) {
  auto now = now_();
  if (now - last_ < kReportInterval) return;  // steady_clock never goes backwards
  last_ = now;
  send(done, total_);
}

// For a file that grew while it was copied, total 100 and done 120 report a total of 120.
void ProgressClock::finish(uint64_t done) { send(done, std::max(total_, done)); }

void ProgressClock::send(uint64_t done, uint64_t total) {
  std::string payload = "{\"task\":";
  json::append_quoted(payload, task_);
  payload += ",\"name\":";
  json::append_quoted(payload, name_);
  payload += ",\"dir\":";
  json::append_quoted(payload, dir_);
  payload += ",\"done\":" + std::to_string(done) + ",\"total\":" + std::to_string(total) + "}";
  events_.emit(contract::kSftpProgress, std::move(payload));
}

}  // namespace pelko::xfer
