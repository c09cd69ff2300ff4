#include "engine/session/output_coalescer.h"

#include <algorithm>

#include "contract/events.h"
#include "engine/session/session.h"
#include "util/log.h"
#include "util/text.h"

namespace pelko::session {

OutputCoalescer::OutputCoalescer(std::chrono::milliseconds delay, size_t max, SteadyClockFn clock)
    : delay_(delay), max_(max), clock_(std::move(clock)) {
  // A batch ends at `max` or just past it; room for that from the start.
  buffer_.reserve(max + 16384);
}

std::chrono::steady_clock::time_point OutputCoalescer::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool OutputCoalescer::push(std::string_view chunk) {
  auto t = now();
  if (taken_) {
    buffer_.clear();  // keeps the capacity
    taken_ = false;
  }
  if (buffer_.empty()) first_at_ = t;
  buffer_.append(chunk);
  if (buffer_.size() >= max_) return true;
  auto elapsed = std::chrono::steady_clock::duration::zero();
  if (first_at_ && t > *first_at_) elapsed = t - *first_at_;
  bool line = chunk.find_first_of(std::string_view("\n\r\x1b", 3)) != std::string_view::npos;
  return elapsed >= (line ? line_delay_ : delay_);
}

std::string_view OutputCoalescer::take() {
  taken_ = true;
  first_at_.reset();
  return buffer_;
}

ShellReader::ShellReader(std::string id, EventSink& events, TickTimer timer, SteadyClockFn clock)
    : id_(std::move(id)), events_(events), timer_(std::move(timer)), coalescer_(kTick, kMaxBatch, std::move(clock)) {
  grid_origin_ = coalescer_.now();
}

void ShellReader::on_data(std::string_view bytes) {
  if (finished_) return;
  while (!bytes.empty()) {
    size_t room = coalescer_.max() - std::min(coalescer_.size(), coalescer_.max());
    if (room == 0) room = bytes.size();
    std::string_view piece = bytes.substr(0, room);
    bytes.remove_prefix(piece.size());
    push(piece);
  }
}

void ShellReader::push(std::string_view bytes) {
  // the way of a keystroke's echo, step by step (with "written" and "event" below)
  PELKO_LOG(LogLevel::Trace, "session", fill("output {} {}B", id_, bytes.size()));
  if (coalescer_.push(bytes)) {
    flush();
  } else if (!tick_) {
    // Armed only while output is held, so an idle session costs no wake-ups. The tick keeps
    // to the 16 ms grid that began when the reader started: held output waits for the next
    // grid point (8 ms on average, never more than 16), not a full period from its arrival.
    auto now = coalescer_.now();
    auto since = now > grid_origin_ ? now - grid_origin_ : std::chrono::steady_clock::duration::zero();
    auto next = grid_origin_ + (since / kTick + 1) * kTick;
    auto after = std::chrono::ceil<std::chrono::milliseconds>(next - now);
    tick_ = timer_.add(after, [this] {
      tick_.reset();
      on_tick();
    });
  }
}

void ShellReader::on_tick() {
  if (!coalescer_.empty()) flush();
}

void ShellReader::flush() {
  if (tick_) {
    timer_.cancel(*tick_);
    tick_.reset();
  }
  if (coalescer_.empty()) return;
  ++seq_;
  std::string_view bytes = coalescer_.take();
  size_t n = bytes.size();
  PELKO_LOG(LogLevel::Trace, "session", fill("event {} seq={} {}B", id_, seq_, n));
  events_.emit(contract::kSessionEvent, data_event_json(id_, seq_, bytes));
  if (debug_enabled()) trace("ssh", fill("flush seq={} {}B", seq_, n));
  if (on_sent_) on_sent_(seq_, n);
}

void ShellReader::finish(const std::string& error) {
  if (finished_) return;
  finished_ = true;
  flush();
  if (!error.empty()) send_error(events_, id_, error);
  send_status(events_, id_, TabStatus::Closed);
}

}  // namespace pelko::session
