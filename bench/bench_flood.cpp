// Terminal floods through the stdio host (the dispatcher pelko-cmdhost runs): the largest
// session_event data event while 3 MB of output flows, without acknowledgements and with
// session_ack sent the way the page sends it (every 32 KiB taken in, the latest number);
// and Ctrl+C during `cat` of a 16 MB log until the prompt is back, with the page's
// acknowledgements. Prints each figure of three runs, the best and the spread, the load
// average and the clock time.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "host_client.h"
#include "support/ssh_server.h"
#include "util/base64.h"

namespace {

using pelko::bench::HostClient;
using pelko::bench::load_average;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr size_t kAckEvery = 32 * 1024;  // ui/src/terminal/drawnAck.ts

// One session's output as a page sees it.
struct Page {
  std::mutex mu;
  size_t bytes = 0;
  size_t largest = 0;
  size_t since_ack = 0;
  std::string tail;
  bool ack = false;
  HostClient* host = nullptr;
  std::string id;

  void take(const json& p) {
    if (p.value("type", "") != "data" || p.value("id", "") != id) return;
    std::string b = pelko::base64_decode(p["bytes"].get<std::string>()).value_or("");
    uint64_t seq = p["seq"].get<uint64_t>();
    std::lock_guard l(mu);
    bytes += b.size();
    largest = std::max(largest, b.size());
    tail = (tail + b).substr(tail.size() + b.size() > 256 ? tail.size() + b.size() - 256 : 0);
    since_ack += b.size();
    if (ack && since_ack >= kAckEvery) {
      since_ack = 0;
      host->send({{"session_ack", json{{"id", id}, {"seq", seq}}}});
    }
  }
  bool wait_tail(const std::string& mark, std::chrono::seconds limit = std::chrono::seconds(120)) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      {
        std::lock_guard l(mu);
        if (tail.find(mark) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

struct Run {
  size_t largest = 0;
  double seconds = 0;
};

bool open(HostClient& host, const pelko::test::SshServer& srv, const std::string& id) {
  auto [ok, text] = host.call(
      "session_open", json{{"req",
                            {{"id", id}, {"host", "127.0.0.1"}, {"port", srv.port()}, {"user", srv.password_user()},
                             {"auth", {{"kind", "password"}, {"password", srv.password()}}}}}});
  if (!ok) std::fprintf(stderr, "open: %s\n", text.c_str());
  return ok;
}

void type(HostClient& host, const std::string& id, const std::string& text) {
  json bytes = json::array();
  for (unsigned char c : text) bytes.push_back(c);
  host.call("session_write", json{{"id", id}, {"bytes", bytes}});
}

// 3 MB of one kind of output; the largest data event.
Run flood(const pelko::test::SshServer& srv, bool ack, int n) {
  Page page;  // outlives the host, whose reader thread calls it until the host is gone
  HostClient host;
  page.host = &host;
  page.id = "f" + std::to_string(n);
  page.ack = ack;
  host.on_event("session_event", [&](const json& p) { page.take(p); });
  Run r;
  if (!open(host, srv, page.id)) return r;
  type(host, page.id, "PS1='$ '; echo re''ady\n");
  page.wait_tail("ready");
  {
    std::lock_guard l(page.mu);
    page.largest = 0;
  }
  auto t0 = Clock::now();
  type(host, page.id, "head -c 3000000 /dev/zero | tr '\\0' x; echo; echo flood''-end\n");
  page.wait_tail("flood-end");
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::lock_guard l(page.mu);
  r.largest = page.largest;
  host.call("session_close", json{{"id", page.id}});
  return r;
}

// Ctrl+C once 2 MB of the log have arrived; seconds until the prompt is back.
double interrupt(const pelko::test::SshServer& srv, const std::string& log, int n) {
  Page page;
  HostClient host;
  page.host = &host;
  page.id = "c" + std::to_string(n);
  page.ack = true;
  host.on_event("session_event", [&](const json& p) { page.take(p); });
  if (!open(host, srv, page.id)) return -1;
  type(host, page.id, "PS1='PRO''MPT> '; echo re''ady\n");
  page.wait_tail("PROMPT> ");
  type(host, page.id, "cat " + log + "\n");
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard l(page.mu);
    if (page.bytes > (2u << 20)) {
      page.tail.clear();
      break;
    }
  }
  auto t0 = Clock::now();
  type(host, page.id, "\x03");
  bool back = page.wait_tail("PROMPT> ");
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  host.call("session_close", json{{"id", page.id}});
  return back ? s : -1;
}

std::string clock_text() {
  std::time_t t = std::time(nullptr);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&t));
  return buf;
}

}  // namespace

int main() {
  auto srv = pelko::test::SshServer::start(pelko::test::SshServer::Kind::OpenSSH);
  if (!srv) {
    std::fprintf(stderr, "sshd: %s\n", pelko::test::SshServer::last_error().c_str());
    return 1;
  }
  std::string dir = "/dev/shm/pelko-flood-bench-" + std::to_string(::getpid());
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  std::string log = dir + "/app.log";
  {
    // Log-like lines of 100 characters: an 8-digit number and words.
    std::ofstream f(log);
    const std::string words = " INFO request handled path=/api/v1/items status=200 user=alice elapsed_ms=12 ok ok";
    for (int i = 0; i < 160000; ++i) {
      char num[16];
      std::snprintf(num, sizeof num, "%08d", i);
      std::string line = num + words;
      line.resize(99, '.');
      f << line << '\n';
    }
  }
  ::chmod(log.c_str(), 0644);
  std::printf("bench_flood %s | load average before %s\n", clock_text().c_str(), load_average().c_str());
  int rc = 0;
  // Interleaved: without, with, with, without, ...
  std::vector<Run> without, with;
  for (int i = 0; i < 3; ++i) {
    bool first_with = i % 2 == 1;
    for (int k = 0; k < 2; ++k) {
      bool ack = (k == 0) == first_with;
      Run r = flood(*srv, ack, i * 2 + k);
      (ack ? with : without).push_back(r);
      if (r.largest == 0) rc = 1;
    }
  }
  auto report = [](const char* name, const std::vector<Run>& runs) {
    size_t lo = SIZE_MAX, hi = 0;
    std::string each;
    for (auto& r : runs) {
      lo = std::min(lo, r.largest);
      hi = std::max(hi, r.largest);
      each += " " + std::to_string(r.largest) + " B (" + std::to_string(r.seconds).substr(0, 5) + " s)";
    }
    std::printf("bench_flood largest data event of 3 MB %s: best %zu B, worst %zu B | runs:%s\n", name, lo, hi,
                each.c_str());
  };
  report("without session_ack", without);
  report("with session_ack every 32 KiB", with);
  std::vector<double> ctrl_c;
  for (int i = 0; i < 3; ++i) ctrl_c.push_back(interrupt(*srv, log, i));
  std::string each;
  double best = 1e9;
  for (double s : ctrl_c) {
    each += " " + std::to_string(s).substr(0, 5) + " s";
    if (s >= 0) best = std::min(best, s);
    else rc = 1;
  }
  std::printf("bench_flood Ctrl+C during cat of a 16 MB log until the prompt: best %.3f s | runs:%s\n", best,
              each.c_str());
  std::printf("bench_flood load average after %s | %s\n", load_average().c_str(), clock_text().c_str());
  fs::remove_all(dir);
  return rc;
}
