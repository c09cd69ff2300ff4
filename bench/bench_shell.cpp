// Shell benchmark: keystroke echo round trip (p50, p99) and shell output throughput (256 MiB)
// through the engine, beside OpenSSH's `ssh` against the same sshd in the same run.
// Output is timed alike on both sides: from the command's start until the last byte has
// been read from a pipe (ssh's stdout; the engine's event lines as pelko-cmdhost writes
// them), interleaved ssh, engine, engine, ssh; each side's best and spread are printed with
// the load average. BENCH_SHELL_NO_ECHO=1 skips the echo part.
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
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "bench_util.h"
#include "cmdhost/stdio_host.h"
#include "engine/session/session.h"
#include "support/session_wait.h"
#include "support/ssh_server.h"
#include "util/json.h"

using namespace pelko;

using pelko::engine::KeyAuth;
using pelko::engine::KnownHostsAccess;
using pelko::engine::OpenRequest;
using pelko::session::SessionManager;
using pelko::session::open_session;
using pelko::session::session_close;
using pelko::test::session_write;

using Clock = std::chrono::steady_clock;
using pelko::bench::CountingSink;
using pelko::bench::load_average;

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
  return {[](const std::string&, const std::string&) -> std::optional<std::string> { return std::nullopt; }};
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

// Reads event lines from the transport's pipe and counts the output bytes of data events.
class LineCounter {
 public:
  explicit LineCounter(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~LineCounter() { thread_.join(); }
  size_t total() {
    std::lock_guard<std::mutex> l(mu_);
    return total_;
  }
  bool wait_total(size_t n, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, limit, [&] { return total_ >= n; });
  }

 private:
  void run() {
    std::string acc;
    std::vector<char> buf(1 << 16);
    for (;;) {
      ssize_t n = read(fd_, buf.data(), buf.size());
      if (n <= 0) break;
      acc.append(buf.data(), static_cast<size_t>(n));
      size_t start = 0, added = 0;
      for (;;) {
        size_t nl = acc.find('\n', start);
        if (nl == std::string::npos) break;
        std::string_view line(acc.data() + start, nl - start);
        auto pos = line.find("\"bytes\":\"");
        if (pos != std::string_view::npos) {
          size_t b = pos + 9, e = line.find('"', b);
          size_t len = e - b;
          size_t pad = (len && line[e - 1] == '=') + (len > 1 && line[e - 2] == '=');
          added += len / 4 * 3 - pad;
        }
        start = nl + 1;
      }
      acc.erase(0, start);
      if (added) {
        std::lock_guard<std::mutex> l(mu_);
        total_ += added;
        cv_.notify_all();
      }
    }
  }
  int fd_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t total_ = 0;
  std::thread thread_;
};

double engine_throughput(const test::SshServer& srv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 0;
  double rate = 0;
  {
    LineCounter counter(fds[0]);
    {
      commands::LineWriter out(fds[1]);
      commands::LineEventSink sink(out);
      SessionManager m(sink);
      auto info = open_session(m, no_store(), key_request(srv, "bench-cat"));
      if (info) {
        (void)session_write(m, "bench-cat", "stty raw -echo; echo rea$((0))dy\n");
        counter.wait_total(1, std::chrono::seconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        size_t base = counter.total();
        auto t0 = Clock::now();
        (void)session_write(m, "bench-cat", "head -c " + std::to_string(kBytes) + " /dev/zero\r");
        counter.wait_total(base + kBytes, std::chrono::seconds(300));
        double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        rate = (counter.total() - base) / secs / (1 << 20);
        session_close(m, "bench-cat");
      }
    }
    close(fds[1]);  // the counter sees the end once every writer is gone
  }
  close(fds[0]);
  return rate;
}

struct Spread {
  double best, worst;
};

Spread spread(const std::vector<double>& v) {
  return {*std::max_element(v.begin(), v.end()), *std::min_element(v.begin(), v.end())};
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  auto srv = test::SshServer::start(test::SshServer::Kind::OpenSSH);
  if (!srv) {
    std::fprintf(stderr, "bench_shell: %s\n", test::SshServer::last_error().c_str());
    return 1;
  }
  std::string load_before = load_average();
  const char* no_echo = std::getenv("BENCH_SHELL_NO_ECHO");
  if (!no_echo || !*no_echo || *no_echo == '0') {
    std::fprintf(stderr, "ssh echo...\n");
    Echo se = ssh_echo(*srv);
    std::fprintf(stderr, "engine echo...\n");
    Echo ee = engine_echo(*srv);
    std::printf("bench_shell echo round trip   ssh p50 %.2f ms p99 %.2f ms | engine p50 %.2f ms p99 %.2f ms | "
                "engine-ssh p50 %+.2f ms (aim: within 16 ms)\n",
                se.p50, se.p99, ee.p50, ee.p99, ee.p50 - se.p50);
  }
  // ssh, engine, engine, ssh: a load that drifts during the run weighs on both sides alike.
  std::vector<double> st, et;
  for (int side : {0, 1, 1, 0}) {
    std::fprintf(stderr, side ? "engine output...\n" : "ssh output...\n");
    double r = side ? engine_throughput(*srv) : ssh_throughput(*srv);
    (side ? et : st).push_back(r);
    std::printf("bench_shell output run        %s %.1f MiB/s\n", side ? "engine" : "ssh   ", r);
  }
  Spread s = spread(st), e = spread(et);
  auto pct_of = [](Spread x) { return x.worst > 0 ? (x.best - x.worst) / x.worst * 100 : 0.0; };
  std::printf("bench_shell output 256 MiB    ssh best %.1f MiB/s (spread %.0f%%) | engine best %.1f MiB/s "
              "(spread %.0f%%) | ratio %.2f (aim >= 1.0)\n",
              s.best, pct_of(s), e.best, pct_of(e), s.best > 0 ? e.best / s.best : 0.0);
  std::printf("bench_shell load average      before %s | after %s\n", load_before.c_str(), load_average().c_str());
  return 0;
}
