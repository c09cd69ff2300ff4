// The sizes and rates every copy loop of a transfer keeps to, and the texts a loop fills
// its causes into. Plain constants; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace pelko::xfer {

inline constexpr uint32_t kChunk = 65536;
// Requests kept in flight per transfer at most (OpenSSH's client keeps 64 as well), and
// at least while the link's round trip is short (see pipeline_depth.h): on 127.0.0.1
// sixteen reads keep the server busy through a moment's scheduling delay on either side.
// A copy starts with the least in flight and grows from the rates it measures (within two
// or three round trips on a long link). Starting with the most put several megabytes ahead
// of the keystrokes on the same connection before anything was measured: a server just
// starting its SFTP process (a session's first transfer) took seconds to work through
// them, and every echo waited behind them.
inline constexpr size_t kInFlight = 64;
inline constexpr size_t kMinInFlight = 16;
// Writes are held to half a megabyte on a short link. Whatever the server's SFTP process
// has not taken yet waits in sshd's buffer for the channel, and sshd grows that buffer a
// packet at a time, copying all of it at every step: a session's first upload with a
// megabyte out kept sshd copying for a tenth of a second while the server's new SFTP
// process warmed up, and every keystroke of the shell waited behind those packets. Half
// a megabyte costs a quarter of that and keeps 127.0.0.1 as fast.
inline constexpr size_t kMinWritesInFlight = 8;
inline constexpr auto kReportInterval = std::chrono::milliseconds(120);

// The cause texts a loop fills into its caller's templates.
struct CopyTexts {
  std::function<std::string(const std::string& cause)> read_failed;
  std::function<std::string(const std::string& cause)> write_failed;
};

}  // namespace pelko::xfer
