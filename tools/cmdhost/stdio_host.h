// The stdio host behind pelko-cmdhost: the dispatcher, store and engine driven by one
// JSON object per line.
//
// In:  {"id":N,"cmd":"name","args":{...}}   (or "raw":"text" in place of "args" for a
//      raw byte body, which commands that read page values refuse)
// Out: {"id":N,"ok":RESULT} | {"id":N,"err":"failure text"} | {"event":"name","payload":P}
// Calls are dispatched in the order read, on the thread that reads the input; answers
// and events are written whole, one line each, from any thread. Used by tools/cmdhost
// and by the tests; the environment (APPDATA, VORNET_DEBUG, ...) is the program's own,
// plus PELKO_CMDHOST_CONNECT_LIMIT_MS: the handshake limit of session_open in
// milliseconds, for test hosts that are not about that limit (the user's 15 s otherwise).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "commands/app_services.h"
#include "commands/dispatcher.h"
#include "util/event_sink.h"

namespace pelko::commands {

// Writes whole lines to a file descriptor; lines from different threads never mix, and the
// lines of one thread go out in the order it handed them over. The writes themselves run on
// a thread of the writer's own, so a caller (a connection's owner thread sending output)
// does not wait for the reader at the other end; a caller waits only while `max_held`
// bytes are already waiting to be written. A line is written straight from the strings it
// was handed in, never joined into a new one.
class LineWriter {
 public:
  explicit LineWriter(int fd, size_t max_held = size_t{8} << 20);
  ~LineWriter();  // writes what is held, then ends the writer thread
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  void write_line(std::string line);  // appends "\n"
  // Writes head + body + tail + "\n" as one line.
  void write_line(std::string head, std::string body, std::string tail);
  // Waits until every line handed over so far has been written (or the reader has gone).
  void flush();

 private:
  struct Line {
    std::string head, body, tail;
  };
  void run();
  void push(Line line);

  int fd_;
  size_t max_held_;
  std::mutex mu_;
  std::condition_variable room_;     // writers wait for room
  std::condition_variable work_;     // the writer thread waits for lines
  std::condition_variable written_;  // flush() waits for the queue to empty
  std::deque<Line> queue_;
  size_t held_ = 0;                  // bytes queued or being written
  bool writing_ = false;
  bool stop_ = false;
  std::thread thread_;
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
  // Asks for the end: the host reads no more calls and, once the quit has been answered,
  // runs the program's orderly end (see run_stdio_host).
  void quit() override;
  bool quit_asked() const { return quit_asked_.load(); }

 private:
  std::atomic<bool> quit_asked_{false};
};

// How long the orderly end after app_quit may take before the host ends the process anyway
// (with code 0, as the window does).
inline constexpr std::chrono::seconds kQuitLimit{25};

// Handles one input line: dispatches it, or answers a malformed line at once.
// `pending` counts calls not answered yet (for draining at end of input).
void handle_line(Dispatcher& d, LineWriter& out, std::string_view line);

// Runs the whole host until end of input and every call has been answered, or until
// app_quit: then every running transfer is cancelled, the dispatcher ends (its running
// commands finish) and every session is closed, within kQuitLimit. Returns the process
// exit code (0 after app_quit).
int run_stdio_host(int in_fd, int out_fd);

}  // namespace pelko::commands
