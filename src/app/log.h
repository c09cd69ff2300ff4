// The program's log: formatted lines on standard output, switched on and filtered by the
// environment variable PELKO_LOG ("info", "warn,ipc=debug", "app=trace,tray=off", …).
//
// Without PELKO_LOG (or with a value that is not valid UTF-8) nothing is logged. A
// directive that does not parse is skipped with a note on standard error. Targets are
// short area names: "app", "ipc", "tray", "hotkey". Any thread may log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelko::app {

enum class LogLevel { Off = 0, Error, Warn, Info, Debug, Trace };

struct LogFilter {
  LogLevel fallback = LogLevel::Off;
  std::vector<std::pair<std::string, LogLevel>> targets;  // longest prefix wins
  bool enabled(LogLevel level, std::string_view target) const;
};

// Parses a comma-separated list of directives: "LEVEL", "TARGET" (= trace) or
// "TARGET=LEVEL". Bad directives are reported to `bad` and skipped.
LogFilter parse_log_filter(std::string_view directives, std::vector<std::string>* bad = nullptr);

// Reads PELKO_LOG once; later calls do nothing.
void init_logging_from_env();

bool log_enabled(LogLevel level, std::string_view target);
void log_line(LogLevel level, std::string_view target, std::string_view message);

}  // namespace pelko::app

#define PELKO_LOG(level, target, msg)                                   \
  do {                                                                  \
    if (::pelko::app::log_enabled(level, target))                       \
      ::pelko::app::log_line(level, target, msg);                       \
  } while (0)
