// SFTP transfer benchmark: pelko-cmdhost's stdio host (the same code path as the
// binary: tools/cmdhost/stdio_host) beside OpenSSH's `sftp -F /dev/null` against the same
// sshd, with the same cipher, on 127.0.0.1 and through a relay adding 20 ms each way.
//   1 GiB upload and download (files on tmpfs at both ends, so the disk does not decide
//   the outcome), and a folder of 10,000 small files (`put -r`) onto a real disk, with
//   every file flushed to the disk (against `sftp -f`; plain `sftp` is shown beside it).
// Figures are wall times from connecting to closing for both clients, the faster of
// two runs each (see best_of_two), with each side's spread and the load average; the
// ratio is pelko's speed over sftp's (above 1.00 = pelko faster).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_util.h"
#include "host_client.h"
#include "sftp_relay.h"
#include "support/ssh_server.h"

extern char** environ;

using namespace pelko;
using pelko::bench::load_average;
using pelko::bench::make_file;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr char kCipher[] = "chacha20-poly1305@openssh.com";  // what libssh proposes first

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

using Host = bench::HostClient;

int run(const std::vector<std::string>& args, const std::string& stdin_text = "") {
  std::vector<char*> argv;
  std::vector<std::string> a = args;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  int p[2];
  if (::pipe(p) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[0], 0);
  posix_spawn_file_actions_addclose(&fa, p[1]);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(p[0]);
  if (rc != 0) {
    ::close(p[1]);
    return -1;
  }
  if (!stdin_text.empty()) (void)!::write(p[1], stdin_text.data(), stdin_text.size());
  ::close(p[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs one sftp batch; returns seconds, or a negative value on failure.
// With fsync, every file is flushed to the server's disk before it counts as sent (-f).
double openssh_sftp(const test::SshServer& srv, uint16_t port, const std::string& batch, bool fsync = false) {
  // Per process: two benchmarks running at once must not run each other's batch.
  std::string batch_file = "/dev/shm/pelko-bench-batch-" + std::to_string(::getpid()) + ".txt";
  std::ofstream(batch_file) << batch;
  std::vector<std::string> args = {"/usr/bin/sftp", "-q", "-b", batch_file, "-c", kCipher, "-F", "/dev/null", "-o",
                                   "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                                   "BatchMode=yes", "-i", srv.key_path(test::KeyType::Ed25519), "-P",
                                   std::to_string(port), srv.key_user() + "@127.0.0.1"};
  if (fsync) args.insert(args.begin() + 1, "-f");
  auto t0 = Clock::now();
  int rc = run(args);
  double t = seconds_since(t0);
  fs::remove(batch_file);
  return rc == 0 ? t : -1;
}

json open_req(const test::SshServer& srv, uint16_t port, const std::string& id) {
  return {{"req",
           {{"id", id}, {"host", "127.0.0.1"}, {"port", port}, {"user", srv.key_user()},
            {"auth", {{"kind", "key"}, {"keyPath", srv.key_path(test::KeyType::Ed25519)}}}}}};
}

// session_open + one transfer command + session_close, all timed (as sftp is, from its
// start to its exit); seconds, or negative on failure.
double pelko_transfer(Host& host, const test::SshServer& srv, uint16_t port, const std::string& cmd, const json& args) {
  static int n = 0;
  std::string id = "bench" + std::to_string(++n);
  auto t0 = Clock::now();
  auto open = host.call("session_open", open_req(srv, port, id));
  if (!open.first) {
    std::fprintf(stderr, "session_open: %s\n", open.second.c_str());
    return -1;
  }
  json a = args;
  a["id"] = id;
  a["task"] = "t" + id;
  auto r = host.call(cmd, a);
  host.call("session_close", {{"id", id}});
  double t = seconds_since(t0);
  if (!r.first) {
    std::fprintf(stderr, "%s: %s\n", cmd.c_str(), r.second.c_str());
    return -1;
  }
  return t;
}

constexpr double kNotRun = -2;  // --pelko-only: OpenSSH's client was not run

// Each client runs twice, in the order pelko, sftp, sftp, pelko, and keeps its faster
// run: on this machine a run's speed depends on where it falls in the sequence (memory
// freed by the previous 1 GiB file is slow to touch again), and a fixed order would
// hand that to one client. A failed run (negative time) fails the case. The spread of
// each side (slower run over faster, minus one) is kept for the report.
double g_spread_pelko = -1, g_spread_sftp = -1;

template <typename P, typename S>
std::pair<double, double> best_of_two(P pelko, S sftp) {
  auto best = [](double a, double b) { return (a < 0 || b < 0) ? -1 : std::min(a, b); };
  auto spread = [](double a, double b) { return (a <= 0 || b <= 0) ? -1 : std::max(a, b) / std::min(a, b) - 1; };
  double p1 = pelko();
  double s1 = sftp();
  double s2 = sftp();
  double p2 = pelko();
  g_spread_pelko = spread(p1, p2);
  g_spread_sftp = spread(s1, s2);
  return {best(p1, p2), best(s1, s2)};
}

void line(const char* what, double pelko_s, double ssh_s, double mib) {
  if (ssh_s == kNotRun && pelko_s >= 0) {
    std::printf("%-34s pelko %7.2f s (%7.1f MiB/s)\n", what, pelko_s, mib / pelko_s);
    std::fflush(stdout);
    return;
  }
  if (pelko_s < 0 || ssh_s < 0) {
    std::printf("%-34s failed (pelko %.2f s, sftp %.2f s)\n", what, pelko_s, ssh_s);
    return;
  }
  std::printf("%-34s pelko %7.2f s (%7.1f MiB/s, spread %3.0f%%)   sftp %7.2f s (%7.1f MiB/s, spread %3.0f%%)   "
              "ratio %.2f   load %s\n",
              what, pelko_s, mib / pelko_s, g_spread_pelko * 100, ssh_s, mib / ssh_s, g_spread_sftp * 100,
              ssh_s / pelko_s, load_average().c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // --quick: 128 MiB and 1,000 files; --small: just the many-small-files case;
  // --case=TEXT: only the cases whose label contains TEXT; --pelko-only: skip OpenSSH's
  // client (for profiling one side).
  bool quick = false, only_small = false, pelko_only = false;
  std::string only_case;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") quick = true;
    else if (a == "--small") only_small = true;
    else if (a == "--pelko-only") pelko_only = true;
    else if (a.rfind("--case=", 0) == 0) only_case = a.substr(7);
    else {
      std::fprintf(stderr, "usage: bench_sftp [--quick] [--small] [--case=TEXT] [--pelko-only]\n");
      return 2;
    }
  }
  auto wanted = [&](const std::string& label) { return only_case.empty() || label.find(only_case) != std::string::npos; };
  const uint64_t big = quick ? (128ull << 20) : (1ull << 30);
  const int small_files = quick ? 1000 : 10000;

  auto srv = test::SshServer::start(test::SshServer::Kind::OpenSSH);
  if (!srv) {
    std::fprintf(stderr, "sshd: %s\n", test::SshServer::last_error().c_str());
    return 1;
  }
  std::string root = "/dev/shm/pelko-bench-" + std::to_string(::getpid());
  fs::create_directories(root + "/remote");
  fs::create_directories(root + "/appdata");
  fs::create_directories(root + "/config");
  ::chmod(root.c_str(), 0755);
  ::chmod((root + "/remote").c_str(), 0777);
  ::setenv("APPDATA", (root + "/appdata").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  std::string src = root + "/big.bin";
  if (!only_small) make_file(src, big);
  ::chmod(src.c_str(), 0644);
  const double mib = static_cast<double>(big) / (1 << 20);

  bench::DelayRelay relay(srv->port(), std::chrono::milliseconds(20));
  Host host;
  std::printf("SFTP transfers, cipher %s, %s file\n", kCipher, quick ? "128 MiB" : "1 GiB");

  for (auto [label, port] : {std::pair{"127.0.0.1", srv->port()}, std::pair{"relay 40 ms RTT", relay.port()}}) {
    if (only_small) break;
    std::string up = root + "/remote/up.bin", down = root + "/down.bin";
    std::string up_label = std::string("upload ") + label, down_label = std::string("download ") + label;
    if (!wanted(up_label) && !wanted(down_label)) continue;
    // The download reads the uploaded file, so the upload always runs.
    auto p_up_fn = [&] {
      fs::remove(up);
      return pelko_transfer(host, *srv, port, "sftp_upload", {{"local", src}, {"remote", up}});
    };
    auto s_up_fn = [&] {
      fs::remove(up);
      return openssh_sftp(*srv, port, "put " + src + " " + up + "\n");
    };
    auto [p_up, s_up] = pelko_only ? std::pair{p_up_fn(), kNotRun} : best_of_two(p_up_fn, s_up_fn);
    if (wanted(up_label)) line(up_label.c_str(), p_up, s_up, mib);
    if (wanted(down_label)) {
      auto p_down_fn = [&] {
        fs::remove(down);
        return pelko_transfer(host, *srv, port, "sftp_download", {{"remote", up}, {"local", down}});
      };
      auto s_down_fn = [&] {
        fs::remove(down);
        return openssh_sftp(*srv, port, "get " + up + " " + down + "\n");
      };
      auto [p_down, s_down] = pelko_only ? std::pair{p_down_fn(), kNotRun} : best_of_two(p_down_fn, s_down_fn);
      line(down_label.c_str(), p_down, s_down, mib);
    }
    fs::remove(up);
    fs::remove(down);
  }

  std::fflush(stdout);
  const std::string small_label = std::to_string(small_files) + " small files";
  if (!wanted(small_label)) {
    fs::remove_all(root);
    return 0;
  }
  // Many small files: 100 folders of small files, sizes 1..4 KiB.
  std::string tree = root + "/tree";
  uint64_t tree_bytes = 0;
  for (int i = 0; i < small_files; ++i) {
    std::string d = tree + "/d" + std::to_string(i / 100);
    if (i % 100 == 0) fs::create_directories(d);
    uint64_t size = 1024 + static_cast<uint64_t>(i * 37 % 3072);
    make_file(d + "/f" + std::to_string(i), size);
    tree_bytes += size;
  }
  run({"/bin/chmod", "-R", "a+rX", tree});
  // The folder lands on a real disk, so the servers' fsyncs cost what they cost there;
  // pelko flushes every file to disk (fsync@openssh.com) before counting it done, as
  // `sftp -f` does. Plain `put -r` (no fsync) is shown beside it.
  std::string disk = "/var/tmp/pelko-bench-" + std::to_string(::getpid());
  fs::create_directories(disk);
  ::chmod(disk.c_str(), 0777);
  auto p_tree_fn = [&] {
    fs::remove_all(disk + "/tree-p");
    run({"/bin/sync"});
    return pelko_transfer(host, *srv, srv->port(), "sftp_upload_dir", {{"local", tree}, {"remote", disk + "/tree-p"}});
  };
  auto s_tree_fn = [&] {
    fs::remove_all(disk + "/tree-s");
    run({"/bin/sync"});
    return openssh_sftp(*srv, srv->port(), "put -r " + tree + " " + disk + "/tree-s\n", true);
  };
  auto s_plain_fn = [&] {
    fs::remove_all(disk + "/tree-s");
    run({"/bin/sync"});
    return openssh_sftp(*srv, srv->port(), "put -r " + tree + " " + disk + "/tree-s\n", false);
  };
  const double tree_mib = static_cast<double>(tree_bytes) / (1 << 20);
  auto [p_tree, s_tree] = pelko_only ? std::pair{p_tree_fn(), kNotRun} : best_of_two(p_tree_fn, s_tree_fn);
  line((small_label + " to disk, vs sftp -f").c_str(), p_tree, s_tree, tree_mib);
  if (!pelko_only) {
    auto [p_tree2, s_plain] = best_of_two(p_tree_fn, s_plain_fn);
    line((small_label + " to disk, vs plain sftp").c_str(), p_tree2, s_plain, tree_mib);
  }
  fs::remove_all(disk);

  fs::remove_all(root);
  return 0;
}
