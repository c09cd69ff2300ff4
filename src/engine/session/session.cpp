#include "engine/session/session.h"

#include <cstdlib>
#include <future>

#include "engine/session/output_coalescer.h"
#include "engine/session/output_pacer.h"
#include "engine/session/remote_locale.h"
#include "engine/remote.h"
#include "engine/sftp/remote_fs.h"
#include "engine/ssh/connection.h"
#include "engine/ssh/exec.h"
#include "util/log.h"
#include "util/base64.h"
#include "util/json.h"
#include "util/text.h"

namespace pelko::session {

using engine::EngineError;
using engine::KnownHostsAccess;
using engine::OpenRequest;
using sftp::make_remote_fs;
using ssh::make_remote_exec;

namespace {

const std::string kKeepaliveLostText = "服务器无响应（保活超时），连接已断开";
const std::string kNoShellNotice = "\r\n[服务器没有提供 shell，终端不可用；文件功能仍可使用]\r\n";

// The live shell of one session: its output reader and its input writer. Lives on the
// connection's owner thread; other threads reach it only through posted work.
class ShellSession : public std::enable_shared_from_this<ShellSession> {
 public:
  ShellSession(std::string id, EventSink& events, std::shared_ptr<ShellQueue> queue,
               std::chrono::milliseconds drain_limit, std::chrono::milliseconds pace_stall_limit)
      : id_(std::move(id)),
        events_(events),
        queue_(std::move(queue)),
        drain_limit_(drain_limit),
        pace_stall_limit_(pace_stall_limit) {}

  // Owner thread. Opens the shell channel (with `env` asked for first); `opened` gets the
  // outcome.
  void start(ssh::Connection& conn, uint16_t cols, uint16_t rows, std::vector<std::pair<std::string, std::string>> env,
             std::function<void(Status)> opened) {
    conn.assert_owner_thread();
    conn_ = &conn;
    std::weak_ptr<ShellSession> weak = weak_from_this();
    ShellReader::TickTimer timer{[this, weak](std::chrono::milliseconds after, std::function<void()> fn) {
                                   conn_->assert_owner_thread();
                                   return conn_->add_timer(after, [weak, fn = std::move(fn)] {
                                     if (weak.lock()) fn();
                                   });
                                 },
                                 [this](uint64_t id) {
                                   conn_->assert_owner_thread();
                                   conn_->cancel_timer(id);
                                 }};
    reader_.emplace(id_, events_, timer);
    pacer_.emplace(
        [this](bool reading) {
          conn_->assert_owner_thread();
          conn_->channel_pause_reading(channel_, !reading);
        },
        timer, pace_stall_limit_);
    reader_->set_on_sent([this](uint64_t seq, size_t bytes) { pacer_->sent(seq, bytes); });
    auto self = shared_from_this();
    opened_ = std::move(opened);
    ssh::ChannelCallbacks cb;
    cb.on_open = [self](Status s) {
      self->shell_open_ = s.ok();
      if (auto fn = std::move(self->opened_)) fn(std::move(s));
    };
    cb.on_refused = [self](std::string text) {
      self->refusal_ = std::move(text);
      if (self->announced_) self->report_refusal();
    };
    // Counted first: the piece that crosses the pacing bound stops the channel, which then
    // delivers nothing more until the page catches up.
    cb.on_data = [self](std::string_view data, bool) {
      self->pacer_->received(data.size());
      self->reader_->on_data(data);
    };
    cb.on_close = [self](std::optional<int>) {
      if (auto fn = std::move(self->opened_)) {
        std::string why = self->conn_->end_reason();
        fn(Err(fill("打开会话通道失败: {}", why.empty() ? "connection closed" : why)));
      }
      // A shell that never opened has no reader: the open itself reports the failure.
      // A refused shell leaves the session open for its files: "closed" comes with the
      // session's own close.
      if (self->shell_open_ && !self->refusal_ && !self->reader_->finished()) {
        if (debug_enabled()) trace("ssh", "read loop end (close/eof)");
        // A server that stopped answering: the tab says why before it says "closed".
        bool dropped = self->conn_->end_reason() == ssh::kKeepaliveTimeout;
        self->reader_->finish(dropped ? kKeepaliveLostText : std::string());
      }
      self->pacer_->stop();
      self->channel_closed_ = true;
      self->pump();
    };
    ssh::ChannelSpec spec{ssh::ChannelSpec::Kind::Shell, "", 0, cols, rows};
    spec.env = std::move(env);
    channel_ = conn.open_channel(std::move(spec), std::move(cb));
    conn.set_on_drained(channel_, [self] { self->pump(); });
  }

