// Output paced to the page, against real servers: a session whose page stops drawing stops
// reading its channel (the server waits on the SSH window) while another session still
// answers; acknowledgements let it read on with nothing lost; output held back when the
// shell ends still reaches the page before "closed".
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "engine/session/output_pacer.h"
#include "engine/session/session.h"
#include "engine_test_util.h"

namespace pelko::test {

using session::OutputPacer;
using session::SessionManager;
using session::SessionOptions;
using session::open_session;
using session::session_ack;
using session::session_close;
using session::session_write;

namespace {

using Kind = SshServer::Kind;

class PacingTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    srv_ = SshServer::start(GetParam());
    ASSERT_TRUE(srv_) << SshServer::last_error();
    // The stall rule must not let a held session read on while the test looks at it.
    opts_.pace_stall_limit = std::chrono::minutes(10);
  }
  std::string open() {
    auto req = password_request(*srv_, srv_->password());
    auto r = open_session(manager_, hosts_.access(), req, opts_);
    EXPECT_TRUE(r.ok()) << r.error();
    return req.id;
  }
  SessionOutput out(const std::string& id) { return output_of(events_.events(), id); }
  bool wait_output(const std::string& id, const std::string& needle) {
    return events_.wait_for([&](auto& ev) { return output_of(ev, id).bytes.find(needle) != std::string::npos; });
  }
  // The page has drawn everything it got so far.
  void ack_all(const std::string& id) {
    auto o = out(id);
    if (!o.seqs.empty()) session_ack(manager_, id, o.seqs.back());
  }
  // Waits for `marker` in the session's output, looking only at events not seen before (a
  // flood is many events); with `draw`, acknowledges each new event as the page would.
  bool wait_end(const std::string& id, const std::string& marker, bool draw) {
    size_t seen = 0;
    uint64_t last_seq = 0;
    std::string tail;
    return events_.wait_for(
        [&](const std::vector<RecordedEvent>& ev) {
          for (; seen < ev.size(); ++seen) {
            auto v = json::parse(ev[seen].payload);
            if (ev[seen].name != "session_event" || !v || (*v)["id"] != id || (*v)["type"] != "data") continue;
            last_seq = (*v)["seq"].get<uint64_t>();
            tail = tail.substr(tail.size() > 32 ? tail.size() - 32 : 0) +
                   base64_decode((*v)["bytes"].get<std::string>()).value_or("");
          }
          // does not wait: hands the acknowledgement to the session's owner thread
          if (draw && last_seq > 0) session_ack(manager_, id, last_seq);
          return tail.find(marker) != std::string::npos;
        },
        std::chrono::seconds(120));
  }
  // A session that its page acknowledges (so it is paced), at a quiet prompt.
  std::string open_paced() {
    std::string id = open();
    EXPECT_TRUE(session_write(manager_, id, "echo re''ady\n").ok());
    EXPECT_TRUE(wait_output(id, "ready"));
    ack_all(id);
    return id;
  }

  std::unique_ptr<SshServer> srv_;
  SessionOptions opts_ = fixture_options();
  EventRecorder events_;
  SessionManager manager_{events_};
  MapKnownHosts hosts_;
};

// The longest run of `ch` in `s` (the flood, apart from the typed command line's letters).
size_t longest_run(const std::string& s, char ch) {
  size_t best = 0, run = 0;
  for (char c : s) {
    run = c == ch ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

// Far more than the bound plus what the SSH window lets the server send ahead.
constexpr size_t kFlood = 8'000'000;
// What may still reach the page once reading has stopped: the batch being gathered and the
// packets already taken from the socket in the same pass.
constexpr size_t kSlack = 512 * 1024;

TEST_P(PacingTest, AnUndrawnSessionStopsReadingWhileAnotherStillEchoes) {
  std::string flood = open_paced();
  std::string other = open();
  ASSERT_TRUE(session_write(manager_, flood,
                            "head -c " + std::to_string(kFlood) + " /dev/zero | tr '\\0' x; echo; echo flood''-end\n")
                  .ok());
  ASSERT_TRUE(events_.wait_for([&](auto& ev) { return output_of(ev, flood).bytes.size() > OutputPacer::kBound; }));

  // The other session answers, and keeps answering, while the flood is held back.
  for (int i = 0; i < 3; ++i) {
    std::string mark = "pong" + std::to_string(i);
    ASSERT_TRUE(session_write(manager_, other, "sleep 1; echo " + mark.substr(0, 2) + "''" + mark.substr(2) + "\n").ok());
    ASSERT_TRUE(wait_output(other, mark));
  }
  size_t held = out(flood).bytes.size();
  EXPECT_LE(held, OutputPacer::kBound + kSlack) << "the undrawn session read on";
  EXPECT_EQ(out(flood).bytes.find("flood-end"), std::string::npos);

  // The page draws: the session reads on and everything arrives, in order, once.
  ASSERT_TRUE(wait_end(flood, "flood-end", true));
  std::string all = out(flood).bytes;
  EXPECT_EQ(longest_run(all, 'x'), kFlood);
  auto seqs = out(flood).seqs;
  for (size_t i = 0; i < seqs.size(); ++i) ASSERT_EQ(seqs[i], i + 1);
  session_close(manager_, flood);
  session_close(manager_, other);
}

TEST_P(PacingTest, OutputHeldBackWhenTheShellEndsStillArrivesBeforeClosed) {
  // Less than the SSH window lets the server send ahead, more than the bound: the server
  // sends all of it and ends the shell while the session is not reading.
  constexpr size_t kTail = 1'000'000;
  std::string id = open_paced();
  ASSERT_TRUE(session_write(manager_, id, "head -c " + std::to_string(kTail) + " /dev/zero | tr '\\0' y; exit\n").ok());
  ASSERT_TRUE(events_.wait_for([&](auto& ev) { return output_of(ev, id).closed == 1; }, std::chrono::seconds(60)));
  std::string all = out(id).bytes;
  EXPECT_EQ(longest_run(all, 'y'), kTail);
  session_close(manager_, id);
}

TEST_P(PacingTest, ASessionWhosePageNeverAcknowledgesIsNotHeldBack) {
  std::string id = open();
  ASSERT_TRUE(session_write(manager_, id,
                            "head -c " + std::to_string(kFlood) + " /dev/zero | tr '\\0' z; echo; echo flood''-end\n")
                  .ok());
  ASSERT_TRUE(wait_end(id, "flood-end", false));
  std::string all = out(id).bytes;
  EXPECT_EQ(longest_run(all, 'z'), kFlood);
  session_close(manager_, id);
}

INSTANTIATE_TEST_SUITE_P(Servers, PacingTest, ::testing::Values(Kind::OpenSSH, Kind::Dropbear),
                         [](const auto& i) { return SshServer::test_name(i.param); });

}  // namespace
}  // namespace pelko::test
