/*
 * Reads the system clock's time since the epoch, truncated to milliseconds or nanoseconds. A
 * reading before the epoch is clamped to 0, so the signed count never wraps into a huge unsigned
 * value.
 */
#include "util/clock.h"

#include <chrono>

namespace pelko {

uint64_t unix_millis() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

uint64_t unix_nanos() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

}  // namespace pelko
