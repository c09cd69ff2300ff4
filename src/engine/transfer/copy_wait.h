// How a copy loop waits for the server with an eye on the cancel flag, and what a failure
// it sees once the flag is set answers. Internal to src/engine/transfer; the copy loop's
// own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>

namespace pelko::xfer {

// The answer of a transfer the user cancelled (the page takes it as a cancel).
inline constexpr const char kCancelled[] = "已取消";

// What a transfer answers for a failure one of its steps has just seen: with the cancel flag
// already set the failure came after the cancel, and whatever it says, the transfer ends as
// cancelled (the cancel gives up the channel that requests of its other files or writers
// still wait on, and they fail with it); with the flag still clear the failure came first
// and stays the answer, whatever cancel follows. Called where the failure is seen, by the
// job that saw it, not later where the transfer gathers its jobs' outcomes.
inline std::string failure_seen(const std::atomic<bool>& cancel, std::string failure) {
  if (cancel.load()) return kCancelled;
  return failure;
}

// How often a wait for the server looks at the cancel flag, and how long requests still
// in flight may take to be answered once a cancel was seen: a healthy server answers them
// well within it (so the destination keeps every chunk sent), a stalled one is left behind.
inline constexpr auto kCancelPoll = std::chrono::milliseconds(50);
inline constexpr auto kCancelGrace = std::chrono::milliseconds(400);

// Waits for f until it is ready or the cancel flag is seen set; true when ready.
template <typename T>
bool ready_or_cancelled(std::future<T>& f, const std::atomic<bool>& cancel) {
  while (f.wait_for(kCancelPoll) != std::future_status::ready) {
    if (cancel.load(std::memory_order_relaxed)) return false;
  }
  return true;
}

// Waits for f while the transfer ends; once the cancel flag is seen, at most until the
// grace deadline (set then). True when ready.
template <typename T>
bool settled(std::future<T>& f, const std::atomic<bool>& cancel,
             std::optional<std::chrono::steady_clock::time_point>& grace_until) {
  if (!grace_until) {
    if (ready_or_cancelled(f, cancel)) return true;
    grace_until = std::chrono::steady_clock::now() + kCancelGrace;
  }
  return f.wait_until(*grace_until) == std::future_status::ready;
}

}  // namespace pelko::xfer
