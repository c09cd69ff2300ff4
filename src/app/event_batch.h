// Packs the events waiting for the page into the argument of one script call.
//
// Handing the page one event per call costs the web view a message, a shared-memory
// mapping and a script call each; under a flood the page runs behind, and the events that
// wait meanwhile go over together instead: one JSON array text [[name, payload], ...] that
// the page unpacks and hands on one by one, in the order they were emitted (and so each
// session's in its own order).
//
// Used by the bridge (bridge.cpp) on the main thread; no GTK here, so it is tested alone.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <utility>

namespace pelko::app {

// An event for the page: its name and its payload's JSON text.
using PendingEvent = std::pair<std::string, std::string>;

// Takes events from the front of `queue`, in order, into one array text, until the texts
// taken reach `max_bytes` (one event larger than that still goes, alone); the rest stay
// queued, in order, for the next call. `admit` sees every event taken and says whether it
// goes to the page (it may move the payload elsewhere when it says no). Returns the array
// text and how many events it holds; "" and 0 when none was admitted.
struct EventBatch {
  std::string text;
  size_t events = 0;
};
EventBatch take_event_batch(std::deque<PendingEvent>& queue, size_t max_bytes,
                            const std::function<bool(PendingEvent&)>& admit);

}  // namespace pelko::app
