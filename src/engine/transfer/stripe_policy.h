// StripePolicy: when one file's upload is carried by a second SFTP session of the
// connection as well. Plain data; the program runs with the defaults, tests pass their own
// through TransferRegistry (or straight to a StripedUpload).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pelko::xfer {

// Each session's server grants a channel a window of its own (OpenSSH's sshd: 2 MiB), and
// window ÷ round trip caps what one channel moves; on a long link two sessions carry twice
// that. On a short link one is as fast, so it is left alone.
struct StripePolicy {
  uint64_t min_size = 16ull << 20;  // smaller files are not worth a second session
  // The link counts as long when the fastest of the first `probe_answers` writes took at
  // least this long to be acknowledged. With probe_answers 0 the second session is opened
  // and waited for before the first write, whatever the link (tests use it).
  // Thirty-two answers reach past the server's start: on a loaded machine the first few
  // writes, and even the channel's confirmation, took longer than the bound on 127.0.0.1,
  // and four of them took the link for a long one (a second SFTP process, and a second
  // backlog ahead of the keystrokes). On a long link they cost a few round trips.
  std::chrono::microseconds min_round_trip{8000};
  size_t probe_answers = 32;
};

}  // namespace pelko::xfer
