// The SFTP session over a connection's "sftp" subsystem channel, and make_remote_fs.
#include <deque>
#include <memory>
#include <string>

#include "engine/ssh/connection.h"
#include "engine/sftp/remote_fs.h"
#include "util/text.h"

namespace pelko::sftp {

namespace {

// Hands the session's bytes to the channel a piece at a time, as the channel drains:
// large pieces (write payloads) are moved in whole when nothing else waits there, never
// appended to a growing buffer, and small pieces (request headers) join what waits. At
// most kPassBudget bytes go to the channel per pass of the owner loop; past that the rest
// waits for a task posted behind whatever other threads have posted meanwhile
// (keystrokes), so an upload cannot hold the loop for long.
class ChannelPort final : public Port, public std::enable_shared_from_this<ChannelPort> {
 public:
  static constexpr size_t kPassBudget = 512u << 10;
  static constexpr size_t kSmallPiece = 4096;

  explicit ChannelPort(std::shared_ptr<ssh::Connection> conn) : conn_(std::move(conn)) {}
  bool post(std::function<void()> fn) override { return conn_->post(std::move(fn)); }
  bool on_owner_thread() const override { return conn_->on_owner_thread(); }
  void write(std::string bytes) override {
    conn_->assert_owner_thread();
    if (bytes.empty() || closed_) return;
    queue_.push_back(std::move(bytes));
    if (id_) pump();
  }
  void close() override {
    conn_->assert_owner_thread();
    closed_ = true;
    queue_.clear();
    if (id_) conn_->channel_close(id_);
  }
  // Owner thread. Bytes written before the channel id was known go out now.
  void set_id(ssh::ChannelId id) {
    conn_->assert_owner_thread();
    id_ = id;
    if (closed_) return;
    std::weak_ptr<ChannelPort> weak = weak_from_this();
    conn_->set_on_drained(id_, [weak] {
      if (auto self = weak.lock()) self->pump();
    });
    pump();
  }

 private:
  void pump() {
    conn_->assert_owner_thread();
    while (!queue_.empty() && !closed_) {
      std::string& front = queue_.front();
      size_t waiting = conn_->channel_pending(id_);
      if (waiting > 0 && front.size() > kSmallPiece) return;  // on_drained brings us back
      if (spent_ >= kPassBudget) {
        if (!refill_posted_) {
          refill_posted_ = true;
          std::weak_ptr<ChannelPort> weak = weak_from_this();
          bool posted = conn_->post([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->refill_posted_ = false;
            self->spent_ = 0;
            self->pump();
          });
          if (!posted) refill_posted_ = false;
        }
        return;
      }
      spent_ += front.size();
      conn_->channel_write(id_, std::move(front));
      queue_.pop_front();
    }
  }

  std::shared_ptr<ssh::Connection> conn_;
  // Owner thread only.
  ssh::ChannelId id_ = 0;
  bool closed_ = false;
  std::deque<std::string> queue_;
  size_t spent_ = 0;  // bytes handed to the channel since the budget was last renewed
  bool refill_posted_ = false;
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

std::shared_ptr<engine::RemoteFs> make_remote_fs(std::shared_ptr<ssh::Connection> conn) {
  return make_remote_fs_with(connection_opener(std::move(conn)));
}

}  // namespace pelko::sftp
