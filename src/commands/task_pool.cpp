#include "commands/task_pool.h"

#include <chrono>

namespace pelko::commands {

namespace {
constexpr auto kIdleExit = std::chrono::seconds(20);
}

TaskPool::TaskPool(size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

TaskPool::~TaskPool() {
  std::unique_lock lk(mu_);
  stopping_ = true;
  queue_.clear();
  cv_.notify_all();
  all_done_.wait(lk, [&] { return threads_ == 0; });
}

void TaskPool::post(std::function<void()> job) {
  std::lock_guard lk(mu_);
  if (stopping_) return;
  queue_.push_back(std::move(job));
  // Every queued job needs its own idle thread; a long job must not hold up the next.
  if (queue_.size() <= idle_) {
    cv_.notify_one();
    return;
  }
  cv_.notify_one();
  if (threads_ < max_threads_) {
    ++threads_;
    // Detached: the destructor waits for threads_ to reach zero instead of joining.
    std::thread([this] { worker_loop(); }).detach();
  }
}

void TaskPool::worker_loop() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (!queue_.empty()) {
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lk.unlock();
      job();
      job = nullptr;  // destroy captures outside the lock
      lk.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woke = cv_.wait_for(lk, kIdleExit, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!woke) break;
  }
  --threads_;
  // Notify while holding the lock: the destructor may free this object as soon as it
  // sees zero, so nothing of *this may be touched after the lock is released.
  all_done_.notify_all();
}

}  // namespace pelko::commands
