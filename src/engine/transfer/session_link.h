// SessionLink: what a transfer may ask of its session's connection besides the session's
// own SFTP: more SFTP sessions (each with a server process and a channel window of its
// own) and the link's round trip. The session layer implements it over the SSH connection;
// tests implement it over sftp-server pipes. Any thread.
#pragma once

#include <chrono>
#include <memory>

#include "engine/remote.h"

namespace pelko::xfer {

class SessionLink {
 public:
  virtual ~SessionLink() = default;
  // A fresh SFTP session of the connection; its channel opens on its first operation (and
  // may be refused then). It closes when released. Blocks no longer than that first
  // operation does; call it from a worker thread.
  virtual std::shared_ptr<engine::RemoteFs> open_sftp() = 0;
  // The link's round trip as measured so far; zero while unknown.
  virtual std::chrono::microseconds round_trip() const = 0;
};

}  // namespace pelko::xfer
