#include "cmdhost/stdio_host.h"

#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command.h"
#include "engine/session/session_manager.h"
#include "platform/accelerator.h"
#include "store/store.h"
#include "util/json.h"
#include "util/text.h"

namespace pelko::commands {

using json = nlohmann::ordered_json;

LineWriter::LineWriter(int fd, size_t max_held) : fd_(fd), max_held_(max_held), thread_([this] { run(); }) {}

LineWriter::~LineWriter() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  work_.notify_all();
  thread_.join();
}

void LineWriter::write_line(std::string line) { push(Line{std::move(line), {}, "\n"}); }

void LineWriter::write_line(std::string head, std::string body, std::string tail) {
  tail.push_back('\n');
  push(Line{std::move(head), std::move(body), std::move(tail)});
}

void LineWriter::push(Line line) {
  size_t size = line.head.size() + line.body.size() + line.tail.size();
  {
    std::unique_lock lk(mu_);
    // One line always fits, however long, so a line longer than the bound cannot stall.
    room_.wait(lk, [&] { return held_ == 0 || held_ + size <= max_held_; });
    held_ += size;
    queue_.push_back(std::move(line));
  }
  work_.notify_one();
}

void LineWriter::flush() {
  std::unique_lock lk(mu_);
  written_.wait(lk, [&] { return queue_.empty() && !writing_; });
}

void LineWriter::run() {
  bool broken = false;  // the reader went away: lines are dropped from then on
  std::deque<Line> batch;
  std::vector<iovec> iov;
  for (;;) {
    {
      std::unique_lock lk(mu_);
      work_.wait(lk, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything is written
      batch.swap(queue_);
      writing_ = true;
    }
    size_t size = 0;
    iov.clear();
    for (auto& l : batch) {
      for (std::string* part : {&l.head, &l.body, &l.tail}) {
        size += part->size();
        if (!part->empty()) iov.push_back({part->data(), part->size()});
      }
    }
    size_t at = 0;
    while (!broken && at < iov.size()) {
      int count = static_cast<int>(std::min<size_t>(iov.size() - at, IOV_MAX));
      ssize_t n = ::writev(fd_, iov.data() + at, count);
      if (n < 0) {
        if (errno == EINTR) continue;
        broken = true;  // nothing to tell: the reader went away
        break;
      }
      auto left = static_cast<size_t>(n);
      while (at < iov.size() && left >= iov[at].iov_len) left -= iov[at++].iov_len;
      if (left > 0) {
        iov[at].iov_base = static_cast<char*>(iov[at].iov_base) + left;
        iov[at].iov_len -= left;
      }
    }
    batch.clear();
    {
      std::lock_guard lk(mu_);
      held_ -= size;
      writing_ = false;
    }
    room_.notify_all();
    written_.notify_all();
  }
}

void LineEventSink::emit(std::string_view event, std::string payload_json) {
  std::string head = "{\"event\":" + json_string(event) + ",\"payload\":";
  if (payload_json.empty()) payload_json = "null";
  out_.write_line(std::move(head), std::move(payload_json), "}");
}

Status StdioAppServices::apply_hotkey(const std::string& accel) {
  // Malformed text gets the same answer as in the window; a good one cannot be
  // registered, because this host owns no display connection.
  auto parsed = parse_accelerator(accel);
  if (!parsed) return Err(fill("快捷键格式无效：{}（{}）", accel, parsed.error()));
  const char* display = std::getenv("DISPLAY");
  std::string reason = (display == nullptr || *display == '\0')
                           ? "没有可用的图形显示（DISPLAY 未设置）"
                           : "命令宿主不注册系统快捷键";
  return Err(fill("{} 注册失败（可能已被其他程序占用）：{}", accel, reason));
}

void StdioAppServices::quit() { quit_asked_.store(true); }

namespace {

struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  size_t count = 0;
  void add() { std::lock_guard lk(mu); ++count; }
  void done() {
    std::lock_guard lk(mu);
    if (--count == 0) cv.notify_all();
  }
  void wait_zero() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return count == 0; });
  }
};

