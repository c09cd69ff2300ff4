// OutputCoalescer: gathers shell output so the page gets a few larger data events instead of
// one per packet. A batch may go when it reaches `max` bytes, when `delay` has passed since
// its first chunk, or after 5 ms when the latest chunk holds a line end or an escape.
// ShellReader: the session's output side built on it: data events of at most kMaxBatch
// bytes with a per-session
// sequence number from 1, a tick on a fixed 16 ms grid (counted from the reader's start)
// that is armed only while output is held, and one "closed" at the end.
// Both are single-threaded (a connection's owner thread); the clock and the tick timer are
// parameters so tests can drive time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/event_sink.h"

namespace pelko::session {

using SteadyClockFn = std::function<std::chrono::steady_clock::time_point()>;

class OutputCoalescer {
 public:
  OutputCoalescer(std::chrono::milliseconds delay, size_t max, SteadyClockFn clock = {});

  // Appends a chunk; true means "send the batch now".
  bool push(std::string_view chunk);
  // The batch, valid until the next push; the next push starts a new batch in the same
  // buffer, so its capacity is kept from batch to batch.
  std::string_view take();
  bool empty() const { return taken_ || buffer_.empty(); }
  // Bytes in the batch being gathered.
  size_t size() const { return taken_ ? 0 : buffer_.size(); }
  size_t max() const { return max_; }
  std::chrono::milliseconds delay() const { return delay_; }
  std::chrono::steady_clock::time_point now() const;

 private:

  std::string buffer_;
  bool taken_ = false;  // buffer_ holds a batch already taken
  std::optional<std::chrono::steady_clock::time_point> first_at_;
  std::chrono::milliseconds delay_;
  std::chrono::milliseconds line_delay_{5};
  size_t max_;
  SteadyClockFn clock_;
};

class ShellReader {
 public:
  static constexpr std::chrono::milliseconds kTick{16};
  static constexpr size_t kMaxBatch = 65536;

  struct TickTimer {
    std::function<uint64_t(std::chrono::milliseconds after, std::function<void()> fn)> add;
    std::function<void(uint64_t id)> cancel;
  };

  ShellReader(std::string id, EventSink& events, TickTimer timer, SteadyClockFn clock = {});

  // Takes output in. A chunk that would carry the batch past kMaxBatch is cut there: the
  // batch goes out at exactly kMaxBatch and the rest starts the next one, so no data event
  // is larger than kMaxBatch, whatever the size of the chunks.
  void on_data(std::string_view bytes);
  // Sends what is held, then the error event with `error` when given, then the state
  // "closed". Only the first call does anything.
  void finish(const std::string& error = {});
  bool finished() const { return finished_; }
  uint64_t seq() const { return seq_; }
  // Called after each data event is sent, with its sequence number and byte count.
  void set_on_sent(std::function<void(uint64_t seq, size_t bytes)> fn) { on_sent_ = std::move(fn); }

 private:
  void push(std::string_view bytes);
  void flush();
  void on_tick();

  std::string id_;
  EventSink& events_;
  TickTimer timer_;
  OutputCoalescer coalescer_;
  uint64_t seq_ = 0;
  std::optional<uint64_t> tick_;
  std::chrono::steady_clock::time_point grid_origin_;
  bool finished_ = false;
  std::function<void(uint64_t, size_t)> on_sent_;
};

}  // namespace pelko::session
