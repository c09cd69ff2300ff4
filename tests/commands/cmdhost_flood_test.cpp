// pelko-cmdhost under a terminal flood whose page stops acknowledging: the session stops
// reading once the bound of undrawn output is reached, no data event passes the batch
// limit, and the remote writer is held back by the SSH window instead of running ahead.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmdhost_client.h"
#include "support/ssh_server.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace pelko::test {
namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// The back end's figures (engine/session): the batch limit of a data event, the bound of
// output taken in and not acknowledged, the largest piece the channel hands over at once,
// and how long a stopped session waits for an acknowledgement before it reads on anyway.
constexpr size_t kBatch = 65536;
constexpr size_t kBound = 512 * 1024;
constexpr size_t kPiece = 16384;
constexpr auto kStallLimit = std::chrono::seconds(5);
// More than the SSH window, what libssh and the channel hold behind it, sshd's buffer and
// the PTY's together may ever keep between the writer and the page.
constexpr size_t kMaxLead = 8u << 20;

// Writes `blocks` blocks of 64 KiB of one long line, noting after each how much it wrote.
const char kWriter[] = R"PY(
import os, sys
blocks, prog = int(sys.argv[1]), sys.argv[2]
for i in range(blocks):
    sys.stdout.buffer.write(b'x' * 65536)
    sys.stdout.buffer.flush()
    with open(prog + '.tmp', 'w') as f:
        f.write(str((i + 1) * 65536))
    os.replace(prog + '.tmp', prog)
sys.stdout.buffer.write(b'\nflood-end\n')
sys.stdout.buffer.flush()
)PY";

struct Seen {
  size_t bytes = 0;      // output received
  size_t largest = 0;    // the largest data event
  uint64_t last_seq = 0;
  std::string tail;      // the last 4 KiB, for markers
};

Seen look(CmdHost& host, const std::string& id) {
  Seen s;
  for (auto& e : host.events("session_event")) {
    if (e.payload["type"] != "data" || e.payload["id"] != id) continue;
    std::string b = base64_decode(e.payload["bytes"].get<std::string>()).value_or("");
    s.bytes += b.size();
    s.largest = std::max(s.largest, b.size());
    s.last_seq = e.payload["seq"].get<uint64_t>();
    s.tail = (s.tail + b).substr(s.tail.size() + b.size() > 4096 ? s.tail.size() + b.size() - 4096 : 0);
  }
  return s;
}

size_t written(const std::string& progress) {
  std::ifstream f(progress);
  size_t n = 0;
  f >> n;
  return n;
}

class CmdhostFlood : public ::testing::TestWithParam<SshServer::Kind> {};

// Waits until neither the writer nor the output has moved for a while (the session has
// stopped and the server waits on the window), or the writer has finished.
void wait_until_still(CmdHost& host, const std::string& id, const std::string& progress) {
  size_t last_w = SIZE_MAX, last_b = SIZE_MAX;
  auto since = Clock::now();
  const auto give_up = Clock::now() + std::chrono::minutes(3);  // against a hang only
  while (Clock::now() - since < std::chrono::milliseconds(1500) && Clock::now() < give_up) {
    size_t w = written(progress), b = look(host, id).bytes;
    if (w != last_w || b != last_b) {
      last_w = w;
      last_b = b;
      since = Clock::now();
    }
    if (look(host, id).tail.find("flood-end") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

TEST_P(CmdhostFlood, WithheldAcknowledgementsStopTheSessionAndHoldTheServerBack) {
  auto srv = SshServer::start(GetParam());
  ASSERT_TRUE(srv) << SshServer::last_error();
  CmdHost host;
  auto r = host.call("session_open", json{{"req",
                                           {{"id", "s1"}, {"host", "127.0.0.1"}, {"port", srv->port()},
                                            {"user", srv->password_user()},
                                            {"auth", {{"kind", "password"}, {"password", srv->password()}}}}}}
                                         .dump());
  ASSERT_TRUE(r.ok) << r.error;
  // The server's user is another account of this machine: a folder it may write in.
  namespace fs = std::filesystem;
  TempDir dir("pelko-flood");
  fs::permissions(dir.path(), fs::perms::all);
  std::string writer = (dir / "writer.py").string();
  std::string progress = (dir / "progress").string();
  std::ofstream(writer) << kWriter;
  fs::permissions(writer, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  auto write = [&](const std::string& text) {
    json bytes = json::array();
    for (unsigned char ch : text) bytes.push_back(ch);
    ASSERT_TRUE(host.call("session_write", json{{"id", "s1"}, {"bytes", bytes}}.dump()).ok);
  };
  write("echo re''ady\n");
  for (int i = 0; i < 3000 && look(host, "s1").tail.find("ready") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(look(host, "s1").tail.find("ready"), std::string::npos);
  // The page's first acknowledgement: from here on the session is paced. No more follow.
  Seen start = look(host, "s1");
  ASSERT_TRUE(host.call("session_ack", json{{"id", "s1"}, {"seq", start.last_seq}}.dump()).ok);
  auto acked_at = Clock::now();
  write("python3 " + writer + " 400 " + progress + "\n");  // 26 MB

  wait_until_still(host, "s1", progress);
  Seen held = look(host, "s1");
  // A stopped session reads on once per stall limit without an acknowledgement: allow for
  // that if this machine was slow enough for it to happen.
  size_t rounds = 1 + static_cast<size_t>((Clock::now() - acked_at) / kStallLimit);
  std::printf("held: %zu B since the acknowledgement, largest event %zu B, writer at %zu B\n", held.bytes - start.bytes,
              held.largest, written(progress));
  EXPECT_LE(held.bytes - start.bytes, rounds * (kBound + kPiece)) << "the session read on without acknowledgements";
  EXPECT_LE(held.largest, kBatch);
  EXPECT_EQ(held.tail.find("flood-end"), std::string::npos) << "the writer was not held back";
  EXPECT_LE(written(progress), held.bytes + kMaxLead) << "the writer ran ahead of the page";

  // The page draws everything once: the session resumes, in events within the limit, and
  // stops again one bound later, the server still held.
  ASSERT_TRUE(host.call("session_ack", json{{"id", "s1"}, {"seq", held.last_seq}}.dump()).ok);
  acked_at = Clock::now();
  for (int i = 0; i < 3000 && look(host, "s1").bytes == held.bytes; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  wait_until_still(host, "s1", progress);
  Seen again = look(host, "s1");
  rounds = 1 + static_cast<size_t>((Clock::now() - acked_at) / kStallLimit);
  std::printf("resumed: %zu B more, largest event %zu B, writer at %zu B\n", again.bytes - held.bytes, again.largest,
              written(progress));
  EXPECT_GT(again.bytes, held.bytes);
  EXPECT_LE(again.bytes - held.bytes, rounds * (kBound + kPiece));
  EXPECT_LE(again.largest, kBatch);
  EXPECT_EQ(again.tail.find("flood-end"), std::string::npos);
  EXPECT_LE(written(progress), again.bytes + kMaxLead);
  EXPECT_EQ(host.call("session_close", R"({"id":"s1"})").raw, "null");
}

INSTANTIATE_TEST_SUITE_P(Servers, CmdhostFlood, ::testing::Values(SshServer::Kind::OpenSSH, SshServer::Kind::Dropbear),
                         [](const auto& info) { return SshServer::test_name(info.param); });

}  // namespace
}  // namespace pelko::test
