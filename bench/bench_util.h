// Small pieces the C++ benchmarks share: an event sink that counts the shell's output
// bytes, the machine's load average for the report, and a file of incompressible bytes.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/event_sink.h"

namespace pelko::bench {

// Counts the shell's output bytes (the Base64 of data events) and lets a benchmark wait
// for a total.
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

// /proc/loadavg without its line feed.
inline std::string load_average() {
  std::string s;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    char buf[128] = {};
    if (std::fgets(buf, sizeof buf, f)) s = buf;
    std::fclose(f);
  }
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// A file of `size` pseudo-random bytes (xorshift), so no link or disk can compress it.
inline void make_file(const std::string& path, uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(1 << 17);
  uint64_t x = 88172645463325252ull;
  for (uint64_t left = size; left > 0;) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size() * 8));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

}  // namespace pelko::bench
