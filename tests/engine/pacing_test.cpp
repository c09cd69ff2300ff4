// Output paced to the page, against real servers: a session whose page stops drawing stops
// reading its channel (the server waits on the SSH window) while another session still
// answers; acknowledgements let it read on with nothing lost; output held back when the
// shell ends still reaches the page before "closed".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "support/temp_dir.h"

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
    return events_.wait_for([&](auto& ev) { return output_of(ev, id).bytes.find(needle) != std::string::npos; },
                            kFixtureConnectLimit);
  }
  // The page has drawn everything it got so far.
  // Acknowledges every event seen so far; returns the last one's number (0: none).
  uint64_t ack_all(const std::string& id) {
    auto o = out(id);
    if (o.seqs.empty()) return 0;
    session_ack(manager_, id, o.seqs.back());
    return o.seqs.back();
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
  // A session paced from its first acknowledgement, given here; `acked` receives the number
  // of the last event it covered.
  std::string open_paced(uint64_t* acked = nullptr) {
    std::string id = open();
    EXPECT_TRUE(session_write(manager_, id, "echo re''ady\n").ok());
    EXPECT_TRUE(wait_output(id, "ready"));
    uint64_t seq = ack_all(id);
    if (acked) *acked = seq;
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

// A remote writer that records how much it has written, in blocks of 64 KiB that each
// start with "#NNNNNN:" (their number), shaped as one endless line, many short lines or
// output thick with escapes; "both" alternates digits on stdout with letters on stderr, in
// blocks of varied sizes.
const char kWriter[] = R"PY(
import os, sys
shape, blocks, prog = sys.argv[1], int(sys.argv[2]), sys.argv[3]
written = 0
def note(n):
    global written
    written += n
    with open(prog + '.tmp', 'w') as f:
        f.write(str(written))
    os.replace(prog + '.tmp', prog)
def block(i):
    head = b'#%06d:' % i
    if shape == 'line':
        body = b'x' * 65536
    elif shape == 'lines':
        body = (b'%07d\n' % i) * 8192
    else:
        body = (b'\x1b[1;3%dmab\x1b[0m\x1b[K' % (i % 8)) * 4096
    return head + body[:65536 - len(head)]
if shape == 'both':
    digits = b'0123456789' * 4000
    letters = b'abcdefghijklmnopqrstuvwxyz' * 1600
    done = [0, 0]
    for i in range(blocks):
        n = 1000 + (i * 7919) % 30000
        s = i % 2
        pat = letters if s else digits
        k = done[s] % (26 if s else 10)
        data = (pat[k:] + pat)[:n]
        (sys.stderr if s else sys.stdout).buffer.write(data)
        (sys.stderr if s else sys.stdout).buffer.flush()
        done[s] += n
        note(n)
    sys.stderr.buffer.write(b'\nFLOOD-END\n')
    sys.stderr.buffer.flush()
else:
    for i in range(blocks):
        sys.stdout.buffer.write(block(i))
        sys.stdout.buffer.flush()
        note(65536)
sys.stdout.buffer.write(b'\nflood-end\n')
sys.stdout.buffer.flush()
)PY";

// A folder the server's users may write in (they are other accounts of this machine), with
// the writer in it.
std::string writer_folder(const TempDir& dir) {
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::string writer = (dir / "writer.py").string();
  std::ofstream(writer) << kWriter;
  std::filesystem::permissions(writer, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
  return writer;
}

// What the page of a slow terminal sees: it acknowledges only once output has stopped
// coming (the back end has stopped reading), so the session stops and resumes again and
// again. Follows the session until `done` holds for the output so far. The events up to
// `acked_seq` were acknowledged before (they count as drawn).
struct SlowPage {
  size_t received = 0;        // output bytes at the page
  size_t acked_bytes = 0;     // ... of which acknowledged
  size_t worst_undrawn = 0;   // the most ever received and not acknowledged
  size_t largest_event = 0;
  size_t worst_lead = 0;      // the most the server had written beyond what the page got
  std::string bytes;
};

SlowPage follow_slowly(EventRecorder& events, SessionManager& manager, const std::string& id, uint64_t acked_seq,
                       const std::string& progress, const std::function<bool(const SlowPage&)>& done) {
  SlowPage page;
  size_t seen = 0;
  uint64_t last_seq = 0;
  int quiet = 0;
  // Only against a hang (a session that died): the test waits on the output itself.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  auto written = [&] {
    std::ifstream f(progress);
    size_t n = 0;
    f >> n;
    return n;
  };
  while (!done(page)) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the output stopped for good after " << page.received << " bytes";
      break;
    }
    auto ev = events.events();
    size_t before = page.received;
    for (; seen < ev.size(); ++seen) {
      auto v = json::parse(ev[seen].payload);
      if (ev[seen].name != "session_event" || !v || (*v)["id"] != id || (*v)["type"] != "data") continue;
      std::string b = base64_decode((*v)["bytes"].get<std::string>()).value_or("");
      last_seq = (*v)["seq"].get<uint64_t>();
      page.received += b.size();
      if (last_seq <= acked_seq) page.acked_bytes += b.size();
      page.largest_event = std::max(page.largest_event, b.size());
      page.bytes += b;
    }
    page.worst_undrawn = std::max(page.worst_undrawn, page.received - page.acked_bytes);
    size_t w = written();
    if (w > page.received) page.worst_lead = std::max(page.worst_lead, w - page.received);
    // Nothing new twice running: the session has stopped for us; draw it all.
    quiet = page.received == before ? quiet + 1 : 0;
    if (quiet >= 2 && page.acked_bytes < page.received) {
      session_ack(manager, id, last_seq);
      page.acked_bytes = page.received;
      quiet = 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  return page;
}

// How much the writer has written once it has stopped moving for a while (it waits on the
// window), or once it has finished.
size_t written_when_still(const std::string& progress) {
  auto read = [&] {
    std::ifstream f(progress);
    size_t n = 0;
    f >> n;
    return n;
  };
  size_t last = read();
  auto since = std::chrono::steady_clock::now();
  const auto give_up = since + std::chrono::minutes(3);  // against a hang only
  while (std::chrono::steady_clock::now() - since < std::chrono::milliseconds(1500) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    size_t now = read();
    if (now != last) {
      last = now;
      since = std::chrono::steady_clock::now();
    }
  }
  return last;
}

// The numbers of the "#NNNNNN:" blocks in `s`, in order.
std::vector<int> block_numbers(const std::string& s) {
  std::vector<int> out;
  static const std::regex head("#([0-9]{6}):");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), head); it != std::sregex_iterator(); ++it)
    out.push_back(std::stoi((*it)[1].str()));
  return out;
}

