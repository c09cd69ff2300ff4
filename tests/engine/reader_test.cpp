// Output coalescing and the reader's data events, driven by a controllable clock and timer.
#include <gtest/gtest.h>

#include <map>

#include "engine/session/output_coalescer.h"
#include "engine/session/output_pacer.h"
#include "engine/session/session.h"
#include "engine_test_util.h"

namespace pelko::test {

using session::OutputCoalescer;
using session::OutputPacer;
using session::SessionInfo;
using session::ShellReader;
using session::SteadyClockFn;
using session::data_event_json;
using session::error_event_json;
using session::state_event_json;

namespace {

using std::chrono::milliseconds;
using TP = std::chrono::steady_clock::time_point;

struct FakeTime {
  TP now{};
  std::map<uint64_t, std::pair<TP, std::function<void()>>> timers;
  uint64_t next = 1;
  SteadyClockFn clock() {
    return [this] { return now; };
  }
  ShellReader::TickTimer timer() {
    return {[this](milliseconds after, std::function<void()> fn) {
              timers[next] = {now + after, std::move(fn)};
              return next++;
            },
            [this](uint64_t id) { timers.erase(id); }};
  }
  void advance(milliseconds d) {
    now += d;
    for (bool fired = true; fired;) {
      fired = false;
      for (auto it = timers.begin(); it != timers.end(); ++it) {
        if (it->second.first <= now) {
          auto fn = std::move(it->second.second);
          timers.erase(it);
          fn();
          fired = true;
          break;
        }
      }
    }
  }
};

TEST(OutputCoalescer, PushRules) {
  FakeTime t;
  OutputCoalescer c(milliseconds(16), 65536, t.clock());
  EXPECT_FALSE(c.push("a"));  // the first chunk never goes by itself
  t.now += milliseconds(6);
  EXPECT_TRUE(c.push("b\n"));  // 5 ms passed and a line end came
  EXPECT_EQ(c.take(), "ab\n");

  EXPECT_FALSE(c.push("a"));
  t.now += milliseconds(6);
  EXPECT_FALSE(c.push("b"));  // no line end: waits for 16 ms
  t.now += milliseconds(10);
  EXPECT_TRUE(c.push("c"));
  EXPECT_EQ(c.take(), "abc");

  EXPECT_FALSE(c.push("x"));
  t.now += milliseconds(6);
  EXPECT_TRUE(c.push("\x1b[0m"));  // an escape counts like a line end
  c.take();

  std::string half(32768, 'z');
  EXPECT_FALSE(c.push(half));
  EXPECT_TRUE(c.push(half));  // reaches 65536 at once
  EXPECT_EQ(c.take().size(), 65536u);
  EXPECT_FALSE(c.push(half));  // a new batch
}

TEST(ShellReader, TicksOnlyWhileHoldingAndCountsFromOne) {
  FakeTime t;
  EventRecorder ev;
  ShellReader r("s1", ev, t.timer(), t.clock());
  EXPECT_TRUE(t.timers.empty());  // idle: no tick armed
  r.on_data("ls\r\n");             // first chunk of a batch: held
  EXPECT_EQ(t.timers.size(), 1u);
  t.advance(milliseconds(15));
  EXPECT_TRUE(ev.events().empty());
  t.advance(milliseconds(1));  // the tick sends it
  EXPECT_TRUE(t.timers.empty());
  r.on_data(std::string(70000, 'q'));  // over the maximum: a full batch goes at once...
  EXPECT_EQ(output_of(ev.events(), "s1").seqs.size(), 2u);
  EXPECT_EQ(t.timers.size(), 1u);  // ...and the rest waits for the tick
  r.on_data("tail");
  r.finish();  // held output goes before "closed"
  r.finish();
  auto out = output_of(ev.events(), "s1");
  EXPECT_EQ(out.seqs, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(out.bytes, "ls\r\n" + std::string(70000, 'q') + "tail");
  EXPECT_EQ(out.closed, 1);
  EXPECT_EQ(ev.events().back().payload, state_event_json("s1", "closed"));
  EXPECT_TRUE(t.timers.empty());
}

TEST(ShellReader, HeldOutputGoesWithTheNextTickOfTheGrid) {
  // The tick keeps to the 16 ms grid from the reader's start, so a late chunk waits only
  // until the next grid point, never a full period from its own arrival.
  struct Case {
    int arrive_ms;  // since the reader started
    int sent_ms;
  };
  for (Case c : {Case{0, 16}, Case{10, 16}, Case{15, 16}, Case{16, 32}, Case{20, 32}, Case{47, 48}}) {
    SCOPED_TRACE(c.arrive_ms);
    FakeTime t;
    EventRecorder ev;
    ShellReader r("s1", ev, t.timer(), t.clock());
    t.advance(milliseconds(c.arrive_ms));
    r.on_data("x");
    t.advance(milliseconds(c.sent_ms - c.arrive_ms - 1));
    EXPECT_TRUE(ev.events().empty());
    t.advance(milliseconds(1));
    EXPECT_EQ(output_of(ev.events(), "s1").bytes, "x");
  }
}

// Output pacing: the reading switch as the page acknowledges (or does not).
struct PacerRig {
  FakeTime t;
  std::vector<bool> switched;  // every set_reading call
  uint64_t seq = 0;
  OutputPacer p{[this](bool reading) { switched.push_back(reading); }, t.timer(), milliseconds(5000)};
  // Output taken from the channel and sent at once as one event each.
  void send(size_t bytes, int n = 1) {
    for (int i = 0; i < n; ++i) {
      p.received(bytes);
      p.sent(++seq, bytes);
    }
  }
};

// Events of an eighth of the bound.
constexpr size_t kStep = OutputPacer::kBound / 8;

TEST(OutputPacer, APageThatNeverAcknowledgesIsNotPaced) {
  PacerRig r;
  r.send(kStep, 800);  // 100 bounds, nothing drawn as far as we know
  r.t.advance(milliseconds(60000));
  EXPECT_TRUE(r.p.reading());
  EXPECT_FALSE(r.p.paced());
  EXPECT_TRUE(r.switched.empty());
}

TEST(OutputPacer, StopsPastTheBoundAndReadsOnAtHalfOfIt) {
  PacerRig r;
  r.send(1000);
  r.p.acked(1);  // pacing starts with the page's first acknowledgement
  EXPECT_TRUE(r.p.paced());
  r.send(kStep, 8);  // seq 2..9: exactly the bound outstanding
  EXPECT_EQ(r.p.outstanding(), OutputPacer::kBound);
  EXPECT_TRUE(r.switched.empty());
  r.send(1);  // seq 10: one byte past it
  EXPECT_EQ(r.switched, std::vector<bool>{false});
  r.send(kStep, 3);  // what the coalescer still held; no second switch
  EXPECT_EQ(r.switched, std::vector<bool>{false});
  r.p.acked(6);  // 5 steps drawn: 6 steps + 1 byte outstanding, above half
  EXPECT_EQ(r.switched, std::vector<bool>{false});
  r.p.acked(10);  // 3 steps outstanding: at most half
  EXPECT_EQ(r.switched, (std::vector<bool>{false, true}));
  EXPECT_EQ(r.p.outstanding(), 3 * kStep);
}

TEST(OutputPacer, StaleRepeatedAndUnsentAcknowledgementsAreIgnored) {
  PacerRig r;
  r.send(OutputPacer::kBound + 1);  // seq 1
  r.p.acked(2);        // not sent yet: ignored, pacing has not started
  EXPECT_FALSE(r.p.paced());
  r.p.acked(1);
  r.send(OutputPacer::kBound + 1);  // seq 2: past the bound
  EXPECT_EQ(r.switched, std::vector<bool>{false});
  r.p.acked(1);  // repeated
  r.p.acked(0);  // older
  r.p.acked(9);  // unsent
  EXPECT_EQ(r.switched, std::vector<bool>{false});
  EXPECT_EQ(r.p.outstanding(), OutputPacer::kBound + 1);
}

TEST(OutputPacer, ASilentPageGetsOneMoreBoundPerStallLimit) {
  PacerRig r;
  r.send(100);
  r.p.acked(1);
  r.send(kStep, 9);  // past the bound: stops
  ASSERT_EQ(r.switched, std::vector<bool>{false});
  r.t.advance(milliseconds(4000));
  r.p.acked(2);  // heard from the page (not enough to read on): the limit starts again
  r.t.advance(milliseconds(4999));
  EXPECT_EQ(r.switched, std::vector<bool>{false});
  r.t.advance(milliseconds(1));
  EXPECT_EQ(r.switched, (std::vector<bool>{false, true}));  // everything sent counts as drawn
  EXPECT_EQ(r.p.outstanding(), 0u);
  r.send(kStep, 9);  // and it stops again one bound later
  EXPECT_EQ(r.switched, (std::vector<bool>{false, true, false}));
  r.p.stop();  // the session ended: no timer left, no switch
  r.t.advance(milliseconds(60000));
  EXPECT_TRUE(r.t.timers.empty());
  EXPECT_EQ(r.switched, (std::vector<bool>{false, true, false}));
}

TEST(OutputPacer, TheReaderReportsEachEventItSends) {
  FakeTime t;
  EventRecorder ev;
  ShellReader reader("s1", ev, t.timer(), t.clock());
  std::vector<std::pair<uint64_t, size_t>> sent;
  reader.set_on_sent([&](uint64_t seq, size_t n) { sent.emplace_back(seq, n); });
  reader.on_data(std::string(70000, 'x'));  // past the batch limit: sent at once
  reader.on_data("ab");
  t.advance(milliseconds(16));
  reader.finish();
  // 70000 bytes: an event at the batch limit, and the rest goes with "ab" at the tick.
  EXPECT_EQ(sent, (std::vector<std::pair<uint64_t, size_t>>{{1, 65536}, {2, 4466}}));
}

// However the output comes in (one chunk far past the limit, chunks that straddle it, many
// small lines, output still held when the session ends), no data event carries more than
// the batch limit, the bytes arrive whole and in order with consecutive numbers, and the
// reader's "closed" comes after the last of them.
TEST(ShellReader, NoDataEventPassesTheBatchLimit) {
  struct Case {
    const char* name;
    std::vector<size_t> chunks;  // sizes, pushed back to back
    size_t events;               // data events expected
  };
  const size_t M = ShellReader::kMaxBatch;
  const std::vector<Case> cases = {
      {"one chunk of three batches and a bit", {3 * M + 100}, 4},
      {"one chunk of a megabyte", {1 << 20}, 16},
      {"chunks straddling the limit", {M - 1, 2, M - 1, 2}, 3},
      {"a chunk just under, then one past", {M - 10, 16384, 16384}, 2},
      {"reader-sized chunks", std::vector<size_t>(40, 16384), 10},
      {"packet-sized chunks", std::vector<size_t>(9, 32768), 5},
      {"many short lines", std::vector<size_t>(5000, 81), 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTime t;
    EventRecorder ev;
    ShellReader reader("s1", ev, t.timer(), t.clock());
    std::string all;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      std::string chunk(c.chunks[i], static_cast<char>('a' + i % 26));
      if (c.chunks[i] == 81) chunk.back() = '\n';
      all += chunk;
      reader.on_data(chunk);
    }
    reader.finish();  // what is still held goes before "closed"
    auto out = output_of(ev.events(), "s1");
    EXPECT_EQ(out.bytes, all);
    ASSERT_EQ(out.seqs.size(), c.events);
    for (size_t i = 0; i < out.seqs.size(); ++i) EXPECT_EQ(out.seqs[i], i + 1);
    size_t largest = 0;
    for (const auto& e : ev.events()) {
      auto v = json::parse(e.payload);
      ASSERT_TRUE(v);
      if ((*v)["type"] != "data") continue;
      largest = std::max(largest, base64_decode((*v)["bytes"].get<std::string>()).value_or("").size());
    }
    EXPECT_LE(largest, M);
    EXPECT_EQ(out.closed, 1);
    ASSERT_FALSE(ev.events().empty());
    EXPECT_EQ(ev.events().back().payload, state_event_json("s1", "closed"));
  }
}

TEST(SessionEvents, Payloads) {
  EXPECT_EQ(data_event_json("s1", 1, "hi"), R"({"type":"data","id":"s1","seq":1,"bytes":"aGk="})");
  EXPECT_EQ(state_event_json("s1", "connecting"), R"({"type":"state","id":"s1","state":"connecting"})");
  EXPECT_EQ(error_event_json("s1", "连接失败: x"), R"({"type":"error","id":"s1","message":"连接失败: x"})");
  SessionInfo i{"s1", "h", 22, "u", "", false};
  EXPECT_EQ(i.to_json(), R"({"id":"s1","host":"h","port":22,"user":"u","state":"connected","hostKey":null,"hostKeyNew":false})");
}

}  // namespace
}  // namespace pelko::test