  // Owner thread: carry out queued commands one at a time; a write holds back what follows
  // it until libssh has taken all of it.
  void pump() {
    conn_->assert_owner_thread();
    while (!writer_ended_ && conn_->channel_pending(channel_) == 0) {
      auto cmd = queue_->pop();
      if (!cmd) break;
      if (channel_closed_ || !conn_->channel_open(channel_)) {
        // The shell is gone: this command fails and the writer ends with it.
        end_writer();
        break;
      }
      if (auto* w = std::get_if<ShellWrite>(&*cmd)) {
        if (!w->bytes.empty()) conn_->channel_write(channel_, std::move(w->bytes));
      } else {
        auto& r = std::get<ShellResize>(*cmd);
        conn_->channel_resize(channel_, r.cols, r.rows);
      }
    }
    if (closing_ && !finalized_ && (writer_ended_ || (queue_->empty() && conn_->channel_pending(channel_) == 0))) {
      finalize();
    }
  }

  // Owner thread, once the session is registered and "connected" has been sent: a refusal
  // of the shell is told from then on (held until now, so the page sees it after
  // "connected").
  void announce() {
    announced_ = true;
    if (refusal_) report_refusal();
  }

  // Owner thread: the page has drawn the output through data event `seq`.
  void ack(uint64_t seq) {
    if (pacer_) pacer_->acked(seq);
  }

  // Owner thread: the close signal. The reader sends what it holds and "closed"; the writer
  // carries out what is queued, for drain_limit at most; then the shell channel and the
  // connection are closed.
  void close_signal() {
    conn_->assert_owner_thread();
    if (closing_) return;
    closing_ = true;
    reader_->finish();
    pacer_->stop();
    std::weak_ptr<ShellSession> weak = weak_from_this();
    conn_->add_timer(drain_limit_, [weak] {
      if (auto s = weak.lock()) s->finalize();
    });
    pump();
  }

 private:
  // The server gave no shell: the tab says so, as text in the terminal and as an error
  // event; the session stays open for SFTP until it is closed.
  void report_refusal() {
    if (refusal_told_ || closing_) return;
    refusal_told_ = true;
    reader_->on_data(kNoShellNotice);
    events_.emit("session_event", error_event_json(id_, EngineError::ssh(*refusal_).display_text()));
  }

  void end_writer() {
    writer_ended_ = true;
    queue_->close();
  }

  void finalize() {
    if (finalized_) return;
    finalized_ = true;
    conn_->assert_owner_thread();
    end_writer();
    conn_->channel_close(channel_);
    conn_->close();
  }

