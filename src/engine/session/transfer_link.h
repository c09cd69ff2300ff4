// The SessionLink of a live session (engine/transfer/session_link.h): extra SFTP sessions
// opened on its SSH connection, and the connection's round trip. Any thread.
#pragma once

#include <memory>

#include "engine/transfer/session_link.h"

namespace pelko::ssh {
class Connection;
}

namespace pelko::session {

// Keeps the connection object (not the session) alive while it lives: once the session has
// ended, the SFTP sessions it opens fail at their first operation. REQUIRES: conn not null.
std::shared_ptr<xfer::SessionLink> connection_link(std::shared_ptr<ssh::Connection> conn);

}  // namespace pelko::session
