// Session opening under load: 50 session_open calls sent at once to pelko-cmdhost's stdio
// host (the same code path as the binary, run in-process) beside 50 concurrent
// `ssh host true` by OpenSSH's client, against the same sshd (MaxStartups raised by the
// fixture) with the same cipher and key. Each open is timed from the moment all of them
// were sent (or all clients started) to its answer (or its client's exit); the figures are
// the median and the maximum (= all done). Each side runs twice; the first engine round is
// the first use of the process (libssh set-up, the host key stored for the first time).
//   bench_open [N] [--rtt=MS]   (N sessions, default 50; --rtt: through a relay on 127.0.0.1
//                                that adds MS/2 each way, so waits that follow one another show)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_client.h"
#include "sftp_relay.h"
#include "support/ssh_server.h"

extern char** environ;

using namespace pelko;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// What libssh proposes first. OpenSSH's client would otherwise choose the post-quantum
// sntrup761x25519 key exchange, which libssh does not offer and which costs several times
// as much CPU on both ends; the comparison is of the same handshake.
constexpr char kCipher[] = "chacha20-poly1305@openssh.com";
constexpr char kKex[] = "curve25519-sha256";

using Host = bench::HostClient;

struct Figures {
  double median = 0, max = 0;
  int failed = 0;
};

Figures figures(std::vector<double> secs, int failed) {
  Figures f;
  f.failed = failed;
  if (secs.empty()) return f;
  std::sort(secs.begin(), secs.end());
  f.median = secs.size() % 2 ? secs[secs.size() / 2] : (secs[secs.size() / 2 - 1] + secs[secs.size() / 2]) / 2;
  f.max = secs.back();
  return f;
}

Figures engine_round(Host& host, const test::SshServer& srv, uint16_t port, int n, int round) {
  std::vector<std::pair<std::string, json>> opens;
  for (int i = 0; i < n; ++i) {
    json req = {{"id", "open-" + std::to_string(round) + "-" + std::to_string(i)},
                {"host", srv.host()},
                {"port", port},
                {"user", srv.key_user()},
                {"auth", {{"kind", "key"}, {"keyPath", srv.key_path(test::KeyType::Ed25519)}}},
                {"cols", 120},
                {"rows", 32}};
    opens.emplace_back("session_open", json{{"req", req}});
  }
  auto t0 = Clock::now();
  auto ids = host.send(opens);
  std::vector<double> secs;
  int failed = 0;
  for (int id : ids) {
    auto r = host.wait(id);
    if (r.value.contains("ok")) {
      secs.push_back(std::chrono::duration<double>(r.at - t0).count());
    } else {
      if (failed++ == 0) std::fprintf(stderr, "engine: open failed: %s\n", r.value.dump().c_str());
    }
  }
  std::vector<std::pair<std::string, json>> closes;
  for (auto& [cmd, args] : opens) closes.emplace_back("session_close", json{{"id", args["req"]["id"]}});
  for (int id : host.send(closes)) host.wait(id);
  return figures(std::move(secs), failed);
}

Figures ssh_round(const test::SshServer& srv, uint16_t port, int n) {
  std::vector<std::string> args = {"/usr/bin/ssh", "-q", "-c", kCipher, "-o", std::string("KexAlgorithms=") + kKex, "-F", "/dev/null", "-o",
                                   "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                                   "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "ControlMaster=no", "-o",
                                   "ControlPath=none", "-i", srv.key_path(test::KeyType::Ed25519), "-p",
                                   std::to_string(port), srv.key_user() + "@" + srv.host(), "true"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::map<pid_t, int> running;
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) running[pid] = i;
  }
  posix_spawn_file_actions_destroy(&fa);
  std::vector<double> secs;
  int failed = n - static_cast<int>(running.size());
  while (!running.empty()) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0) break;
    if (!running.erase(pid)) continue;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      secs.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    } else {
      ++failed;
    }
  }
  return figures(std::move(secs), failed);
}

// Waits until the server's per-connection processes are gone, so rounds do not overlap.
void settle(const test::SshServer& srv) {
  for (int i = 0; i < 300 && srv.child_process_count() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void line(const char* what, const Figures& f, int n) {
  std::printf("%-28s median %6.2f s  max %6.2f s", what, f.median, f.max);
  if (f.failed) std::printf("  (%d of %d failed)", f.failed, n);
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // the relay writes to sockets the clients may have closed
  int n = 50, rtt_ms = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--rtt=", 0) == 0) {
      rtt_ms = std::atoi(a.c_str() + 6);
    } else {
      n = std::atoi(a.c_str());
    }
  }
  if (n < 1 || rtt_ms < 0) {
    std::fprintf(stderr, "usage: bench_open [N] [--rtt=MS]\n");
    return 2;
  }
  auto srv = test::SshServer::start(test::SshServer::Kind::OpenSSH);
  if (!srv) {
    std::fprintf(stderr, "sshd: %s\n", test::SshServer::last_error().c_str());
    return 1;
  }
  std::string root = "/dev/shm/pelko-bench-open-" + std::to_string(::getpid());
  fs::create_directories(root + "/appdata");
  fs::create_directories(root + "/config");
  ::setenv("APPDATA", (root + "/appdata").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);

  std::unique_ptr<bench::DelayRelay> relay;
  uint16_t port = srv->port();
  if (rtt_ms > 0) {
    relay = std::make_unique<bench::DelayRelay>(srv->port(), std::chrono::milliseconds(rtt_ms / 2));
    port = relay->port();
  }
  std::printf("%d sessions opened at once, cipher %s, key exchange %s, ed25519 key login, 127.0.0.1%s\n", n,
              kCipher, kKex, rtt_ms ? (", " + std::to_string(rtt_ms) + " ms round trip").c_str() : "");
  Figures s1 = ssh_round(*srv, port, n);
  settle(*srv);
  Figures e1, e2;
  {
    Host host;
    e1 = engine_round(host, *srv, port, n, 1);
    settle(*srv);
    e2 = engine_round(host, *srv, port, n, 2);
    settle(*srv);
  }
  Figures s2 = ssh_round(*srv, port, n);
  line("ssh host true, round 1", s1, n);
  line("ssh host true, round 2", s2, n);
  line("pelko session_open, round 1", e1, n);
  line("pelko session_open, round 2", e2, n);
  double ssh_max = std::min(s1.max, s2.max), eng_max = std::min(e1.max, e2.max);
  std::printf("all done: pelko %.2f s vs ssh %.2f s (ratio %.2f, best rounds)\n", eng_max, ssh_max,
              ssh_max > 0 ? eng_max / ssh_max : 0.0);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
