/*
 * Implements the FIFO handoff between producers on any thread and one shell writer. A producer
 * either lands in queue_ at once or parks as a Waiter; pop moves waiters into the queue as room
 * appears and confirms them, and close refuses all that remain. Callbacks and the wake always run
 * after mu_ is released.
 */
#include "engine/session/shell_queue.h"

#include <condition_variable>
#include <future>
#include <vector>

namespace pelko::session {

void ShellQueue::set_wake(std::function<void()> wake) {
  std::lock_guard<std::mutex> l(mu_);
  wake_ = std::move(wake);
}

void ShellQueue::push(SessionCommand cmd, std::function<void(bool)> done) {
  std::function<void()> wake;
  bool accepted = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!closed_) {
      // A command parks whenever any waiter exists, even if the queue has room, so it cannot
      // overtake an earlier parked command.
      if (!waiters_.empty() || queue_.size() >= kCapacity) {
        waiters_.push_back(Waiter{std::move(cmd), std::move(done)});
        // Parked commands get no callback here; pop later calls done(true) or close calls
        // done(false).
        return;
      }
      queue_.push_back(std::move(cmd));
      accepted = true;
      wake = wake_;
    }
  }
  if (wake) wake();
  // On a closed queue nothing is stored, wake is not called and done(false) runs on this thread.
  if (done) done(accepted);
}

bool ShellQueue::push_wait(SessionCommand cmd) {
  std::promise<bool> p;
  auto f = p.get_future();
  // Capturing the promise by reference holds because f.get() blocks until the callback has run, on
  // this or another thread.
  push(std::move(cmd), [&p](bool ok) { p.set_value(ok); });
  return f.get();
}

std::optional<SessionCommand> ShellQueue::pop() {
  std::vector<std::function<void(bool)>> admitted;
  std::optional<SessionCommand> out;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (queue_.empty()) return std::nullopt;
    out = std::move(queue_.front());
    queue_.pop_front();
    // Example: with 256 queued and two waiters, one pop leaves 255, admits the first waiter back
    // to 256 and leaves the second parked.
    while (!waiters_.empty() && queue_.size() < kCapacity) {
      queue_.push_back(std::move(waiters_.front().cmd));
      admitted.push_back(std::move(waiters_.front().done));
      waiters_.pop_front();
    }
  }
  // Admitted producers are confirmed on the consumer's thread, and wake is not called for them.
  for (auto& d : admitted) {
    if (d) d(true);
  }
  return out;
}

bool ShellQueue::empty() const {
  std::lock_guard<std::mutex> l(mu_);
  return queue_.empty();
}

void ShellQueue::close() {
  std::deque<Waiter> refused;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return;
    closed_ = true;
    // Commands dropped here were already confirmed with done(true); only still-parked waiters
    // learn of the close.
    queue_.clear();
    refused.swap(waiters_);
  }
  for (auto& w : refused) {
    if (w.done) w.done(false);
  }
}

bool ShellQueue::closed() const {
  std::lock_guard<std::mutex> l(mu_);
  return closed_;
}

}  // namespace pelko::session
