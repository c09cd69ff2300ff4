// PipelineDepth: how many requests a copy keeps in flight follows the link's
// bandwidth-delay product, between its bounds.
#include <gtest/gtest.h>

#include "engine/transfer/copy_limits.h"
#include "engine/transfer/pipeline_depth.h"

namespace pelko::xfer {
namespace {

using namespace std::chrono;

// Feeds a steady stream: a chunk answered every `gap`, each `rtt` after it was sent, for
// `span` in all; returns the depth afterwards.
size_t depth_after(microseconds rtt, microseconds gap, milliseconds span) {
  PipelineDepth d(16, 64, kChunk);
  auto t0 = PipelineDepth::Clock::time_point{} + hours(1);
  for (auto t = t0; t < t0 + span; t += gap) d.answered(t - rtt, t, kChunk);
  return d.depth();
}

TEST(PipelineDepth, FollowsTheBandwidthDelayProduct) {
  struct Case {
    const char* what;
    microseconds rtt, gap;  // gap between answers: 64 KiB / rate
    size_t want;
  };
  const Case cases[] = {
      // 250 MiB/s with a 0.3 ms round trip: 75 KiB cover the link; the floor holds.
      {"loopback", microseconds(300), microseconds(250), 16},
      // 50 MiB/s over 40 ms: 2 MiB in flight, twice that wanted, capped at 64.
      {"long link", microseconds(40000), microseconds(1250), 64},
      // 50 MiB/s over 10 ms: 0.5 MiB cover it; twice that is 16 chunks, plus one.
      {"medium link", microseconds(10000), microseconds(1250), 17},
  };
  for (const auto& c : cases) EXPECT_EQ(depth_after(c.rtt, c.gap, milliseconds(500)), c.want) << c.what;
}

TEST(PipelineDepth, StartsAtTheMostUntilAnIntervalWasMeasured) {
  PipelineDepth d(16, 64, kChunk);
  EXPECT_EQ(d.depth(), 64u);
  auto t0 = PipelineDepth::Clock::time_point{} + hours(1);
  // Fast answers, but within the first interval: no verdict yet.
  for (int i = 0; i < 10; ++i) d.answered(t0 + milliseconds(i), t0 + milliseconds(i) + microseconds(200), kChunk);
  EXPECT_EQ(d.depth(), 64u);
}

TEST(PipelineDepth, GrowsBackWhenTheRateRises) {
  PipelineDepth d(16, 64, kChunk);
  auto t = PipelineDepth::Clock::time_point{} + hours(1);
  // A slow start over a 20 ms link (5 MiB/s) shrinks it to the floor...
  for (int i = 0; i < 100; ++i, t += microseconds(12500)) d.answered(t - milliseconds(20), t, kChunk);
  EXPECT_EQ(d.depth(), 16u);
  // ...and 100 MiB/s over the same link needs the most again.
  for (int i = 0; i < 200; ++i, t += microseconds(625)) d.answered(t - milliseconds(20), t, kChunk);
  EXPECT_EQ(d.depth(), 64u);
}

}  // namespace
}  // namespace pelko::xfer