void dispatch_line(Dispatcher& d, LineWriter& out, std::string_view line, Pending* pending) {
  // The program's reader bounds the nesting depth, so re-writing "id" and "args" below
  // cannot run out of stack on a hostile line.
  auto parsed = pelko::json::parse(line, pelko::json::DuplicateKeys::KeepLast);
  json req = parsed ? std::move(*parsed) : json(nullptr);
  std::string id = "null";
  if (req.is_object() && req.contains("id")) id = pelko::json::dump_compact(req["id"]);
  auto fail_line = [&](std::string text) {
    out.write_line("{\"id\":" + id + ",\"err\":" + json_string(text) + "}");
  };
  if (!req.is_object()) {
    fail_line("请求不是 JSON 对象");
    return;
  }
  auto cmd_it = req.find("cmd");
  if (cmd_it == req.end() || !cmd_it->is_string()) {
    fail_line("请求缺少 cmd");
    return;
  }
  std::string cmd = cmd_it->get<std::string>();
  if (pending) pending->add();
  Dispatcher::Reply reply = [&out, id, pending](bool ok, std::string text) {
    if (ok) {
      out.write_line("{\"id\":" + id + ",\"ok\":" + text + "}");
    } else {
      out.write_line("{\"id\":" + id + ",\"err\":" + json_string(text) + "}");
    }
    if (pending) pending->done();
  };
  auto raw = req.find("raw");
  if (raw != req.end() && raw->is_string()) {
    d.invoke_bytes(cmd, raw->get<std::string>(), std::move(reply));
    return;
  }
  auto args = req.find("args");
  std::string args_text = args == req.end() ? "{}" : args->dump(-1, ' ', false, json::error_handler_t::replace);
  d.invoke(cmd, args_text, std::move(reply));
}

// Ends the process with code 0 when the orderly end after app_quit has not finished within
// kQuitLimit (a command that cannot be stopped, a server that does not answer the close),
// as the window does; disarmed when the end has finished.
class QuitDeadline {
 public:
  QuitDeadline() : thread_([this] { watch(); }) {}
  ~QuitDeadline() {
    {
      std::lock_guard lk(mu_);
      ended_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  QuitDeadline(const QuitDeadline&) = delete;
  QuitDeadline& operator=(const QuitDeadline&) = delete;

 private:
  void watch() {
    std::unique_lock lk(mu_);
    if (cv_.wait_for(lk, kQuitLimit, [&] { return ended_; })) return;
    std::string note = fill("pelko-cmdhost: shutdown did not finish within {} s; ending now\n", kQuitLimit.count());
    (void)!::write(STDERR_FILENO, note.data(), note.size());
    ::_exit(0);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace

void handle_line(Dispatcher& d, LineWriter& out, std::string_view line) {
  dispatch_line(d, out, line, nullptr);
}

int run_stdio_host(int in_fd, int out_fd) {
  LineWriter out(out_fd);
  LineEventSink events(out);
  StdioAppServices app;
  // The same data folder as the program (APPDATA, migration), opened once for the run.
  std::unique_ptr<Store> store = open_store();
  auto manager = std::make_unique<session::SessionManager>(events);
  // Tests and benchmarks that are not about the handshake limit give a longer one, so a
  // loaded machine (sanitizers, CI) cannot fail them on the user's 15 s.
  if (const char* v = std::getenv("PELKO_CMDHOST_CONNECT_LIMIT_MS")) {
    char* end = nullptr;
    long long ms = std::strtoll(v, &end, 10);
    if (end != v && *end == '\0' && ms > 0) manager->set_connect_limit(std::chrono::milliseconds(ms));
  }
  DispatchContext ctx{*store, *manager, events, app};
  auto dispatcher = std::make_unique<Dispatcher>(ctx);
  Pending pending;

  std::string buf;
  char chunk[65536];
  while (!app.quit_asked()) {
    ssize_t n = ::read(in_fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    while (!app.quit_asked()) {
      size_t nl = buf.find('\n', start);
      if (nl == std::string::npos) break;
      std::string_view line(buf.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.find_first_not_of(" \t") != std::string_view::npos) dispatch_line(*dispatcher, out, line, &pending);
      start = nl + 1;
    }
    buf.erase(0, start);
  }
  if (app.quit_asked()) {
    // The program's orderly end, as the window runs it: running transfers stop at their
    // next check, the dispatcher ends (its running commands finish; calls still queued are
    // dropped unanswered), then every session is closed.
    QuitDeadline deadline;
    manager->transfers().cancel_all();
    dispatcher.reset();
    manager.reset();
    out.flush();
    return 0;
  }
  if (buf.find_first_not_of(" \t\r") != std::string::npos) dispatch_line(*dispatcher, out, buf, &pending);
  pending.wait_zero();
  out.flush();
  return 0;
}

}  // namespace pelko::commands
