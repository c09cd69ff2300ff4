#include "engine/session/session.h"

#include <cstdlib>
#include <future>

#include "contract/events.h"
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

// Where the shell of one session stands. Two facts are left to their owners rather than
// repeated here: whether the shell channel is still open is the connection's
// (Connection::channel_open; a shell that ended has had its reader finished by on_close),
// and whether the writer has ended is the queue's (ShellQueue::closed: the writer ends by
// closing it).
//
//   Opening --channel open--> Starting --announced--> Running
//   Opening --open failed--> (stays; the open reports it and ends the connection)
//   Opening, Starting, Running --the server refused the shell--> Refused
//   Starting, Running, Refused --close signal--> Closing --drained, writer ended or
//       drain limit--> Closed
enum class ShellState {
  Opening,   // the shell channel is asked for; `opened_` waits for the outcome
  Starting,  // the shell opened; the session is being registered ("connected" not yet sent)
  Running,   // the shell opened and the page has been told "connected"
  Refused,   // the server gave no shell; its refusal is told once the session is announced,
             // and the session stays open for its files until it is closed
  Closing,   // the close signal came: the reader has finished; queued input is written
             // for the drain limit at most
  Closed,    // the writer has ended, the shell channel and the connection are closed
};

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
      if (s.ok() && self->state_ == ShellState::Opening) self->state_ = ShellState::Starting;
      if (auto fn = std::move(self->opened_)) fn(std::move(s));
    };
    cb.on_refused = [self](std::string text) { self->refused(std::move(text)); };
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
      if (self->shell_runs() && !self->reader_->finished()) {
        if (debug_enabled()) trace("ssh", "read loop end (close/eof)");
        // A server that stopped answering: the tab says why before it says "closed".
        bool dropped = self->conn_->end_reason() == ssh::kKeepaliveTimeout;
        self->reader_->finish(dropped ? kKeepaliveLostText : std::string());
      }
      self->pacer_->stop();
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
    while (!writer_ended() && conn_->channel_pending(channel_) == 0) {
      auto cmd = queue_->pop();
      if (!cmd) break;
      if (!conn_->channel_open(channel_)) {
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
    if (state_ == ShellState::Closing &&
        (writer_ended() || (queue_->empty() && conn_->channel_pending(channel_) == 0))) {
      finalize();
    }
  }

  // Owner thread, once the session is registered and "connected" has been sent: a refusal
  // of the shell is told from then on (held until now, so the page sees it after
  // "connected").
  void announce() {
    if (state_ == ShellState::Starting) state_ = ShellState::Running;
    if (state_ == ShellState::Refused) tell_refusal();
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
    if (state_ == ShellState::Closing || state_ == ShellState::Closed) return;
    state_ = ShellState::Closing;
    reader_->finish();
    pacer_->stop();
    std::weak_ptr<ShellSession> weak = weak_from_this();
    conn_->add_timer(drain_limit_, [weak] {
      if (auto s = weak.lock()) s->finalize();
    });
    pump();
  }

 private:
  // The shell opened, was not refused and the session is not closing.
  bool shell_runs() const { return state_ == ShellState::Starting || state_ == ShellState::Running; }
  bool writer_ended() const { return queue_->closed(); }

  // The server gave no shell (the channel reported open first). Told at once when the
  // session is announced, else held until it is.
  void refused(std::string text) {
    if (state_ != ShellState::Opening && !shell_runs()) return;
    bool announced = state_ == ShellState::Running;
    state_ = ShellState::Refused;
    refusal_ = std::move(text);
    if (announced) tell_refusal();
  }

  // The tab says so, as text in the terminal and as an error event; the session stays
  // open for SFTP until it is closed. Told once.
  void tell_refusal() {
    if (!refusal_) return;
    std::string text = std::move(*refusal_);
    refusal_.reset();
    reader_->on_data(kNoShellNotice);
    send_error(events_, id_, EngineError::ssh(text).display_text());
  }

  void end_writer() { queue_->close(); }

  void finalize() {
    if (state_ == ShellState::Closed) return;
    state_ = ShellState::Closed;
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
  ShellState state_ = ShellState::Opening;
  std::optional<std::string> refusal_;  // Refused: the server's text, until it is told
};

}  // namespace

std::string_view tab_status_text(TabStatus status) {
  switch (status) {
    case TabStatus::Connecting: return "connecting";
    case TabStatus::Connected: return "connected";
    case TabStatus::Error: return "error";
    case TabStatus::Closed: return "closed";
  }
  return "error";
}

void send_status(EventSink& events, const std::string& id, TabStatus status) {
  events.emit(contract::kSessionEvent, state_event_json(id, tab_status_text(status)));
}

void send_error(EventSink& events, const std::string& id, const std::string& message) {
  events.emit(contract::kSessionEvent, error_event_json(id, message));
}

namespace {

// {"type":type,"id":id,key:text}
std::string text_event_json(std::string_view type, const std::string& id, std::string_view key, std::string_view text) {
  return json::dump_compact(json::Value{{"type", type}, {"id", id}, {key, text}});
}

}  // namespace

std::string state_event_json(const std::string& id, std::string_view state) {
  return text_event_json("state", id, "state", state);
}

std::string error_event_json(const std::string& id, const std::string& message) {
  return text_event_json("error", id, "message", message);
}

// Written straight into one buffer rather than through a json::Value: this is the hot
// path of terminal output (batches of up to 64 KiB, whose Base64 would otherwise be
// built, copied into the value and scanned again by the writer). The id goes through
// the same string writer as every other JSON text.
std::string data_event_json(const std::string& id, uint64_t seq, std::string_view bytes) {
  // Size the text once (a quoted id is at most six times its length) and write the
  // Base64 straight into it.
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
  send_status(events, req.id, TabStatus::Connecting);
  auto fail = [&](std::string text) -> Result<SessionInfo> {
    send_error(events, req.id, text);
    send_status(events, req.id, TabStatus::Error);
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
    // Posted as urgent, like keystrokes, so it comes after every keystroke posted before it.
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
  send_status(events, req.id, TabStatus::Connected);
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
  size_t n = bytes.size();
  e->commands->push(ShellWrite{std::move(bytes)}, [id, n, done = std::move(done)](bool ok) {
    PELKO_LOG(LogLevel::Trace, "session", fill("queued {} {}B", id, n));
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
  send_status(manager.events(), id, TabStatus::Closed);
}

}  // namespace pelko::session
