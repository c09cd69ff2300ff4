// Blocking forms of session_write and session_resize for tests and benchmarks: each waits
// until its command is queued (room in the shell's queue) and returns the outcome.
// Header-only: include it only where the session layer is linked.
#pragma once

#include <cstdint>
#include <future>
#include <string>

#include "engine/session/session.h"

namespace pelko::test {

inline Status session_write(session::SessionManager& manager, const std::string& id, std::string bytes) {
  std::promise<Status> p;
  auto f = p.get_future();
  session::session_write(manager, id, std::move(bytes), [&p](Status s) { p.set_value(std::move(s)); });
  return f.get();
}

inline Status session_resize(session::SessionManager& manager, const std::string& id, uint16_t cols,
                             uint16_t rows) {
  std::promise<Status> p;
  auto f = p.get_future();
  session::session_resize(manager, id, cols, rows, [&p](Status s) { p.set_value(std::move(s)); });
  return f.get();
}

}  // namespace pelko::test
