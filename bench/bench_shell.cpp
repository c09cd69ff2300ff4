// Shell benchmark: keystroke echo round trip (p50, p99) and shell output throughput (256 MiB)
// through the engine, beside OpenSSH's `ssh` against the same sshd in the same run.
#include <poll.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "engine/session/session.h"
#include "support/ssh_server.h"
#include "util/json.h"

using namespace pelko;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kBytes = size_t{256} << 20;
constexpr int kEchoes = 300;

// Keystrokes come at a typist's pace, at moments unrelated to the engine's output tick;
// both legs use the same pauses.
std::vector<int> typing_pauses_us() {
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<int> d(20000, 60000);
  std::vector<int> out(kEchoes);
  for (auto& v : out) v = d(rng);
  return out;
}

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
  int fd = -1;   // the pty master: ssh's terminal
  int out = -1;  // what ssh prints: the pty master, or a pipe when asked for
};

// Starts OpenSSH's ssh on a pty of its own, as a user would run it in a terminal: it asks
// the server for a PTY (-tt) with the modes of its local terminal (a fresh pty's defaults,
// like a terminal window's), then puts the local terminal in raw mode itself.
// With stdout_pipe, ssh prints into a pipe instead of the terminal, so a local pty does not
// cap how fast its output can be drained.
Child spawn_ssh(const test::SshServer& srv, const std::string& remote_cmd, bool stdout_pipe = false) {
  std::vector<std::string> args = {"/usr/bin/ssh", "-tt", "-q", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no",
                                   "-o", "UserKnownHostsFile=/dev/null", "-o", "GlobalKnownHostsFile=/dev/null",
                                   "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "ControlMaster=no",
                                   "-o", "ControlPath=none", "-i", srv.key_path(test::KeyType::Ed25519), "-p",
                                   std::to_string(srv.port()), srv.key_user() + "@127.0.0.1"};
  if (!remote_cmd.empty()) args.push_back(remote_cmd);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  winsize ws{32, 120, 0, 0};
  int pipefd[2] = {-1, -1};
  if (stdout_pipe && pipe2(pipefd, O_CLOEXEC) != 0) return {};
  Child c;
  c.pid = forkpty(&c.fd, nullptr, nullptr, &ws);
  if (c.pid == 0) {
    if (stdout_pipe) dup2(pipefd[1], 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (stdout_pipe) {
    close(pipefd[1]);
    c.out = pipefd[0];
  } else {
    c.out = c.fd;
  }
  if (c.pid < 0) {
    if (c.out >= 0 && c.out != c.fd) close(c.out);
    c.fd = c.out = -1;
  }
  return c;
}

// Ends the child: SIGTERM, then SIGKILL if it lingers; closes the pty.
void stop_child(Child& c) {
  if (c.pid > 0) {
    ::kill(c.pid, SIGTERM);
    int st = 0;
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
      gone = waitpid(c.pid, &st, WNOHANG) == c.pid;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!gone) {
      ::kill(c.pid, SIGKILL);
      waitpid(c.pid, &st, 0);
    }
    c.pid = -1;
  }
  if (c.out >= 0 && c.out != c.fd) close(c.out);
  if (c.fd >= 0) close(c.fd);
  c.fd = c.out = -1;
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
  if (c.pid < 0) return {0, 0};
  std::string acc;
  (void)!write(c.fd, "echo rea$((0))dy\r", 17);
  if (!read_until(c.fd, "rea0dy", acc, 20000)) {
    std::fprintf(stderr, "ssh: no answer from the shell\n");
    stop_child(c);
    return {0, 0};
  }
  // Let the prompt arrive before timing.
  read_until(c.fd, "\x01" "never", acc, 300);
  std::vector<double> ms;
  auto pauses = typing_pauses_us();
  for (int i = 0; i < kEchoes; ++i) {
    char ch = static_cast<char>('a' + i % 26);
    std::this_thread::sleep_for(std::chrono::microseconds(pauses[i]));
    acc.clear();
    auto t0 = Clock::now();
    (void)!write(c.fd, &ch, 1);
    if (!read_until(c.fd, std::string(1, ch), acc)) {
      std::fprintf(stderr, "ssh: echo %d lost (got %zu bytes)\n", i, acc.size());
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  (void)!write(c.fd, "\x15" "exit\r", 6);
  acc.clear();
  read_until(c.fd, "\x01" "never", acc, 1000);
  stop_child(c);
  if (ms.empty()) return {0, 0};
  return {pct(ms, 0.5), pct(ms, 0.99)};
}

double ssh_throughput(const test::SshServer& srv) {
  Child c = spawn_ssh(srv, "stty raw -echo; echo rea$((0))dy; head -c " + std::to_string(kBytes) + " /dev/zero", true);
  if (c.pid < 0) return 0;
  std::string acc;
  if (!read_until(c.out, "rea0dy", acc, 20000)) {
    std::fprintf(stderr, "ssh: no answer from the shell\n");
    stop_child(c);
    return 0;
  }
  auto t0 = Clock::now();
  // Whatever followed the ready line ("rea0dy\n", the terminal is raw) counts already.
  size_t after = acc.find("rea0dy") + 7;
  size_t total = acc.size() > after ? acc.size() - after : 0;
  static char buf[1 << 16];
  while (total < kBytes) {
    pollfd p{c.out, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    ssize_t n = read(c.out, buf, sizeof buf);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  stop_child(c);
  if (total < kBytes) std::fprintf(stderr, "ssh: only %zu of %zu bytes arrived\n", total, kBytes);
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
  (void)session_write(m, "bench-echo", "stty -icanon; echo rea$((0))dy\n");
  size_t before = 0;
  // Wait until the greeting and the ready line are through, then let output settle.
  sink.wait_total(1, std::chrono::seconds(20));
  for (size_t last = 0; last != sink.total() || last == 0;) {
    last = sink.total();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::vector<double> ms;
  auto pauses = typing_pauses_us();
  for (int i = 0; i < kEchoes; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(pauses[i]));
    before = sink.total();
    auto t0 = Clock::now();
    (void)session_write(m, "bench-echo", std::string(1, static_cast<char>('a' + i % 26)));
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
  (void)session_write(m, "bench-cat", "stty raw -echo; echo rea$((0))dy\n");
  sink.wait_total(1, std::chrono::seconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  size_t base = sink.total();
  auto t0 = Clock::now();
  (void)session_write(m, "bench-cat", "head -c " + std::to_string(kBytes) + " /dev/zero\r");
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
