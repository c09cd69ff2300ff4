// The stdio host's line writer: lines handed over from many threads come out whole, in each
// thread's order, through a small bound and a slow reader; flush() waits for the writes.
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmdhost/stdio_host.h"

namespace pelko::commands {
namespace {

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) close(r);
    if (w >= 0) close(w);
  }
};

// Reads everything until the write end is closed.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  EXPECT_EQ(start, text.size()) << "the last line has no line end";
  return lines;
}

TEST(LineWriter, LinesStayWholeAndInOrderPerThread) {
  Pipe p;
  std::string text;
  std::thread reader([&] { text = read_all(p.r); });
  constexpr int kThreads = 4, kLines = 400;
  {
    // A bound far below what is written, so writers keep waiting for room; one line (the
    // long one) is larger than the bound by itself and must still go through.
    LineWriter out(p.w, 2048);
    LineEventSink events(out);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) {
          std::string body(static_cast<size_t>(i == 7 ? 10000 : i % 50), static_cast<char>('a' + t));
          if (i % 2) {
            out.write_line("T" + std::to_string(t) + " " + std::to_string(i) + " " + body);
          } else {
            events.emit("e", "\"T" + std::to_string(t) + " " + std::to_string(i) + " " + body + "\"");
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    out.flush();
  }
  close(p.w);
  p.w = -1;
  reader.join();

  std::map<int, int> next;  // thread -> the line number expected next
  auto lines = split_lines(text);
  ASSERT_EQ(lines.size(), size_t{kThreads * kLines});
  for (const auto& line : lines) {
    std::string rest = line;
    bool event = rest.rfind("{\"event\":\"e\",\"payload\":\"", 0) == 0;
    if (event) {
      ASSERT_EQ(rest.substr(rest.size() - 2), "\"}") << line.substr(0, 80);
      rest = rest.substr(24, rest.size() - 26);
    }
    ASSERT_EQ(rest[0], 'T') << line.substr(0, 80);
    int t = rest[1] - '0';
    int i = std::stoi(rest.substr(3));
    EXPECT_EQ(event, i % 2 == 0);
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
    std::string body = rest.substr(rest.find(' ', 3) + 1);
    EXPECT_EQ(body, std::string(static_cast<size_t>(i == 7 ? 10000 : i % 50), static_cast<char>('a' + t)));
  }
}

TEST(LineWriter, FlushWaitsForTheWritesAndEventsAreWrappedWhole) {
  Pipe p;
  LineWriter out(p.w);
  LineEventSink events(out);
  events.emit("session_event", "{\"type\":\"state\"}");
  events.emit("x", "");
  out.write_line("{\"id\":1,\"ok\":null}");
  out.flush();
  // Everything is in the pipe once flush() returns.
  ASSERT_EQ(fcntl(p.r, F_SETFL, O_NONBLOCK), 0);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(p.r, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(got,
            "{\"event\":\"session_event\",\"payload\":{\"type\":\"state\"}}\n"
            "{\"event\":\"x\",\"payload\":null}\n"
            "{\"id\":1,\"ok\":null}\n");
}

}  // namespace
}  // namespace pelko::commands
