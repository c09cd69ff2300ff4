#include "cmdhost/stdio_host.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "commands/command.h"
#include "engine/session/session_manager.h"
#include "platform/accelerator.h"
#include "store/store.h"
#include "util/json.h"
#include "util/text.h"

namespace pelko::commands {

using json = nlohmann::ordered_json;

void LineWriter::write_line(std::string line) {
  line.push_back('\n');
  std::lock_guard lk(mu_);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the reader went away; nothing to tell
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void LineEventSink::emit(std::string_view event, std::string payload_json) {
  std::string line = "{\"event\":" + json_string(event) + ",\"payload\":" +
                     (payload_json.empty() ? std::string("null") : payload_json) + "}";
  out_.write_line(std::move(line));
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

void StdioAppServices::quit() { ::_exit(0); }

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
  if (req.is_object() && req.contains("id")) id = req["id"].dump(-1, ' ', false, json::error_handler_t::replace);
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
  SessionManager manager(events);
  DispatchContext ctx{*store, manager, events, app};
  auto dispatcher = std::make_unique<Dispatcher>(ctx);
  Pending pending;

  std::string buf;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(in_fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (;;) {
      size_t nl = buf.find('\n', start);
      if (nl == std::string::npos) break;
      std::string_view line(buf.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.find_first_not_of(" \t") != std::string_view::npos) dispatch_line(*dispatcher, out, line, &pending);
      start = nl + 1;
    }
    buf.erase(0, start);
  }
  if (buf.find_first_not_of(" \t\r") != std::string::npos) dispatch_line(*dispatcher, out, buf, &pending);
  pending.wait_zero();
  return 0;
}

}  // namespace pelko::commands
