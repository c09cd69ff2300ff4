// SessionLanes: where the commands that talk to one session's server run, so that a
// server that stops answering holds up only that session's own calls.
//
// Each session id has a lane of its own, made on first use and gone once it is idle:
//   - serial work (the remote-file calls, which the session's SFTP channel serves one at
//     a time anyway) runs on one thread of the lane, in the order it was posted, so a
//     hundred calls waiting behind a stalled request hold one thread, not a hundred;
//   - parallel work (opening the session, transfers, helper commands) gets a thread each,
//     up to a cap per session; beyond it, jobs wait in the lane in order.
// No lane ever uses the dispatcher's shared task pool, so local commands and other
// sessions are never queued behind a stalled one. Threads are started on demand and end
// as soon as their lane has nothing queued. Any thread may post; the destructor drops
// queued jobs and waits for the running ones.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace pelko::commands {

class SessionLanes {
 public:
  explicit SessionLanes(size_t parallel_cap);
  ~SessionLanes();
  SessionLanes(const SessionLanes&) = delete;
  SessionLanes& operator=(const SessionLanes&) = delete;

  void post_serial(const std::string& session_id, std::function<void()> job);
  void post_parallel(const std::string& session_id, std::function<void()> job);

  // Sessions that have a lane right now (work queued or running); for tests.
  size_t lanes() const;

 private:
  struct Lane {
    std::deque<std::function<void()>> serial;
    bool serial_running = false;
    std::deque<std::function<void()>> parallel;
    size_t parallel_threads = 0;
  };
  void serial_loop(std::string id);
  void parallel_loop(std::string id);
  void start(void (SessionLanes::*loop)(std::string), std::string id);  // REQUIRES: mu_ held
  void thread_ends(const std::string& id);                             // REQUIRES: mu_ held

  const size_t parallel_cap_;
  mutable std::mutex mu_;
  std::condition_variable all_done_;
  std::map<std::string, Lane> lanes_;
  size_t threads_ = 0;
  bool stopping_ = false;
};

}  // namespace pelko::commands
