// Echo during transfers: keystroke echo round trip (p50, p99) on a shell session while a
// 1 GiB SFTP upload, then a 1 GiB download, runs over the same connection, beside the idle
// echo of the same session measured in the same run (idle, upload, download, idle: each
// figure's best side is printed, with the load average). The transfers use the same copy
// loops as the sftp_upload / sftp_download commands; the file lives on tmpfs. A transfer
// that ends before enough keystrokes were timed is started again.
//   --quick: 256 MiB files and fewer keystrokes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "commands/transfer.h"
#include "engine/session/session.h"
#include "support/ssh_server.h"

using namespace pelko;

using pelko::engine::KeyAuth;
using pelko::engine::KnownHostsAccess;
using pelko::engine::OpenRequest;
using pelko::engine::RemoteFs;
using pelko::session::SessionManager;
using pelko::session::open_session;
using pelko::session::session_close;
using pelko::session::session_write;

using Clock = std::chrono::steady_clock;
using pelko::bench::CountingSink;
using pelko::bench::load_average;
using pelko::bench::make_file;
namespace fs = std::filesystem;

namespace {

struct Echo {
  double p50 = 0, p99 = 0;
  size_t n = 0;
};

Echo summary(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  auto at = [&](double p) { return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))]; };
  return {at(0.5), at(0.99), v.size()};
}

class Bench {
 public:
  Bench(const test::SshServer& srv, std::string root, uint64_t size, int keystrokes)
      : srv_(srv), m_(sink_), root_(std::move(root)), size_(size), keystrokes_(keystrokes) {}

