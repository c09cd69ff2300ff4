// The SFTP session over a connection's "sftp" subsystem channel, and make_remote_fs.
#include <vector>

#include "engine/ssh/connection.h"
#include "engine/sftp/remote_fs.h"
#include "util/text.h"

namespace pelko::sftp {

namespace {

class ChannelPort final : public Port {
 public:
  explicit ChannelPort(std::shared_ptr<ssh::Connection> conn) : conn_(std::move(conn)) {}
  bool post(std::function<void()> fn) override { return conn_->post(std::move(fn)); }
  bool on_owner_thread() const override { return conn_->on_owner_thread(); }
  void write(std::string bytes) override {
    conn_->assert_owner_thread();
    if (id_) conn_->channel_write(id_, std::move(bytes));
    else early_.push_back(std::move(bytes));
  }
  void close() override {
    early_.clear();
    conn_->assert_owner_thread();
    if (id_) conn_->channel_close(id_);
  }
  // Owner thread. Bytes written before the channel id was known go out now.
  void set_id(ssh::ChannelId id) {
    conn_->assert_owner_thread();
    id_ = id;
    for (auto& b : early_) conn_->channel_write(id_, std::move(b));
    early_.clear();
  }

 private:
  std::shared_ptr<ssh::Connection> conn_;
  ssh::ChannelId id_ = 0;  // owner thread only
  std::vector<std::string> early_;
};

}  // namespace

Opener connection_opener(std::shared_ptr<ssh::Connection> conn) {
  return [conn](Clock::time_point deadline) -> Result<std::shared_ptr<Session>> {
    auto session = Session::create();
    auto port = std::make_shared<ChannelPort>(conn);
    session->attach(port);
    std::weak_ptr<Session> weak = session;
    bool posted = conn->post([conn, port, weak] {
      ssh::ChannelCallbacks cb;
      // A refused channel or subsystem fails the opening at once with the server's answer.
      auto channel_opened = std::make_shared<bool>(false);
      cb.on_channel_opened = [channel_opened] { *channel_opened = true; };
      cb.on_open = [weak, channel_opened](Status s) {
        auto self = weak.lock();
        if (!self) return;
        if (s.ok()) {
          self->start_on_owner();
        } else if (!*channel_opened) {
          self->on_open_refused(fill(kOpenChannelFailed, s.error()));
        } else {
          // The subsystem was refused: the client could not start on this channel.
          self->on_open_refused(fill(kHandshakeFailed, s.error()));
        }
      };
      cb.on_data = [weak](std::string_view data, bool is_stderr) {
        if (is_stderr) return;  // the server's diagnostics are not protocol bytes
        if (auto self = weak.lock()) self->on_data(data);
      };
      cb.on_eof = [] {};
      cb.on_close = [weak](std::optional<int>) {
        if (auto self = weak.lock()) self->on_closed(kChannelClosed);
      };
      conn->assert_owner_thread();
      port->set_id(conn->open_channel(
          ssh::ChannelSpec{ssh::ChannelSpec::Kind::Subsystem, "sftp", kSftpWindow}, std::move(cb)));
    });
    if (!posted) return Err(fill(kOpenChannelFailed, "连接已断开"));
    auto ready = session->wait_ready(deadline);
    if (!ready) return Err(kNoAnswer);
    if (!ready->ok()) {
      if (auto text = session->refused_text()) return Err(*text);
      return Err(fill(kHandshakeFailed, ready->error()));
    }
    return session;
  };
}

}  // namespace pelko::sftp

namespace pelko {

std::shared_ptr<RemoteFs> make_remote_fs(std::shared_ptr<ssh::Connection> conn) {
  return sftp::make_remote_fs_with(sftp::connection_opener(std::move(conn)));
}

}  // namespace pelko