// Far more than may ever sit between the server's writer and the page: the SSH window and
// what libssh holds behind it (at most about 1.9 MB each), the channel's own inbox (as much
// again at most), sshd's buffer for the channel and the PTY's.
constexpr size_t kMaxLead = 8u << 20;

// A page that draws slowly, for three shapes of output: every data event stays within the
// batch limit, what the page has received and not acknowledged never passes the bound by
// more than one piece of the channel, the server is held back instead of running ahead
// into memory, and the output arrives whole and in order.
TEST_P(PacingTest, ASlowPageHoldsTheServerBackAndNoEventPassesTheLimit) {
  TempDir dir("pelko-pacing");
  std::string writer = writer_folder(dir);
  for (std::string shape : {"line", "lines", "escapes"}) {
    SCOPED_TRACE(shape);
    std::string progress = (dir / ("progress-" + shape)).string();
    uint64_t acked = 0;
    std::string id = open_paced(&acked);
    // 26 MB: far more than the page draws here.
    ASSERT_TRUE(session_write(manager_, id, "python3 " + writer + " " + shape + " 400 " + progress + "\n").ok());
    // Until 3 MB have been drawn (or the writer's end, which must not come).
    auto page = follow_slowly(events_, manager_, id, acked, progress, [](const SlowPage& p) {
      return p.received >= (3u << 20) || p.bytes.find("flood-end") != std::string::npos;
    });
    std::printf("%s: largest event %zu B, most undrawn %zu B, writer ahead of the page by at most %zu B\n",
                shape.c_str(), page.largest_event, page.worst_undrawn, page.worst_lead);
    EXPECT_EQ(page.bytes.find("flood-end"), std::string::npos) << "the writer was not held back";
    EXPECT_LE(page.largest_event, session::ShellReader::kMaxBatch);
    EXPECT_LE(page.worst_undrawn, OutputPacer::kBound + 16384);
    EXPECT_LE(page.worst_lead, kMaxLead);
    // The page stops drawing: the writer soon stops too, not far ahead of the page.
    size_t still = written_when_still(progress);
    size_t got = out(id).bytes.size();
    EXPECT_LT(still, 400u * 65536) << "the writer finished while the page drew nothing";
    EXPECT_LE(still, got + kMaxLead) << "the writer ran ahead while the session was stopped";
    auto numbers = block_numbers(page.bytes);
    ASSERT_GE(numbers.size(), 40u);
    for (size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], static_cast<int>(i));
    session_close(manager_, id);
  }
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
  // Delivered in events of the usual size, not in one piece.
  size_t largest = 0;
  for (const auto& e : events_.events()) {
    auto v = json::parse(e.payload);
    if (v && (*v)["id"] == id && (*v)["type"] == "data")
      largest = std::max(largest, base64_decode((*v)["bytes"].get<std::string>()).value_or("").size());
  }
  EXPECT_LE(largest, session::ShellReader::kMaxBatch);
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

