// EventRecorder: an EventSink for tests that keeps every event and lets a test wait for one.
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
};

class EventRecorder final : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    {
      std::lock_guard<std::mutex> l(mu_);
      events_.push_back({std::string(event), std::move(payload_json)});
    }
    cv_.notify_all();
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard<std::mutex> l(mu_);
    return events_;
  }

  // Waits until pred(all events so far) holds; false on time-out.
  bool wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, limit, [&] { return pred(events_); });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
};

}  // namespace pelko::test
