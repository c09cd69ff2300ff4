// Helper commands over exec channels (the RemoteExec of a session, made by
// make_remote_exec), and the output collector they use, kept apart so its limits can be
// tested alone.
// The collector is plain data; exec itself blocks its caller (any thread except the
// connection's owner thread) and does all channel work on the owner thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "engine/remote.h"

namespace pelko::ssh {

class Connection;

// The RemoteExec of a session's SessionHandle; it keeps the connection alive while it lives.
std::shared_ptr<engine::RemoteExec> make_remote_exec(std::shared_ptr<Connection> conn);

// Gathers a helper command's output: standard output until the buffer holds more than
// 256 KiB (the chunk that crosses it is kept whole), standard error only while the buffer
// holds under 64 KiB; both in arrival order.
class OutputCollector {
 public:
  static constexpr size_t kStdoutLimit = 262144;
  static constexpr size_t kStderrLimit = 65536;

  OutputCollector() { buf_.reserve(2048); }
  // Returns true once collection should stop (the standard output limit was crossed).
  bool add(std::string_view chunk, bool is_stderr);
  // The output as text, invalid UTF-8 replaced by U+FFFD.
  std::string text() const;
  size_t size() const { return buf_.size(); }

 private:
  std::string buf_;
};

}  // namespace pelko::ssh
