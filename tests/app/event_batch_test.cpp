// The packing of waiting events into script calls: every admitted event goes, once, in the
// order emitted, in calls of bounded size, as JSON the page can read back.
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/event_batch.h"

namespace pelko::app {
namespace {

std::string data_event(const char* id, int seq, size_t size) {
  return nlohmann::json{{"type", "data"}, {"id", id}, {"seq", seq}, {"bytes", std::string(size, 'A')}}.dump();
}

struct Case {
  const char* what;
  std::vector<PendingEvent> events;
  size_t max_bytes;
  std::set<size_t> refused;                 // indexes `admit` says no to
  std::vector<std::vector<size_t>> calls;   // the indexes each call carries, in order
};

TEST(EventBatch, EveryAdmittedEventGoesOnceInOrderInBoundedCalls) {
  const std::vector<Case> cases = {
      {"two sessions interleaved, with other events between",
       {{"session_event", data_event("a", 1, 10)},
        {"session_event", data_event("b", 1, 10)},
        {"sftp_progress", R"({"task":"t","done":1,"total":2})"},
        {"session_event", data_event("a", 2, 10)},
        {"session_event", R"({"type":"state","id":"b","state":"closed"})"},
        {"session_event", data_event("a", 3, 10)}},
       1 << 20, {}, {{0, 1, 2, 3, 4, 5}}},
      {"a flood larger than one call: split, nothing lost or reordered",
       {{"session_event", data_event("a", 1, 300)},
        {"session_event", data_event("b", 1, 300)},
        {"session_event", data_event("a", 2, 300)},
        {"session_event", data_event("a", 3, 300)},
        {"session_event", data_event("b", 2, 300)}},
       700, {}, {{0, 1}, {2, 3}, {4}}},
      {"one event larger than a call goes alone",
       {{"session_event", data_event("a", 1, 5000)}, {"session_event", data_event("a", 2, 10)}},
       1000, {}, {{0}, {1}}},
      {"refused events are skipped, the rest keep their order",
       {{"hotkey:error", "\"taken\""},
        {"session_event", data_event("a", 1, 10)},
        {"not_listened", "1"},
        {"session_event", data_event("a", 2, 10)}},
       1 << 20, {0, 2}, {{1, 3}}},
      {"only refused events: no call", {{"x", "1"}, {"y", "2"}}, 1 << 20, {0, 1}, {}},
      {"names from the page stay JSON; an empty payload reads as null",
       {{"say \"hi\"\\", "{}"}, {"bad \xff name", "[1]"}, {"empty", ""}},
       1 << 20, {}, {{0, 1, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::deque<PendingEvent> queue(c.events.begin(), c.events.end());
    std::vector<size_t> seen;  // indexes offered to `admit`, in order
    std::vector<std::vector<size_t>> calls;
    while (!queue.empty()) {
      EventBatch batch = take_event_batch(queue, c.max_bytes, [&](PendingEvent& ev) {
        size_t i = 0;
        while (i < c.events.size() && c.events[i].second != ev.second) i++;
        // payloads in these cases are all different
        seen.push_back(i);
        return c.refused.count(i) == 0;
      });
      if (batch.events == 0) {
        EXPECT_EQ(batch.text, "");
        continue;
      }
      nlohmann::json parsed = nlohmann::json::parse(batch.text);  // throws on broken JSON
      ASSERT_TRUE(parsed.is_array());
      ASSERT_EQ(parsed.size(), batch.events);
      std::vector<size_t> carried;
      for (const auto& item : parsed) {
        ASSERT_TRUE(item.is_array() && item.size() == 2);
        // find the event by its payload, then check its name came through
        auto same = [&](const PendingEvent& ev) {
          return ev.second.empty() ? item[1].is_null() : nlohmann::json::parse(ev.second) == item[1];
        };
        size_t i = 0;
        while (i < c.events.size() && !same(c.events[i])) i++;
        ASSERT_LT(i, c.events.size()) << item.dump();
        const std::string& name = c.events[i].first;
        if (name.find('\xff') == std::string::npos) {
          EXPECT_EQ(item[0], name);
        } else {
          EXPECT_TRUE(item[0].is_string());  // not valid UTF-8: replaced, still JSON
        }
        carried.push_back(i);
      }
      if (carried.size() > 1) {  // only the event that crossed the bound goes past it
        EXPECT_LE(batch.text.size(), c.max_bytes + c.events[carried.back()].second.size() + 64);
      }
      calls.push_back(carried);
    }
    EXPECT_EQ(calls, c.calls);
    std::vector<size_t> all(c.events.size());
    for (size_t i = 0; i < all.size(); i++) all[i] = i;
    EXPECT_EQ(seen, all) << "every event offered once, in order";
  }
}

// Steps: 's' a call goes (when it may), 'a<N>' the answer to the N-th call sent (from 0),
// 'f' forget; after each step, how many calls are in flight and whether another may go.
struct CallCase {
  const char* what;
  std::vector<std::string> steps;
  std::vector<std::pair<unsigned, bool>> after;  // (pending, may_send) after each step
};

TEST(CallsInFlight, NoMoreThanTheLimitAndStaleAnswersFreeNothing) {
  const std::vector<CallCase> cases = {
      {"two go, the third waits for an answer",
       {"s", "s", "a0", "s", "a1", "a2"},
       {{1, true}, {2, false}, {1, true}, {2, false}, {1, true}, {0, true}}},
      {"an answer twice counts once",
       {"s", "a0", "a0", "s", "s"},
       {{1, true}, {0, true}, {0, true}, {1, true}, {2, false}}},
      {"after forgetting, the old document's answers free nothing of the new one's",
       {"s", "s", "f", "s", "s", "a0", "a1", "a2"},
       {{1, true}, {2, false}, {0, true}, {1, true}, {2, false}, {2, false}, {2, false}, {1, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CallsInFlight calls(2);
    std::vector<uint64_t> tickets;
    for (size_t i = 0; i < c.steps.size(); i++) {
      const std::string& step = c.steps[i];
      if (step == "s") {
        ASSERT_TRUE(calls.may_send());
        tickets.push_back(calls.sent());
      } else if (step == "f") {
        calls.forget();
      } else {
        calls.answered(tickets.at(std::stoul(step.substr(1))));
      }
      EXPECT_EQ(calls.pending(), c.after[i].first) << "after step " << i << " " << step;
      EXPECT_EQ(calls.may_send(), c.after[i].second) << "after step " << i << " " << step;
    }
  }
}

}  // namespace
}  // namespace pelko::app
