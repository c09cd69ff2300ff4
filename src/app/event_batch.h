// Packs the events waiting for the page into the argument of one script call.
//
// Handing the page one event per call costs the web view a message, a shared-memory
// mapping and a script call each; under a flood the page runs behind, and the events that
// wait meanwhile go over together instead: one JSON array text [[name, payload], ...] that
// the page unpacks and hands on one by one, in the order they were emitted (and so each
// session's in its own order). CallsInFlight keeps count of the calls the page has not
// answered, so that what arrives meanwhile waits and goes together.
//
// Used by the bridge (bridge.cpp) on the main thread; no GTK here, so it is tested alone.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The script calls handed to the page and not yet answered, at most `limit` of them. A call
// is known by the epoch it was sent in; `forget` (a new document, or no answer for long)
// starts a new epoch, and a late answer from an older one frees nothing: it would otherwise
// let more calls go than the limit, or count a call of the new document as answered.
class CallsInFlight {
 public:
  explicit CallsInFlight(unsigned limit) : limit_(limit) {}

  bool may_send() const { return pending_ < limit_; }
  unsigned pending() const { return pending_; }
  // A call goes now; returns what its answer brings back to `answered`.
  uint64_t sent() {
    pending_++;
    return epoch_;
  }
  // Whether the answer counted (false when stale).
  bool answered(uint64_t epoch) {
    if (epoch != epoch_ || pending_ == 0) return false;
    pending_--;
    return true;
  }
  void forget() {
    pending_ = 0;
    epoch_++;
  }

 private:
  unsigned limit_;
  unsigned pending_ = 0;
  uint64_t epoch_ = 0;
};

}  // namespace pelko::app
