// The program's one logger. Three outputs, each as it always was:
//
//  - the log: "[TIME LEVEL target] message" lines on standard output, switched on and
//    filtered by the environment variable PELKO_LOG ("info", "warn,ipc=debug",
//    "app=trace,tray=off", …). Without PELKO_LOG (or with a value that is not valid UTF-8)
//    nothing is logged; a directive that does not parse is skipped with a note. Targets are
//    short area names ("app", "ipc", "tray", "hotkey"). Write through PELKO_LOG(...).
//  - the debug trace: "[area] line" on standard error while the environment variable
//    VORNET_DEBUG is present (any value, even empty; looked up on every line): "ssh",
//    "sysinfo".
//  - notes: lines on standard error that are always written ("[store] …", "[tray] …", the
//    window's start-up failures).
//
// Any thread may write; a line is written whole. Never pass secrets.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelko {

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

// The debug trace.
bool debug_enabled();
void trace(std::string_view area, std::string_view line);

// Notes: "[area] line" / the line as it is.
void note(std::string_view area, std::string_view line);
void note(std::string_view line);

}  // namespace pelko

#define PELKO_LOG(level, target, msg)                   \
  do {                                                  \
    if (::pelko::log_enabled(level, target))            \
      ::pelko::log_line(level, target, msg);            \
  } while (0)