  bool open() {
    OpenRequest r;
    r.id = "echo";
    r.host = srv_.host();
    r.port = srv_.port();
    r.user = srv_.key_user();
    r.auth = KeyAuth{srv_.key_path(test::KeyType::Ed25519), std::nullopt};
    KnownHostsAccess none{
        [](const std::string&, const std::string&) -> std::optional<std::string> { return std::nullopt; }};
    auto info = open_session(m_, none, r);
    if (!info) {
      std::fprintf(stderr, "open failed: %s\n", info.error().c_str());
      return false;
    }
    (void)session_write(m_, "echo", "stty -icanon; echo rea$((0))dy\n");
    sink_.wait_total(1, std::chrono::seconds(20));
    for (size_t last = 0; last != sink_.total() || last == 0;) {
      last = sink_.total();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    auto rfs = m_.session_sftp("echo");
    if (!rfs) {
      std::fprintf(stderr, "sftp: %s\n", rfs.error().c_str());
      return false;
    }
    fs_ = *rfs;
    return true;
  }
  ~Bench() { session_close(m_, "echo"); }

  // Keystrokes at a typist's pace while `busy` holds (or `keystrokes_` of them when idle).
  Echo type(const std::atomic<bool>* busy) {
    std::mt19937 rng(20240601);
    std::uniform_int_distribution<int> pause(20000, 60000);
    std::vector<double> ms;
    for (int i = 0; i < keystrokes_; ++i) {
      if (busy && !busy->load()) break;
      std::this_thread::sleep_for(std::chrono::microseconds(pause(rng)));
      size_t before = sink_.total();
      auto t0 = Clock::now();
      (void)session_write(m_, "echo", std::string(1, static_cast<char>('a' + i % 26)));
      if (!sink_.wait_total(before + 1, std::chrono::seconds(20))) {
        std::fprintf(stderr, "echo %d lost\n", i);
        break;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return summary(ms);
  }

  // Runs transfers one after another until enough keystrokes were timed; MiB/s of the
  // transfers, negative on failure.
  std::pair<Echo, double> during(bool upload) {
    std::atomic<bool> busy{true};
    std::atomic<bool> cancel{false};
    std::atomic<bool> failed{false};
    uint64_t moved = 0;
    double secs = 0;
    std::thread t([&] {
      commands::CopyTexts texts{[](const std::string& c) { return "read: " + c; },
                                [](const std::string& c) { return "write: " + c; }};
      while (busy.load()) {
        auto t0 = Clock::now();
        Status s = upload ? up(cancel, texts) : down(cancel, texts);
        if (!s) {
          if (!cancel.load()) std::fprintf(stderr, "%s: %s\n", upload ? "upload" : "download", s.error().c_str());
          failed = cancel.load() ? failed.load() : true;
          break;
        }
        secs += std::chrono::duration<double>(Clock::now() - t0).count();
        moved += size_;
      }
    });
    // Let the transfer reach its pace before timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Echo e = type(&busy);
    busy = false;
    cancel = true;
    t.join();
    return {e, failed ? -1.0 : (secs > 0 ? static_cast<double>(moved) / secs / (1 << 20) : 0.0)};
  }

  bool prepare() {
    make_file(root_ + "/src.bin", size_);
    // The downloads read a whole file of their own (an upload cut short leaves a part).
    std::atomic<bool> cancel{false};
    commands::CopyTexts texts{[](const std::string& c) { return c; }, [](const std::string& c) { return c; }};
    Status s = up(cancel, texts, "/remote/whole.bin");
    if (!s) std::fprintf(stderr, "first upload: %s\n", s.error().c_str());
    return s.ok();
  }

 private:
  Status up(const std::atomic<bool>& cancel, const commands::CopyTexts& texts,
            const std::string& target = "/remote/up.bin") {
    unique_fd f(::open((root_ + "/src.bin").c_str(), O_RDONLY | O_CLOEXEC));
    auto dst = fs_->create(root_ + target);
    if (!dst) return Err(dst.error());
    return commands::upload_file(f.get(), **dst, cancel, texts, [](uint64_t) {});
  }
  Status down(const std::atomic<bool>& cancel, const commands::CopyTexts& texts) {
    auto src = fs_->open_read(root_ + "/remote/whole.bin");
    if (!src) return Err(src.error());
    unique_fd f(::open((root_ + "/down.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    Status s = commands::download_file(**src, f.get(), cancel, texts, [](uint64_t) {});
    (void)(*src)->close();
    return s;
  }

  const test::SshServer& srv_;
  CountingSink sink_;
  SessionManager m_;
  std::string root_;
  uint64_t size_;
  int keystrokes_;
  std::shared_ptr<RemoteFs> fs_;
};

void print(const char* what, Echo e, double idle_p50, double mibs = 0) {
  std::printf("bench_xfer_echo %-9s p50 %6.2f ms  p99 %6.2f ms  (%3zu keys)  p50-idle %+6.2f ms", what, e.p50, e.p99,
              e.n, e.p50 - idle_p50);
  if (mibs != 0) std::printf("  transfer %.0f MiB/s", mibs);
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  auto srv = test::SshServer::start(test::SshServer::Kind::OpenSSH);
  if (!srv) {
    std::fprintf(stderr, "sshd: %s\n", test::SshServer::last_error().c_str());
    return 1;
  }
  std::string root = "/dev/shm/pelko-echo-bench-" + std::to_string(::getpid());
  fs::create_directories(root + "/remote");
  ::chmod(root.c_str(), 0755);
  ::chmod((root + "/remote").c_str(), 0777);
  int rc = 0;
  std::string load_before = load_average();
  {
    Bench b(*srv, root, quick ? (256ull << 20) : (1ull << 30), quick ? 100 : 200);
    if (!b.open() || !b.prepare()) {
      rc = 1;
    } else {
      Echo idle1 = b.type(nullptr);
      auto [upe, upr] = b.during(true);
      auto [downe, downr] = b.during(false);
      Echo idle2 = b.type(nullptr);
      Echo idle = idle1.p50 <= idle2.p50 ? idle1 : idle2;
      print("idle", idle, idle.p50);
      print("upload", upe, idle.p50, upr);
      print("download", downe, idle.p50, downr);
      std::printf("bench_xfer_echo aim: p50 within 2 ms of idle, p99 under 40 ms | idle runs p50 %.2f / %.2f ms\n",
                  idle1.p50, idle2.p50);
      if (upr < 0 || downr < 0) rc = 1;
    }
  }
  std::printf("bench_xfer_echo load average before %s | after %s\n", load_before.c_str(), load_average().c_str());
  fs::remove_all(root);
  return rc;
}
