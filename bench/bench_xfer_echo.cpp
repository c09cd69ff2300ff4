// Echo during transfers: keystroke echo round trip (p50, p99) on a shell session while a
// 1 GiB SFTP upload, then a 1 GiB download, runs over the same connection, beside the idle
// echo of the same session measured in the same run (idle, upload, download, idle: each
// figure's best side is printed, with the load average). The transfers use the same copy
// loops as the sftp_upload / sftp_download commands; the file lives on tmpfs. A transfer
// that ends before enough keystrokes were timed is started again.
// Then the first transfer of a new session: a fresh session is opened and typed on, and
// its first upload goes through the sftp_upload command itself (the SFTP channel is opened
// then, the file created, a second SFTP session considered), a few sessions in a row; the slowest
// echoes are listed with the moment they were typed, counted from the command's start.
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
#include "commands/dispatcher.h"
#include "engine/session/session.h"
#include "engine/transfer/download_loop.h"
#include "engine/transfer/striped_upload.h"
#include "store/store.h"
#include "support/session_wait.h"
#include "support/ssh_server.h"
#include "util/unique_fd.h"

using namespace pelko;

using pelko::engine::KeyAuth;
using pelko::engine::KnownHostsAccess;
using pelko::engine::OpenRequest;
using pelko::engine::RemoteFs;
using pelko::session::SessionManager;
using pelko::session::open_session;
using pelko::session::session_close;
using pelko::test::session_write;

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
      xfer::CopyTexts texts{[](const std::string& c) { return "read: " + c; },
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

  void make_source() { make_file(root_ + "/src.bin", size_); }

  bool prepare() {
    make_source();
    // The downloads read a whole file of their own (an upload cut short leaves a part).
    std::atomic<bool> cancel{false};
    xfer::CopyTexts texts{[](const std::string& c) { return c; }, [](const std::string& c) { return c; }};
    Status s = up(cancel, texts, "/remote/whole.bin");
    if (!s) std::fprintf(stderr, "first upload: %s\n", s.error().c_str());
    return s.ok();
  }

 private:
  Status up(const std::atomic<bool>& cancel, const xfer::CopyTexts& texts,
            const std::string& target = "/remote/up.bin") {
    unique_fd f(::open((root_ + "/src.bin").c_str(), O_RDONLY | O_CLOEXEC));
    auto dst = fs_->create(root_ + target);
    if (!dst) return Err(dst.error());
    return xfer::upload_file(f.get(), **dst, cancel, texts, [](uint64_t) {});
  }
  Status down(const std::atomic<bool>& cancel, const xfer::CopyTexts& texts) {
    auto src = fs_->open_read(root_ + "/remote/whole.bin");
    if (!src) return Err(src.error());
    unique_fd f(::open((root_ + "/down.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    Status s = xfer::download_file(**src, f.get(), cancel, texts, [](uint64_t) {});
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

// A program that hosts the commands and never quits or registers a shortcut.
class NoApp final : public AppServices {
 public:
  Status apply_hotkey(const std::string&) override { return Status::Ok(); }
  void quit() override {}
};

// One keystroke of a first transfer: when it was typed (ms after the upload command was
// handed in) and how long its echo took.
struct Stamped {
  double at_ms;
  double echo_ms;
};

// A new session (its own manager, event sink and dispatcher, as the program has), typed on
// while its first upload runs through the sftp_upload command. The stamps of the keystrokes
// typed while the command ran; `secs` gets the command's time, negative on failure.
std::vector<Stamped> first_upload(const test::SshServer& srv, const std::string& root, int round, double* secs) {
  std::vector<Stamped> out;
  *secs = -1;
  CountingSink sink;
  NoApp app;
  auto store = open_store_at(root + "/store-" + std::to_string(round));
  SessionManager m(sink);
  {
    Dispatcher d(DispatchContext{*store, m, sink, app});
    OpenRequest r;
    r.id = "first";
    r.host = srv.host();
    r.port = srv.port();
    r.user = srv.key_user();
    r.auth = KeyAuth{srv.key_path(test::KeyType::Ed25519), std::nullopt};
    KnownHostsAccess none{
        [](const std::string&, const std::string&) -> std::optional<std::string> { return std::nullopt; }};
    if (auto info = open_session(m, none, r); !info) {
      std::fprintf(stderr, "open failed: %s\n", info.error().c_str());
      return out;
    }
    (void)session_write(m, "first", "stty -icanon; echo rea$((0))dy\n");
    sink.wait_total(1, std::chrono::seconds(20));
    for (size_t last = 0; last != sink.total() || last == 0;) {
      last = sink.total();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::mutex mu;
    std::condition_variable cv;
    bool done = false, ok = false;
    std::string text;
    std::string target = root + "/remote/first-" + std::to_string(round) + ".bin";
    std::string args = "{\"id\":\"first\",\"local\":\"" + root + "/src.bin\",\"remote\":\"" + target +
                       "\",\"task\":\"t" + std::to_string(round) + "\"}";
    auto t0 = Clock::now();
    Clock::time_point t1;
    d.invoke("sftp_upload", args, [&](bool good, std::string answer) {
      std::lock_guard<std::mutex> l(mu);
      t1 = Clock::now();
      done = true;
      ok = good;
      text = std::move(answer);
      cv.notify_all();
    });
    auto running = [&] {
      std::lock_guard<std::mutex> l(mu);
      return !done;
    };
    std::mt19937 rng(20240601 + round);
    std::uniform_int_distribution<int> pause(20000, 60000);
    for (int i = 0; running(); ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(pause(rng)));
      size_t before = sink.total();
      auto k0 = Clock::now();
      (void)session_write(m, "first", std::string(1, static_cast<char>('a' + i % 26)));
      if (!sink.wait_total(before + 1, std::chrono::seconds(20))) {
        std::fprintf(stderr, "echo %d lost\n", i);
        break;
      }
      bool during = running();

      if (during || k0 < t1) {
        out.push_back({std::chrono::duration<double, std::milli>(k0 - t0).count(),
                       std::chrono::duration<double, std::milli>(Clock::now() - k0).count()});
      }
    }
    {
      std::unique_lock<std::mutex> l(mu);
      cv.wait(l, [&] { return done; });
    }
    if (ok) *secs = std::chrono::duration<double>(t1 - t0).count();
    else std::fprintf(stderr, "first upload: %s\n", text.c_str());
    session_close(m, "first");
  }
  std::error_code ec;
  fs::remove(root + "/remote/first-" + std::to_string(round) + ".bin", ec);
  return out;
}

void print(const char* what, Echo e, double idle_p50, double mibs = 0) {
  std::printf("bench_xfer_echo %-9s p50 %6.2f ms  p99 %6.2f ms  (%3zu keys)  p50-idle %+6.2f ms", what, e.p50, e.p99,
              e.n, e.p50 - idle_p50);
  if (mibs != 0) std::printf("  transfer %.0f MiB/s", mibs);
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // --quick: smaller files, fewer keystrokes; --first: only the idle echo and the first
  // transfers of new sessions.
  bool quick = false, first_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") quick = true;
    else if (a == "--first") first_only = true;
    else {
      std::fprintf(stderr, "usage: bench_xfer_echo [--quick] [--first]\n");
      return 2;
    }
  }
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
  const uint64_t size = quick ? (256ull << 20) : (1ull << 30);
  Echo idle;
  {
    Bench b(*srv, root, size, quick ? 100 : 200);
    if (first_only) b.make_source();
    if (!b.open() || !(first_only || b.prepare())) {
      rc = 1;
    } else if (first_only) {
      idle = b.type(nullptr);
      print("idle", idle, idle.p50);
    } else {
      Echo idle1 = b.type(nullptr);
      auto [upe, upr] = b.during(true);
      auto [downe, downr] = b.during(false);
      Echo idle2 = b.type(nullptr);
      idle = idle1.p50 <= idle2.p50 ? idle1 : idle2;
      print("idle", idle, idle.p50);
      print("upload", upe, idle.p50, upr);
      print("download", downe, idle.p50, downr);
      std::printf("bench_xfer_echo aim: p50 within 2 ms of idle, p99 under 40 ms | idle runs p50 %.2f / %.2f ms\n",
                  idle1.p50, idle2.p50);
      if (upr < 0 || downr < 0) rc = 1;
    }
  }
  if (rc == 0) {
    std::vector<Stamped> all;
    const int rounds = quick ? 3 : 5;
    double fastest = 0;
    for (int round = 0; round < rounds; ++round) {
      double secs = 0;
      auto stamps = first_upload(*srv, root, round, &secs);
      if (secs < 0) {
        rc = 1;
        break;
      }
      fastest = round == 0 ? secs : std::min(fastest, secs);
      all.insert(all.end(), stamps.begin(), stamps.end());
    }
    std::vector<double> ms;
    for (auto& s : all) ms.push_back(s.echo_ms);
    Echo first = summary(ms);
    print("first up", first, idle.p50, fastest > 0 ? static_cast<double>(size) / fastest / (1 << 20) : 0);
    std::sort(all.begin(), all.end(), [](const Stamped& a, const Stamped& b) { return a.echo_ms > b.echo_ms; });
    std::printf("bench_xfer_echo first transfers (%d new sessions): slowest echoes", rounds);
    for (size_t i = 0; i < std::min<size_t>(5, all.size()); ++i)
      std::printf(" %.1f ms at %.0f ms", all[i].echo_ms, all[i].at_ms);
    std::printf("\nbench_xfer_echo aim: p99 during a first transfer <= 2x idle p99 (%.2f ms): %.2fx\n", idle.p99,
                idle.p99 > 0 ? first.p99 / idle.p99 : 0.0);
  }
  std::printf("bench_xfer_echo load average before %s | after %s\n", load_before.c_str(), load_average().c_str());
  fs::remove_all(root);
  return rc;
}
