// Import benchmark: sessions_import's merge with large sources. 80,000 profiles from one
// export file (about 3.5 MB, under the 4 MiB cap) into an empty store, then again into the
// full store in each mode (skip, overwrite, duplicate), and 8,000 items of one name in
// duplicate mode. Prints the wall and processor time of each (source read, merge, and the
// rewrite of profiles.json with its fsync); each should stay under 2 s.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/store.h"
#include "store/transfer/import_merge.h"
#include "support/temp_dir.h"

using namespace pelko;
using Clock = std::chrono::steady_clock;

namespace {

std::string source_text(int n, bool same_name) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    std::string id = std::to_string(i);
    out += R"({"name":")" + (same_name ? std::string("web") : "s" + id) + R"(","host":"h)" + id + R"(","user":"u"})";
  }
  return out + "]";
}

// Processor time of this process (a loaded machine stretches the wall time, not this).
double cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

bool run(Store& store, const std::filesystem::path& src, const char* mode, const char* label) {
  auto t0 = Clock::now();
  double c0 = cpu_seconds();
  auto r = transfer::import_sessions(store, src.string(), mode);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = cpu_seconds() - c0;
  if (!r.ok()) {
    std::printf("%-44s failed: %s\n", label, r.error().c_str());
    return false;
  }
  std::printf("%-40s %6.3f s wall, %6.3f s cpu  (added %llu, updated %llu, skipped %llu)\n", label, s, cpu,
              static_cast<unsigned long long>(r->added), static_cast<unsigned long long>(r->updated),
              static_cast<unsigned long long>(r->skipped));
  return true;
}

}  // namespace

int main() {
  test::TempDir dir("pelko-bench-import");
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  const auto many = dir / "many.json";
  const auto same = dir / "same.json";
  std::string text = source_text(80000, false);
  test::write_file(many, text);
  test::write_file(same, source_text(8000, true));
  std::printf("source: 80,000 profiles, %.2f MB\n", text.size() / 1e6);

  auto t0 = Clock::now();
  auto preview = transfer::scan_sessions(many.string());
  std::printf("%-44s %6.3f s\n", "reading the source alone (sessions_scan)",
              std::chrono::duration<double>(Clock::now() - t0).count());
  if (!preview.ok()) return 1;

  bool ok = true;
  auto store = Store::open_at(dir / "data");
  ok &= run(*store, many, "skip", "80,000 new into an empty store (skip)");
  ok &= run(*store, many, "skip", "80,000 all matching (skip)");
  ok &= run(*store, many, "overwrite", "80,000 all matching (overwrite)");
  ok &= run(*store, many, "duplicate", "80,000 all matching (duplicate)");
  auto fresh = Store::open_at(dir / "data2");
  ok &= run(*fresh, same, "duplicate", "8,000 of one name (duplicate)");
  return ok ? 0 : 1;
}
