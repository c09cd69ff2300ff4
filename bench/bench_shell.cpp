// Shell benchmark: keystroke echo round trip (p50, p99) and shell output throughput (256 MiB)
// through the engine, beside OpenSSH's `ssh` against the same sshd in the same run.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "engine/session.h"
#include "support/ssh_server.h"
#include "util/json.h"

extern char** environ;

using namespace pelko;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kBytes = size_t{256} << 20;
constexpr int kEchoes = 300;

// Counts output bytes of one session and lets the bench wait for a total.
class CountingSink final : public EventSink {
 public:
  void emit(std::string_view, std::string payload) override {
    auto pos = payload.find("\"bytes\":\"");
    if (pos == std::string::npos) return;
    size_t start = pos + 9, end = payload.find('"', start);
    size_t len = end - start;
    size_t pad = (len && payload[end - 1] == '=') + (len > 1 && payload[end - 2] == '=');
    {
      std::lock_guard<std::mutex> l(mu_);
      total_ += len / 4 * 3 - pad;
    }
    cv_.notify_all();
  }
  size_t total() {
    std::lock_guard<std::mutex> l(mu_);
    return total_;
  }
  bool wait_total(size_t n, std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, limit, [&] { return total_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t total_ = 0;
};

struct Child {
  pid_t pid = -1;
  int in = -1, out = -1;
};

Child spawn_ssh(const test::SshServer& srv, const std::string& remote_cmd) {
  std::vector<std::string> args = {"/usr/bin/ssh", "-tt", "-q", "-o", "StrictHostKeyChecking=no", "-o",
                                   "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-F", "/dev/null",
                                   "-i", srv.key_path(test::KeyType::Ed25519), "-p", std::to_string(srv.port()),
                                   srv.key_user() + "@127.0.0.1"};
  if (!remote_cmd.empty()) args.push_back(remote_cmd);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
  posix_spawn_file_actions_addclose(&fa, to_child[1]);
  posix_spawn_file_actions_addclose(&fa, from_child[0]);
  Child c;
  posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(to_child[0]);
  close(from_child[1]);
  c.in = to_child[1];
  c.out = from_child[0];
  return c;
}

// Reads from fd until `needle` has been seen after the call began.
bool read_until(int fd, const std::string& needle, std::string& acc, int timeout_ms = 2000) {
  char buf[65536];
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (acc.find(needle) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0 || poll(&p, 1, left) <= 0) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    acc.append(buf, n);
  }
  return true;
}

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

struct Echo {
  double p50, p99;
};

Echo ssh_echo(const test::SshServer& srv) {
  Child c = spawn_ssh(srv, "");
  std::string acc;
  (void)!write(c.in, "echo rea$((0))dy\n", 17);
  if (!read_until(c.out, "rea0dy", acc, 20000)) {
    std::fprintf(stderr, "ssh: no answer from the shell\n");
    kill(c.pid, SIGTERM);
    int st;
    waitpid(c.pid, &st, 0);
    return {0, 0};
  }
  std::vector<double> ms;
  for (int i = 0; i < kEchoes; ++i) {
    char ch = static_cast<char>('a' + i % 26);
    acc.clear();
    auto t0 = Clock::now();
    (void)!write(c.in, &ch, 1);
    if (!read_until(c.out, std::string(1, ch), acc)) break;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  (void)!write(c.in, "\x15exit\n", 6);
  close(c.in);
  close(c.out);
  int st;
  waitpid(c.pid, &st, 0);
  return {pct(ms, 0.5), pct(ms, 0.99)};
}

double ssh_throughput(const test::SshServer& srv) {
  Child c = spawn_ssh(srv, "stty raw -echo; head -c " + std::to_string(kBytes) + " /dev/zero");
  char buf[1 << 16];
  size_t total = 0;
  auto t0 = Clock::now();
  ssize_t n;
  while ((n = read(c.out, buf, sizeof buf)) > 0) total += n;
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  close(c.in);
  close(c.out);
  int st;
  waitpid(c.pid, &st, 0);
  return total / secs / (1 << 20);
}

OpenRequest key_request(const test::SshServer& srv, const std::string& id) {
  OpenRequest r;
  r.id = id;
  r.host = srv.host();
  r.port = srv.port();
  r.user = srv.key_user();
  r.auth = KeyAuth{srv.key_path(test::KeyType::Ed25519), std::nullopt};
  return r;
}

KnownHostsAccess no_store() {
  return {[](const std::string&) { return std::nullopt; }, [](const std::string&, const std::string&) {}};
}

Echo engine_echo(const test::SshServer& srv) {
  CountingSink sink;
  SessionManager m(sink);
  auto info = open_session(m, no_store(), key_request(srv, "bench-echo"));
  if (!info) {
    std::fprintf(stderr, "open failed: %s\n", info.error().c_str());
    return {0, 0};
  }
  session_write(m, "bench-echo", "stty -icanon; echo rea$((0))dy\n");
  size_t before = 0;
  // Wait until the greeting and the ready line are through, then let output settle.
  sink.wait_total(1, std::chrono::seconds(20));
  for (size_t last = 0; last != sink.total() || last == 0;) {
    last = sink.total();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::vector<double> ms;
  for (int i = 0; i < kEchoes; ++i) {
    before = sink.total();
    auto t0 = Clock::now();
    session_write(m, "bench-echo", std::string(1, static_cast<char>('a' + i % 26)));
    if (!sink.wait_total(before + 1, std::chrono::seconds(10))) break;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  session_close(m, "bench-echo");
  return {pct(ms, 0.5), pct(ms, 0.99)};
}

double engine_throughput(const test::SshServer& srv) {
  CountingSink sink;
  SessionManager m(sink);
  auto info = open_session(m, no_store(), key_request(srv, "bench-cat"));
  if (!info) return 0;
  session_write(m, "bench-cat", "stty raw -echo; echo rea$((0))dy\n");
  sink.wait_total(1, std::chrono::seconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  size_t base = sink.total();
  auto t0 = Clock::now();
  session_write(m, "bench-cat", "head -c " + std::to_string(kBytes) + " /dev/zero\r");
  sink.wait_total(base + kBytes, std::chrono::seconds(300));
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  session_close(m, "bench-cat");
  return (sink.total() - base) / secs / (1 << 20);
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  auto srv = test::SshServer::start(test::SshServer::Kind::OpenSSH);
  if (!srv) {
    std::fprintf(stderr, "bench_shell: %s\n", test::SshServer::last_error().c_str());
    return 1;
  }
  std::fprintf(stderr, "ssh echo...\n");
  Echo se = ssh_echo(*srv);
  std::fprintf(stderr, "engine echo...\n");
  Echo ee = engine_echo(*srv);
  std::fprintf(stderr, "ssh output...\n");
  double st = ssh_throughput(*srv);
  std::fprintf(stderr, "engine output...\n");
  double et = engine_throughput(*srv);
  std::printf("bench_shell echo round trip   ssh p50 %.2f ms p99 %.2f ms | engine p50 %.2f ms p99 %.2f ms | "
              "engine-ssh p50 %+.2f ms (aim: within 16 ms)\n",
              se.p50, se.p99, ee.p50, ee.p99, ee.p50 - se.p50);
  std::printf("bench_shell output 256 MiB    ssh %.1f MiB/s | engine %.1f MiB/s | ratio %.2f (aim >= 0.8)\n", st, et,
              st > 0 ? et / st : 0.0);
  return 0;
}