// Without a PTY the shell's stderr comes as its own stream: digits on stdout and letters on
// stderr, in blocks of varied sizes, with the session stopped and resumed many times on the
// way. Each stream arrives whole and in its own order, in events within the limit.
TEST(PacingStreams, StdoutAndStderrInterleavedThroughStopsAndResumes) {
  auto srv = SshServer::start(Kind::OpenSSH, SshServerOptions{.no_pty = true});
  ASSERT_TRUE(srv) << SshServer::last_error();
  EventRecorder events;
  SessionManager manager(events);
  MapKnownHosts hosts;
  SessionOptions opts;
  opts.pace_stall_limit = std::chrono::minutes(10);
  auto req = password_request(*srv, srv->password());
  ASSERT_TRUE(open_session(manager, hosts.access(), req, opts).ok());
  const std::string id = req.id;
  ASSERT_TRUE(session_write(manager, id, "echo re''ady\n").ok());
  ASSERT_TRUE(events.wait_for([&](auto& ev) { return output_of(ev, id).bytes.find("ready") != std::string::npos; }));
  const uint64_t acked = output_of(events.events(), id).seqs.back();
  session_ack(manager, id, acked);
  TempDir dir("pelko-pacing");
  std::string writer = writer_folder(dir), progress = (dir / "progress").string();
  ASSERT_TRUE(session_write(manager, id, "python3 " + writer + " both 200 " + progress + "\n").ok());
  // Until both streams have ended.
  auto page = follow_slowly(events, manager, id, acked, progress, [](const SlowPage& p) {
    return p.bytes.find("flood-end") != std::string::npos && p.bytes.find("FLOOD-END") != std::string::npos;
  });
  EXPECT_LE(page.largest_event, session::ShellReader::kMaxBatch);
  EXPECT_LE(page.worst_undrawn, OutputPacer::kBound + 16384);
  std::string digits, letters;
  size_t start = page.bytes.find("ready\n");
  ASSERT_NE(start, std::string::npos);
  std::string rest = page.bytes.substr(start + 6);
  for (const char* mark : {"flood-end", "FLOOD-END"}) rest.erase(rest.find(mark), 9);
  for (char ch : rest) {
    if (ch >= '0' && ch <= '9') digits += ch;
    else if (ch >= 'a' && ch <= 'z') letters += ch;
  }
  ASSERT_EQ(digits.size() + letters.size(), [&] {
    std::ifstream f(progress);
    size_t n = 0;
    f >> n;
    return n;
  }());
  for (size_t i = 0; i < digits.size(); ++i) ASSERT_EQ(digits[i], '0' + static_cast<char>(i % 10)) << i;
  for (size_t i = 0; i < letters.size(); ++i) ASSERT_EQ(letters[i], 'a' + static_cast<char>(i % 26)) << i;
  session_close(manager, id);
}

INSTANTIATE_TEST_SUITE_P(Servers, PacingTest, ::testing::Values(Kind::OpenSSH, Kind::Dropbear),
                         [](const auto& i) { return SshServer::test_name(i.param); });

}  // namespace
}  // namespace pelko::test
