/*
 * Tracks three byte totals for one session's output (taken from the channel, sent to the page,
 * acknowledged by it) and turns channel reading off and on through set_reading as their difference
 * crosses its bounds. received feeds the taken total, sent records each event's running total, and
 * acked turns a sequence number back into bytes. Pacing, and with it the stall timer, begins only
 * with the first acknowledgement.
 */
#include "engine/session/output_pacer.h"

#include <algorithm>

#include "util/log.h"
#include "util/text.h"

namespace pelko::session {

OutputPacer::OutputPacer(std::function<void(bool)> set_reading, ShellReader::TickTimer timer,
                         std::chrono::milliseconds stall_limit)
    : set_reading_(std::move(set_reading)), timer_(std::move(timer)), stall_limit_(stall_limit) {}

OutputPacer::~OutputPacer() { disarm_stall(); }

void OutputPacer::received(size_t bytes) {
  if (stopped_) return;
  received_total_ += bytes;
  if (paced_) update();
}

void OutputPacer::sent(uint64_t seq, size_t bytes) {
  if (stopped_ || seq <= last_seq_) return;
  last_seq_ = seq;
  sent_total_ += bytes;
  // Each entry keeps the running total through its event, so acking seq 2 after events of 100 and
  // 200 bytes finds 300 at (2, 300).
  unacked_.emplace_back(seq, sent_total_);
  if (unacked_.size() > kMaxTracked) unacked_.pop_front();
}

void OutputPacer::acked(uint64_t seq) {
  if (stopped_ || seq <= acked_seq_ || seq > last_seq_) return;
  acked_seq_ = seq;
  uint64_t through = acked_total_;
  while (!unacked_.empty() && unacked_.front().first <= seq) {
    through = unacked_.front().second;
    unacked_.pop_front();
  }
  // An event older than every remembered one moves nothing: the next acknowledgement will.
  acked_total_ = std::max(acked_total_, through);
  if (!paced_) {
    paced_ = true;
    if (debug_enabled()) trace("ssh", fill("pacing on at seq={}", seq));
  }
  if (!reading_) arm_stall();  // heard from the page: the stall limit starts again
  update();
}

void OutputPacer::stop() {
  stopped_ = true;
  disarm_stall();
}

void OutputPacer::update() {
  uint64_t out = outstanding();
  // Reading stops above 524288 outstanding bytes and resumes only at 262144 or fewer; in between,
  // the state stays as it is.
  if (reading_ && out > kBound) {
    reading_ = false;
    arm_stall();
    if (debug_enabled()) trace("ssh", fill("pacing: stop reading ({} B outstanding)", out));
    set_reading_(false);
  } else if (!reading_ && out <= kBound / 2) {
    reading_ = true;
    disarm_stall();
    if (debug_enabled()) trace("ssh", fill("pacing: read on ({} B outstanding)", out));
    set_reading_(true);
  }
}

void OutputPacer::arm_stall() {
  disarm_stall();
  stall_timer_ = timer_.add(stall_limit_, [this] {
    stall_timer_.reset();
    if (stopped_ || reading_) return;
    if (debug_enabled()) trace("ssh", "pacing: no acknowledgement in time, reading on");
    // Counting everything taken in as drawn makes outstanding zero, so update resumes reading.
    acked_total_ = received_total_;
    unacked_.clear();
    update();
  });
}

void OutputPacer::disarm_stall() {
  if (!stall_timer_) return;
  timer_.cancel(*stall_timer_);
  stall_timer_.reset();
}

}  // namespace pelko::session
