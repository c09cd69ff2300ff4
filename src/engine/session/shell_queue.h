// ShellQueue: the bounded (256) command queue between session_write/session_resize and a
// session's shell writer, which runs on the connection's owner thread.
//
// Producers: any thread. push() enqueues in call order: a caller that finds the queue full
// is parked in a FIFO of waiters and admitted in order as the writer takes commands, so
// later calls never overtake earlier ones. The consumer (the writer) calls pop()/close().
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace pelko::session {

struct ShellWrite {
  std::string bytes;
};
struct ShellResize {
  uint16_t cols = 0;
  uint16_t rows = 0;
};
using SessionCommand = std::variant<ShellWrite, ShellResize>;

class ShellQueue {
 public:
  static constexpr size_t kCapacity = 256;

  // `wake` is called (on the producer's thread, no lock held) after a command became
  // available to the consumer. Set once before producers start.
  void set_wake(std::function<void()> wake);

  // Enqueues `cmd` after every command pushed before it. `done(true)` runs once the command
  // is in the queue (at once when there is room, else when the writer has made room);
  // `done(false)` when the writer has ended. `done` runs on this thread or on the thread
  // that made room, never under the queue's lock.
  void push(SessionCommand cmd, std::function<void(bool accepted)> done);
  // Blocking form of push(): waits for room. False when the writer has ended.
  bool push_wait(SessionCommand cmd);

  // Consumer side. pop() returns the next queued command, or nothing when empty.
  std::optional<SessionCommand> pop();
  bool empty() const;
  // Ends the queue: queued commands are dropped, waiting and later pushes get false.
  void close();
  bool closed() const;

 private:
  struct Waiter {
    SessionCommand cmd;
    std::function<void(bool)> done;
  };
  mutable std::mutex mu_;
  std::deque<SessionCommand> queue_;
  std::deque<Waiter> waiters_;
  bool closed_ = false;
  std::function<void()> wake_;
};

}  // namespace pelko::session
