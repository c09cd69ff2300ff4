// Per-session lanes for network-bound commands; see session_lanes.h.
#include "commands/session_lanes.h"

#include <thread>

namespace pelko::commands {

SessionLanes::SessionLanes(size_t parallel_cap) : parallel_cap_(parallel_cap == 0 ? 1 : parallel_cap) {}

SessionLanes::~SessionLanes() {
  std::unique_lock lk(mu_);
  stopping_ = true;
  for (auto& [id, lane] : lanes_) {
    lane.serial.clear();
    lane.parallel.clear();
  }
  all_done_.wait(lk, [&] { return threads_ == 0; });
}

size_t SessionLanes::lanes() const {
  std::lock_guard lk(mu_);
  return lanes_.size();
}

void SessionLanes::start(void (SessionLanes::*loop)(std::string), std::string id) {
  ++threads_;
  // Detached: the destructor waits for threads_ to reach zero instead of joining.
  std::thread([this, loop, id = std::move(id)]() mutable { (this->*loop)(std::move(id)); }).detach();
}

void SessionLanes::post_serial(const std::string& session_id, std::function<void()> job) {
  std::lock_guard lk(mu_);
  if (stopping_) return;
  Lane& lane = lanes_[session_id];
  lane.serial.push_back(std::move(job));
  if (lane.serial_running) return;
  lane.serial_running = true;
  start(&SessionLanes::serial_loop, session_id);
}

void SessionLanes::post_parallel(const std::string& session_id, std::function<void()> job) {
  std::lock_guard lk(mu_);
  if (stopping_) return;
  Lane& lane = lanes_[session_id];
  lane.parallel.push_back(std::move(job));
  if (lane.parallel_threads >= parallel_cap_) return;  // a running thread takes it next
  ++lane.parallel_threads;
  start(&SessionLanes::parallel_loop, session_id);
}

void SessionLanes::serial_loop(std::string id) {
  std::unique_lock lk(mu_);
  for (;;) {
    Lane& lane = lanes_[id];
    if (lane.serial.empty()) {
      lane.serial_running = false;
      break;
    }
    auto job = std::move(lane.serial.front());
    lane.serial.pop_front();
    lk.unlock();
    job();
    job = nullptr;  // destroy captures outside the lock
    lk.lock();
  }
  thread_ends(id);
}

void SessionLanes::parallel_loop(std::string id) {
  std::unique_lock lk(mu_);
  for (;;) {
    Lane& lane = lanes_[id];
    if (lane.parallel.empty()) {
      --lane.parallel_threads;
      break;
    }
    auto job = std::move(lane.parallel.front());
    lane.parallel.pop_front();
    lk.unlock();
    job();
    job = nullptr;
    lk.lock();
  }
  thread_ends(id);
}

void SessionLanes::thread_ends(const std::string& id) {
  auto it = lanes_.find(id);
  if (it != lanes_.end()) {
    const Lane& lane = it->second;
    if (!lane.serial_running && lane.parallel_threads == 0 && lane.serial.empty() && lane.parallel.empty())
      lanes_.erase(it);
  }
  --threads_;
  // Notify while holding the lock: the destructor may free this object as soon as it
  // sees zero, so nothing of *this may be touched after the lock is released.
  all_done_.notify_all();
}

}  // namespace pelko::commands
