/*
 * Adapts a shared SSH connection to the transfer engine's SessionLink. Each open_sftp call builds
 * a new RemoteFs over that connection, and round_trip reads the connection's current measurement.
 */
#include "engine/session/transfer_link.h"

#include "engine/sftp/remote_fs.h"
#include "engine/ssh/connection.h"

namespace pelko::session {

namespace {

class ConnectionLink final : public xfer::SessionLink {
 public:
  explicit ConnectionLink(std::shared_ptr<ssh::Connection> conn) : conn_(std::move(conn)) {}
  std::shared_ptr<engine::RemoteFs> open_sftp() override { return sftp::make_remote_fs(conn_); }
  std::chrono::microseconds round_trip() const override { return conn_->round_trip(); }

 private:
  // Shared ownership keeps the connection object alive for as long as this link lives.
  const std::shared_ptr<ssh::Connection> conn_;
};

}  // namespace

std::shared_ptr<xfer::SessionLink> connection_link(std::shared_ptr<ssh::Connection> conn) {
  return std::make_shared<ConnectionLink>(std::move(conn));
}

}  // namespace pelko::session
