// OutputPacer: keeps a session's output paced to what its page has drawn.
//
// The page acknowledges data events by sequence number once its terminal has taken them in
// (session_ack). The pacer counts the output the session has taken from its channel; while
// more than kBound bytes of it are not acknowledged, the session stops reading its shell
// channel: the server is then held back by the SSH window, and the events of other sessions
// no longer queue behind this one's backlog on the way to the page. The channel is asked
// to stop from inside the delivery of the piece that crossed the bound and delivers no
// further piece, so what is taken and not acknowledged never exceeds kBound by more than
// one piece. Reading resumes once no more than half the bound is outstanding.
//
// Rules for pages that do not acknowledge:
//  - A session is paced only from its first acknowledgement on, so a page or harness that
//    never acknowledges gets its output unpaced, as before.
//  - A stopped session that hears no acknowledgement for `stall_limit` counts everything
//    taken in as drawn and reads on: a page that stopped acknowledging gets one more bound
//    per stall_limit, slowed but never stalled for good.
//
// Single-threaded (the connection's owner thread). The timer is a parameter so tests can
// drive time; `set_reading` is called only when the state changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include "engine/session/output_coalescer.h"

namespace pelko::session {

class OutputPacer {
 public:
  // What one acknowledgement round trip may carry. In the window that trip (event to the
  // page, the widget taking it in, session_ack back to the owner thread) takes tens of
  // milliseconds, and the bound divided by it caps how fast a flood is drawn: at 128 KiB a
  // flood of log lines drew at 0.7x xterm's speed, at 512 KiB at 0.9x. Larger bounds drew
  // little faster and let more of one session's events queue ahead of the others'.
  static constexpr uint64_t kBound = 512 * 1024;
  // Sent events remembered for matching acknowledgements; an acknowledgement of an event
  // older than all of these moves nothing (a later one will).
  static constexpr size_t kMaxTracked = 1024;

  OutputPacer(std::function<void(bool reading)> set_reading, ShellReader::TickTimer timer,
              std::chrono::milliseconds stall_limit);
  ~OutputPacer();
  OutputPacer(const OutputPacer&) = delete;
  OutputPacer& operator=(const OutputPacer&) = delete;

  // `bytes` bytes of output were taken from the channel (before they are batched).
  void received(size_t bytes);
  // A data event with sequence number `seq` and `bytes` bytes of output went to the page.
  // Sequence numbers only grow.
  void sent(uint64_t seq, size_t bytes);
  // The page has drawn every event up to and including `seq`. Stale, repeated and unknown
  // (not yet sent) numbers are ignored.
  void acked(uint64_t seq);
  // The session has ended: no more state changes, the stall timer is dropped.
  void stop();

  bool reading() const { return reading_; }
  bool paced() const { return paced_; }
  // Bytes taken in and not acknowledged.
  uint64_t outstanding() const { return received_total_ > acked_total_ ? received_total_ - acked_total_ : 0; }

 private:
  void update();
  void arm_stall();
  void disarm_stall();

  std::function<void(bool)> set_reading_;
  ShellReader::TickTimer timer_;
  std::chrono::milliseconds stall_limit_;
  // (sequence number, total bytes sent through it) of the events not yet acknowledged.
  std::deque<std::pair<uint64_t, uint64_t>> unacked_;
  uint64_t received_total_ = 0;
  uint64_t sent_total_ = 0;
  uint64_t acked_total_ = 0;
  uint64_t acked_seq_ = 0;
  uint64_t last_seq_ = 0;
  bool paced_ = false;
  bool reading_ = true;
  bool stopped_ = false;
  std::optional<uint64_t> stall_timer_;
};

}  // namespace pelko::session
