// Events packed for one script call: see event_batch.h.
#include "app/event_batch.h"

#include <string_view>

#include <nlohmann/json.hpp>

namespace pelko::app {

EventBatch take_event_batch(std::deque<PendingEvent>& queue, size_t max_bytes,
                            const std::function<bool(PendingEvent&)>& admit) {
  EventBatch batch;
  while (!queue.empty() && (batch.events == 0 || batch.text.size() < max_bytes)) {
    PendingEvent ev = std::move(queue.front());
    queue.pop_front();
    if (!admit(ev)) continue;
    // Names come from the page too (its own emits): written as JSON strings, never raw.
    std::string name = nlohmann::json(ev.first).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    batch.text.reserve(batch.text.size() + name.size() + ev.second.size() + 4);
    batch.text += batch.events == 0 ? "[[" : ",[";
    batch.text += name;
    batch.text += ',';
    batch.text += ev.second.empty() ? std::string_view("null") : std::string_view(ev.second);
    batch.text += ']';
    batch.events++;
  }
  if (batch.events > 0) batch.text += ']';
  return batch;
}

}  // namespace pelko::app