  std::string id_;
  EventSink& events_;
  std::shared_ptr<ShellQueue> queue_;
  std::chrono::milliseconds drain_limit_;
  std::chrono::milliseconds pace_stall_limit_;
  ssh::Connection* conn_ = nullptr;  // valid while the owner thread runs our callbacks
  ssh::ChannelId channel_ = 0;
  std::optional<ShellReader> reader_;
  std::optional<OutputPacer> pacer_;  // after reader_: it is told of what the reader sends
  std::function<void(Status)> opened_;
  bool shell_open_ = false;
  std::optional<std::string> refusal_;  // the server refused the shell: its text
  bool announced_ = false;
  bool refusal_told_ = false;
  bool channel_closed_ = false;
  bool writer_ended_ = false;
  bool closing_ = false;
  bool finalized_ = false;
};

void emit(EventSink& events, std::string payload) { events.emit("session_event", std::move(payload)); }

}  // namespace

std::string state_event_json(const std::string& id, const std::string& state) {
  std::string out = "{\"type\":\"state\",\"id\":";
  json::append_quoted(out, id);
  out += ",\"state\":";
  json::append_quoted(out, state);
  out += "}";
  return out;
}

std::string error_event_json(const std::string& id, const std::string& message) {
  std::string out = "{\"type\":\"error\",\"id\":";
  json::append_quoted(out, id);
  out += ",\"message\":";
  json::append_quoted(out, message);
  out += "}";
  return out;
}

std::string data_event_json(const std::string& id, uint64_t seq, std::string_view bytes) {
  // Batches are up to 64 KiB: size the text once (a quoted id is at most six times its
  // length) and write the Base64 straight into it.
  std::string seq_text = std::to_string(seq);
  std::string out;
  out.reserve(64 + id.size() * 6 + seq_text.size() + base64_encoded_size(bytes.size()));
  out += "{\"type\":\"data\",\"id\":";
  json::append_quoted(out, id);
  out += ",\"seq\":";
  out += seq_text;
  out += ",\"bytes\":\"";
  base64_append(out, bytes);
  out += "\"}";
  return out;
}

Result<SessionInfo> open_session(SessionManager& manager, const KnownHostsAccess& known_hosts,
                                 const OpenRequest& req, const SessionOptions& options) {
  EventSink& events = manager.events();
  emit(events, state_event_json(req.id, "connecting"));
  auto fail = [&](std::string text) -> Result<SessionInfo> {
    emit(events, error_event_json(req.id, text));
    emit(events, state_event_json(req.id, "error"));
    return Err(std::move(text));
  };

  ssh::ConnectOptions co;
  co.host = req.host;
  co.port = req.port;
  co.user = req.user;
  co.auth = req.auth;
  co.known_hosts = known_hosts;
  co.connect_limit = options.connect_limit;
  co.keepalive_interval = options.keepalive_interval;
  co.keepalive_max = options.keepalive_max;
  auto opened = ssh::Connection::open(std::move(co));
  if (!opened) return fail(opened.error());
  std::shared_ptr<ssh::Connection> conn = opened->connection;

  auto queue = std::make_shared<ShellQueue>();
  auto shell = std::make_shared<ShellSession>(req.id, events, queue, options.close_drain_limit,
                                              options.pace_stall_limit);
  std::promise<Status> shell_ready;
  auto shell_future = shell_ready.get_future();
  // The shell's locale: without one a server's programs print every non-ASCII name as
  // octal escapes.
  std::vector<std::pair<std::string, std::string>> env{{"LANG", remote_lang(std::getenv("LANG"))}};
  bool posted = conn->post([&, shell, conn_raw = conn.get()] {
    shell->start(*conn_raw, req.cols, req.rows, std::move(env),
                 [&shell_ready](Status s) { shell_ready.set_value(std::move(s)); });
  });
  // A connection given up here is ended and waited for, so nothing of it runs on after
  // the failure has been reported.
  if (!posted) {
    conn->close();
    conn->wait_closed();
    return fail(EngineError::ssh(fill("打开会话通道失败: {}", conn->end_reason())).display_text());
  }
  Status st = shell_future.get();
  if (!st.ok()) {
    conn->close();
    conn->wait_closed();
    return fail(EngineError::ssh(st.error()).display_text());
  }
  if (debug_enabled()) trace("ssh", fill("pty+shell ready {}x{}", req.cols, req.rows));

  // Input reaches the owner thread through the queue; once the connection has ended the
  // queue is closed, so later writes fail instead of waiting for room forever.
  std::weak_ptr<ssh::Connection> weak_conn = conn;
  std::weak_ptr<ShellSession> weak_shell = shell;
  queue->set_wake([weak_conn, weak_shell, q = std::weak_ptr<ShellQueue>(queue)] {
    auto c = weak_conn.lock();
    bool ok = c && c->post_urgent([weak_shell] {
      if (auto s = weak_shell.lock()) s->pump();
    });
    if (!ok) {
      if (auto qq = q.lock()) qq->close();
    }
  });

  auto entry = std::make_shared<SessionEntry>();
  entry->info.id = req.id;
  entry->info.host = req.host;
  entry->info.port = req.port;
  entry->info.user = req.user;
  entry->info.host_key = opened->fingerprint;
  entry->info.host_key_new = opened->newly_stored;
  entry->commands = queue;
  // Raises the close signal on the owner thread: queued input is written, then the shell
  // ends the connection (a shell already gone ends it at once).
  auto raise_close = [weak_conn, weak_shell, q = std::weak_ptr<ShellQueue>(queue)] {
    auto c = weak_conn.lock();
    // In the keystrokes' lane, so it comes after every keystroke posted before it.
    bool ok = c && c->post_urgent([weak_shell, raw = c.get()] {
      if (auto s = weak_shell.lock()) s->close_signal();
      else raw->close();
    });
    if (!ok) {
      if (auto qq = q.lock()) qq->close();
    }
  };
  // The entry keeps the shell alive, so a write after the remote shell ended still reaches
  // the writer, which then fails it and ends.
  entry->close = [shell, raise_close] { raise_close(); };
  entry->ack = [weak_conn, weak_shell](uint64_t seq) {
    if (auto c = weak_conn.lock()) {
      c->post_urgent([weak_shell, seq] {
        if (auto s = weak_shell.lock()) s->ack(seq);
      });
    }
  };
  auto handle = std::make_shared<SessionHandle>();
  handle->connection = conn;
  handle->exec = make_remote_exec(conn);
  handle->fs = make_remote_fs(conn);
  handle->end = raise_close;
  entry->handle = std::move(handle);

  SessionInfo info = entry->info;
  manager.track(conn);
  manager.insert(std::move(entry));
  emit(events, state_event_json(req.id, "connected"));
  conn->post([weak_shell] {
    if (auto s = weak_shell.lock()) s->announce();
  });
  return info;
}

void session_write(SessionManager& manager, const std::string& id, std::string bytes,
                   std::function<void(Status)> done) {
  auto e = manager.find(id);
  if (!e) {
    if (done) done(EngineError::not_found(id).to_error());
    return;
  }
  e->commands->push(ShellWrite{std::move(bytes)}, [id, done = std::move(done)](bool ok) {
    if (!done) return;
    done(ok ? Status::Ok() : Status(EngineError::not_found(id).to_error()));
  });
}

void session_resize(SessionManager& manager, const std::string& id, uint16_t cols, uint16_t rows,
                    std::function<void(Status)> done) {
  auto e = manager.find(id);
  if (!e) {
    if (done) done(EngineError::not_found(id).to_error());
    return;
  }
  e->commands->push(ShellResize{cols, rows}, [id, done = std::move(done)](bool ok) {
    if (!done) return;
    done(ok ? Status::Ok() : Status(EngineError::not_found(id).to_error()));
  });
}

void session_ack(SessionManager& manager, const std::string& id, uint64_t seq) {
  auto e = manager.find(id);
  if (e && e->ack) e->ack(seq);
}

void session_close(SessionManager& manager, const std::string& id) {
  auto e = manager.remove(id);
  if (!e) return;
  if (e->close) e->close();
  manager.events().emit("session_event", state_event_json(id, "closed"));
}

}  // namespace pelko::session
