// EventSink: where the back end sends events for the page.
//
// The window, pelko-cmdhost and the tests each plug in their own sink. emit() may be
// called from any thread; a sink delivers the events of one caller thread in the order
// they were emitted. The payload is the event's JSON text exactly as the page receives it.
#pragma once

#include <string>
#include <string_view>

namespace pelko {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// A sink that drops everything (for code paths that send no events, and some tests).
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

}  // namespace pelko
