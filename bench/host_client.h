// The benchmarks' client of the stdio host: the host runs on a thread of the benchmark,
// talked to over two pipes, one JSON object per line each way, as pelko-cmdhost speaks it.
// Answers are stamped when they arrive, so a benchmark can time each one.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmdhost/stdio_host.h"

namespace pelko::bench {

class HostClient {
 public:
  using Clock = std::chrono::steady_clock;
  using json = nlohmann::json;
  struct Reply {
    json value;
    Clock::time_point at;
  };

  HostClient() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    to_host_ = in[1];
    from_host_ = out[0];
    host_ = std::thread([r = in[0], w = out[1]] {
      commands::run_stdio_host(r, w);
      ::close(r);
      ::close(w);
    });
    reader_ = std::thread([this] { read_loop(); });
  }
  ~HostClient() {
    ::close(to_host_);
    host_.join();
    reader_.join();
    ::close(from_host_);
  }
  HostClient(const HostClient&) = delete;
  HostClient& operator=(const HostClient&) = delete;

  // Sends every call in one write; returns their ids. Any thread.
  std::vector<int> send(const std::vector<std::pair<std::string, json>>& calls) {
    std::lock_guard send_lock(send_mu_);
    std::string text;
    std::vector<int> ids;
    for (auto& [cmd, args] : calls) {
      int id = next_++;
      ids.push_back(id);
      text += json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    }
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::write(to_host_, p, left);
      if (n <= 0) std::abort();
      p += n;
      left -= static_cast<size_t>(n);
    }
    return ids;
  }

  Reply wait(int id) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return replies_.count(id) > 0; });
    return replies_[id];
  }

  // Called on the reader thread with the payload of every event named `name` from now on.
  void on_event(std::string name, std::function<void(const json&)> fn) {
    std::lock_guard lk(mu_);
    event_name_ = std::move(name);
    on_event_ = std::move(fn);
  }

  // One call and its answer: {true, result as JSON text} or {false, failure text}.
  std::pair<bool, std::string> call(const std::string& cmd, const json& args) {
    auto v = wait(send({{cmd, args}}).front()).value;
    if (v.contains("ok")) return {true, v["ok"].dump()};
    return {false, v.value("err", std::string("?"))};
  }

 private:
  void read_loop() {
    std::string buf;
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(from_host_, chunk, sizeof chunk);
      if (n <= 0) return;
      auto now = Clock::now();
      buf.append(chunk, static_cast<size_t>(n));
      size_t start = 0, nl;
      while ((nl = buf.find('\n', start)) != std::string::npos) {
        auto v = json::parse(buf.substr(start, nl - start), nullptr, false);
        start = nl + 1;
        if (v.is_object() && v.contains("id")) {
          std::lock_guard lk(mu_);
          replies_[v["id"].get<int>()] = Reply{v, now};
          cv_.notify_all();
        } else if (v.is_object() && v.contains("event")) {
          std::function<void(const json&)> fn;
          {
            std::lock_guard lk(mu_);
            if (v["event"] == event_name_) fn = on_event_;
          }
          if (fn) fn(v["payload"]);
        }
      }
      buf.erase(0, start);
    }
  }

  int to_host_ = -1, from_host_ = -1, next_ = 1;
  std::mutex send_mu_;  // next_ and whole writes to the host
  std::thread host_, reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, Reply> replies_;
  std::string event_name_;
  std::function<void(const json&)> on_event_;
};

}  // namespace pelko::bench
