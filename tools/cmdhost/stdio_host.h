// The stdio host behind pelko-cmdhost: the dispatcher, store and engine driven by one
// JSON object per line.
//
// In:  {"id":N,"cmd":"name","args":{...}}   (or "raw":"text" in place of "args" for a
//      raw byte body, which commands that read page values refuse)
// Out: {"id":N,"ok":RESULT} | {"id":N,"err":"failure text"} | {"event":"name","payload":P}
// Calls are dispatched in the order read, on the thread that reads the input; answers
// and events are written whole, one line each, from any thread. Used by tools/cmdhost
// and by the tests; the environment (APPDATA, VORNET_DEBUG, ...) is the program's own.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "commands/app_services.h"
#include "commands/dispatcher.h"
#include "util/event_sink.h"

namespace pelko::commands {

// Writes whole lines to a file descriptor; lines from different threads never mix.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  void write_line(std::string line);  // appends "\n"
 private:
  std::mutex mu_;
  int fd_;
};

class LineEventSink final : public EventSink {
 public:
  explicit LineEventSink(LineWriter& out) : out_(out) {}
  void emit(std::string_view event, std::string payload_json) override;
 private:
  LineWriter& out_;
};

// What the host offers the commands: no window, so no global shortcut can be registered.
class StdioAppServices final : public AppServices {
 public:
  Status apply_hotkey(const std::string& accel) override;
  void quit() override;  // flushes nothing further and ends the process with code 0
};

// Handles one input line: dispatches it, or answers a malformed line at once.
// `pending` counts calls not answered yet (for draining at end of input).
void handle_line(Dispatcher& d, LineWriter& out, std::string_view line);

// Runs the whole host until end of input and every call has been answered.
// Returns the process exit code.
int run_stdio_host(int in_fd, int out_fd);

}  // namespace pelko::commands
