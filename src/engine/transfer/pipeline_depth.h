// How many requests a copy loop keeps in flight. Enough to cover the link's
// bandwidth-delay product twice over (the fastest answer seen, times the rate of the last
// interval), never fewer than the loop's floor (kMinInFlight for reads,
// kMinWritesInFlight for writes), never more than kInFlight. On a long round
// trip that is every request allowed; on a short one far fewer, so a transfer does not
// queue megabytes ahead of a keystroke's echo on the same connection while it moves just
// as fast. Unless told where to start, it starts at the most, so a long link is filled
// from the first round trip; the copy loops start it at the least (see copy_limits.h).
// Not thread-safe: one copy loop owns it. Internal to src/engine/transfer.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pelko::xfer {

class PipelineDepth {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{50};

  // The depth is `start` (clamped to the bounds; the most when not given) until the first
  // interval has been measured.
  PipelineDepth(size_t min_depth, size_t max_depth, uint32_t chunk, size_t start = SIZE_MAX)
      : min_(min_depth), max_(max_depth), chunk_(chunk), depth_(std::clamp(start, min_depth, max_depth)) {}

  size_t depth() const { return depth_; }

  // A request sent at `sent` was answered at `now` with `bytes` moved.
  void answered(Clock::time_point sent, Clock::time_point now, uint64_t bytes) {
    auto took = now - sent;
    if (!seen_ || took < fastest_) fastest_ = took;
    if (!seen_) interval_start_ = sent;
    seen_ = true;
    bytes_ += bytes;
    auto span = now - interval_start_;
    if (span < kInterval) return;
    double rate = static_cast<double>(bytes_) / std::chrono::duration<double>(span).count();
    double bdp = rate * std::chrono::duration<double>(fastest_).count();
    auto want = static_cast<size_t>(2 * bdp / chunk_) + 1;
    depth_ = std::clamp(want, min_, max_);
    interval_start_ = now;
    bytes_ = 0;
  }

 private:
  size_t min_, max_;
  uint32_t chunk_;
  size_t depth_;
  bool seen_ = false;
  Clock::duration fastest_{};
  Clock::time_point interval_start_{};
  uint64_t bytes_ = 0;
};

}  // namespace pelko::xfer
