// The "sftp_progress" events of one transfer: how often they come and what they say.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <vector>

#include "engine/transfer/progress_clock.h"
#include "support/event_recorder.h"

namespace pelko::test {
namespace {

using json = nlohmann::ordered_json;

// The interval is measured where the events are made: a clock moved by hand shows which
// ticks report, with no timing in the test.
TEST(ProgressClockRule, ReportsAtMostOncePerIntervalThenTheFinalEvent) {
  using namespace std::chrono_literals;
  EventRecorder events;
  auto now = std::chrono::steady_clock::time_point{};
  xfer::ProgressClock clock(events, "t", "f.bin", "up", 1000, [&] { return now; });
  struct Step { std::chrono::milliseconds at; uint64_t done; bool reports; } steps[] = {
      {0ms, 10, false},    {119ms, 20, false}, {120ms, 30, true},  {121ms, 40, false},
      {239ms, 50, false},  {240ms, 60, true},  {1000ms, 70, true}, {1100ms, 80, false},
  };
  std::vector<uint64_t> expected;
  for (const auto& step : steps) {
    now = std::chrono::steady_clock::time_point{} + step.at;
    clock.tick(step.done);
    if (step.reports) expected.push_back(step.done);
  }
  clock.finish(1200);  // more than announced: the total is raised to it
  std::vector<uint64_t> done;
  for (auto& e : events.all("sftp_progress")) done.push_back(json::parse(e.payload)["done"].get<uint64_t>());
  expected.push_back(1200);
  EXPECT_EQ(done, expected);
  EXPECT_EQ(json::parse(events.all("sftp_progress").back().payload)["total"], 1200);
}

// The page reads the payload as written: keys in this order, no spaces, texts quoted as
// JSON (a quote escaped, bytes that are not UTF-8 replaced), the total kept when done fell short.
TEST(ProgressClockRule, PayloadIsCompactJsonInTheKeyOrderThePageReads) {
  EventRecorder events;
  xfer::ProgressClock clock(events, "t\"1", std::string("a\xff.bin"), "down", 500);
  clock.finish(400);
  auto ev = events.all("sftp_progress");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload,
            "{\"task\":\"t\\\"1\",\"name\":\"a\xEF\xBF\xBD.bin\",\"dir\":\"down\",\"done\":400,\"total\":500}");
}

}  // namespace
}  // namespace pelko::test
