// The program's one logger: see log.h.
#include "util/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "util/utf.h"

namespace pelko {
namespace {

// Lower-cases ASCII letters first, so "WARN" and "warn" name the same level. Any other word is not
// a level.
std::optional<LogLevel> level_named(std::string_view s) {
  std::string l;
  for (char c : s) l += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  if (l == "off") return LogLevel::Off;
  if (l == "error") return LogLevel::Error;
  if (l == "warn") return LogLevel::Warn;
  if (l == "info") return LogLevel::Info;
  if (l == "debug") return LogLevel::Debug;
  if (l == "trace") return LogLevel::Trace;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Targets may hold only letters, digits and _ - : . so a directive such as "a b" is reported as
// bad.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == ':' || c == '.';
    if (!ok) return false;
  }
  return true;
}

const char* level_text(LogLevel l) {
  switch (l) {
    case LogLevel::Error: return "ERROR";
    // Shorter names are padded to five characters so the columns of log lines stay aligned.
    case LogLevel::Warn: return "WARN ";
    case LogLevel::Info: return "INFO ";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
    default: return "";
  }
}

std::once_flag g_init;
// Stays false when the variable is unset or not valid UTF-8, and then log_enabled returns false
// for every call.
std::atomic<bool> g_on{false};
LogFilter g_filter;  // written once under g_init before g_on turns true
std::mutex g_out;

}  // namespace

// The longest matching target decides, and a later entry wins a tie. A target matches the same
// name or a name that continues after ":" or ".", so "net" covers "net:ssh" but not "network".
// Names matching no target use fallback, and Off is never enabled.
bool LogFilter::enabled(LogLevel level, std::string_view target) const {
  size_t best = 0;
  LogLevel limit = fallback;
  for (const auto& [t, l] : targets) {
    bool match = target == t || (target.starts_with(t) && target.size() > t.size() &&
                                 (target[t.size()] == ':' || target[t.size()] == '.'));
    if (match && t.size() >= best) {
      best = t.size();
      limit = l;
    }
  }
  return level != LogLevel::Off && static_cast<int>(level) <= static_cast<int>(limit);
}

// Splits on commas and trims blanks and tabs. A bare level sets the fallback, a bare target is
// enabled at Trace, and "target=level" sets that target. A piece that fits none goes into bad when
// given. For example, "warn,net=debug" gives fallback Warn and net at Debug.
LogFilter parse_log_filter(std::string_view directives, std::vector<std::string>* bad) {
  LogFilter f;
  while (!directives.empty()) {
    auto comma = directives.find(',');
    std::string_view d = trim(directives.substr(0, comma));
    directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
    if (d.empty()) continue;
    auto eq = d.find('=');
    if (eq == std::string_view::npos) {
      if (auto l = level_named(d)) {
        f.fallback = *l;
      } else if (valid_target(d)) {
        f.targets.emplace_back(std::string(d), LogLevel::Trace);
      } else if (bad) {
        bad->emplace_back(d);
      }
      continue;
    }
    std::string_view t = trim(d.substr(0, eq)), lv = trim(d.substr(eq + 1));
    auto l = level_named(lv);
    if (!l || !valid_target(t)) {
      if (bad) bad->emplace_back(d);
      continue;
    }
    f.targets.emplace_back(std::string(t), *l);
  }
  return f;
}

void init_logging_from_env() {
  // Runs once per process; later calls do nothing. The filter is therefore fixed before g_on turns
  // true, which lets log_enabled read it without a lock.
  std::call_once(g_init, [] {
    const char* v = std::getenv("PELKO_LOG");
    if (!v || !is_valid_utf8(v)) return;
    std::vector<std::string> bad;
    g_filter = parse_log_filter(v, &bad);
    for (const auto& b : bad) {
      note("warning: invalid logging directive '" + b + "', ignoring it");
    }
    // This release pairs with the acquire in log_enabled, so a reader that sees true also sees the
    // finished filter.
    g_on.store(true, std::memory_order_release);
  });
}

bool log_enabled(LogLevel level, std::string_view target) {
  return g_on.load(std::memory_order_acquire) && g_filter.enabled(level, target);
}

// Writes without checking the filter, so the level test happens before this call.
void log_line(LogLevel level, std::string_view target, std::string_view message) {
  std::timespec ts{};
  std::timespec_get(&ts, TIME_UTC);
  std::tm tm{};
  gmtime_r(&ts.tv_sec, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm);
  // The timestamp is formed before locking. The lock keeps lines from different threads whole, and
  // each line is flushed at once.
  std::lock_guard<std::mutex> lock(g_out);
  std::fprintf(stdout, "[%s.%03ldZ %s %.*s] %.*s\n", when, ts.tv_nsec / 1000000, level_text(level),
               static_cast<int>(target.size()), target.data(), static_cast<int>(message.size()),
               message.data());
  std::fflush(stdout);
}

// Reads the environment on every call rather than caching the answer.
bool debug_enabled() { return std::getenv("VORNET_DEBUG") != nullptr; }

namespace {

void write_stderr(std::string_view area, std::string_view line) {
  std::string out;
  out.reserve(area.size() + line.size() + 4);
  // An empty area writes the line with no bracketed prefix.
  if (!area.empty()) out.append("[").append(area).append("] ");
  out.append(line).push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace

void trace(std::string_view area, std::string_view line) {
  if (debug_enabled()) write_stderr(area, line);
}

void note(std::string_view area, std::string_view line) { write_stderr(area, line); }
void note(std::string_view line) { write_stderr({}, line); }

}  // namespace pelko
