// EventRecorder: the one EventSink of the C++ tests. It keeps every event with the time it
// arrived and lets a test wait for an event or for a condition over all of them.
// emit() may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "util/event_sink.h"

namespace pelko::test {

struct RecordedEvent {
  std::string name;
  std::string payload;
  std::chrono::steady_clock::time_point at;  // when it arrived here, not when it was made
};

class EventRecorder final : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    auto at = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> l(mu_);
      events_.push_back({std::string(event), std::move(payload_json), at});
    }
    cv_.notify_all();
  }

  // Every event so far, in arrival order.
  std::vector<RecordedEvent> events() const {
    std::lock_guard<std::mutex> l(mu_);
    return events_;
  }

  // The events named `name`, in arrival order.
  std::vector<RecordedEvent> all(const std::string& name) const {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  // Waits until pred(all events so far) holds; false on time-out.
  bool wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, limit, [&] { return pred(events_); });
  }

  // Waits until an event named `name` has arrived; false on time-out.
  bool wait_for(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return wait_for(
        [&](const std::vector<RecordedEvent>& all) {
          for (const auto& e : all) {
            if (e.name == name) return true;
          }
          return false;
        },
        limit);
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
};

}  // namespace pelko::test
