// TaskPool: an elastic pool of threads for the dispatcher's task commands and for
// blocking file and network work.
//
// Threads are started on demand up to `max_threads` and leave after a short idle time,
// so an idle program keeps few threads, and a long transfer never starves short calls
// such as a folder listing. Jobs beyond the cap wait in FIFO order. Any thread may post;
// the destructor waits for running jobs and drops queued ones.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace pelko::commands {

class TaskPool {
 public:
  explicit TaskPool(size_t max_threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::function<void()> job);

  // Runs fn on the pool and waits for its value. The calling thread must not be one
  // whose blocking would stop fn (never call from a connection's owner thread).
  template <typename F>
  auto run(F fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto fut = task->get_future();
    post([task] { (*task)(); });
    return fut.get();
  }

 private:
  void worker_loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t max_threads_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
  std::condition_variable all_done_;
};

}  // namespace pelko::commands
