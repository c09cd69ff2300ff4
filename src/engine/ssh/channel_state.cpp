// The channel state machine's steps (see channel_state.h): the libssh callbacks that record
// what arrived, the channel calls of Connection, and the per-pass step of every channel
// (open, requests, delivery, writes, window, end). Owner thread only.
#include <algorithm>
#include <cassert>
#include <utility>

#include "engine/ssh/connection_impl.h"
#include "util/log.h"
#include "util/text.h"

namespace pelko::ssh {
namespace {
const char kClosedBeforeUse[] = "服务端在使用前关闭了通道";

void take_in(Channel* c, const char* p, uint32_t len, bool err) {
  c->owner->assert_owner();
  if (c->inbox_used > 0 && c->inbox[c->inbox_used - 1].is_stderr == err) {
    c->inbox[c->inbox_used - 1].bytes.append(p, len);
  } else {
    if (c->inbox_used == c->inbox.size()) c->inbox.emplace_back();
    auto& chunk = c->inbox[c->inbox_used++];
    chunk.is_stderr = err;
    chunk.bytes.assign(p, len);
  }
  c->received_since_topup += len;
  c->owner->dirty = true;
}

int on_channel_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* ud) {
  auto* c = static_cast<Channel*>(ud);
  if (c->read_paused) {
    // Left with libssh (it offers the whole buffer again with the next packet).
    c->held = true;
    return 0;
  }
  take_in(c, static_cast<const char*>(data), len, is_stderr != 0);
  return static_cast<int>(len);
}

void on_channel_eof(ssh_session, ssh_channel, void* ud) {
  auto* c = static_cast<Channel*>(ud);
  c->owner->assert_owner();
  c->got_eof = true;
  c->owner->dirty = true;
}

void on_channel_close(ssh_session, ssh_channel, void* ud) {
  auto* c = static_cast<Channel*>(ud);
  c->owner->assert_owner();
  c->got_close = true;
  c->owner->dirty = true;
}

void on_channel_exit_status(ssh_session, ssh_channel, int status, void* ud) {
  auto* c = static_cast<Channel*>(ud);
  c->exit_status = status;
}
}  // namespace

ChannelId Connection::open_channel(ChannelSpec spec, ChannelCallbacks cb) {
  impl_->assert_owner();
  auto c = std::make_unique<Channel>();
  c->owner = impl_.get();
  c->id = impl_->next_channel++;
  c->spec = std::move(spec);
  c->cb = std::move(cb);
  impl_->attach(*c);
  ChannelId id = c->id;
  impl_->channels.emplace(id, std::move(c));
  impl_->dirty = true;
  return id;
}

void Connection::channel_write(ChannelId id, std::string bytes) {
  impl_->assert_owner();
  auto it = impl_->channels.find(id);
  if (it == impl_->channels.end() || bytes.empty()) return;
  Channel& c = *it->second;
  if (has_ended(c.state) || c.eof_wanted) return;
  if (c.out_off == c.out.size()) {
    c.out = std::move(bytes);
    c.out_off = 0;
  } else {
    c.out.append(bytes);
  }
  impl_->dirty = true;
}

size_t Connection::channel_pending(ChannelId id) const {
  impl_->assert_owner();
  auto it = impl_->channels.find(id);
  if (it == impl_->channels.end()) return 0;
  return it->second->out.size() - it->second->out_off;
}

void Connection::set_on_drained(ChannelId id, std::function<void()> fn) {
  impl_->assert_owner();
  auto it = impl_->channels.find(id);
  if (it != impl_->channels.end()) it->second->on_drained = std::move(fn);
}

void Connection::channel_send_eof(ChannelId id) {
  impl_->assert_owner();
  auto it = impl_->channels.find(id);
  if (it == impl_->channels.end()) return;
  it->second->eof_wanted = true;
  impl_->dirty = true;
}

void Connection::channel_close(ChannelId id) {
  impl_->assert_owner();
  auto it = impl_->channels.find(id);
  if (it == impl_->channels.end()) return;
  impl_->finish_channel(*it->second, std::nullopt);
}

void Connection::channel_resize(ChannelId id, uint16_t cols, uint16_t rows) {
  impl_->assert_owner();
  auto it = impl_->channels.find(id);
  if (it == impl_->channels.end()) return;
  Channel& c = *it->second;
  if (!is_open(c.state) || !c.ch || c.got_close) return;
  if (c.state == ChannelState::ShellUnanswered) {
    c.resize_after_answer = std::make_pair(cols, rows);
    return;
  }
  // window-change wants no reply, so this only queues a packet; a failure is ignored.
  (void)ssh_channel_change_pty_size(c.ch.get(), std::max<int>(cols, 1), std::max<int>(rows, 1));
}

void Connection::channel_pause_reading(ChannelId id, bool paused) {
  impl_->assert_owner();
  auto it = impl_->channels.find(id);
  if (it == impl_->channels.end()) return;
  Channel& c = *it->second;
  if (c.read_paused == paused) return;
  c.read_paused = paused;
  if (!paused && c.held) impl_->dirty = true;  // the next step takes in what was held
}

bool Connection::channel_open(ChannelId id) const {
  impl_->assert_owner();
  auto it = impl_->channels.find(id);
  return it != impl_->channels.end() && is_open(it->second->state) && !it->second->got_close;
}
void Connection::Impl::step_channels(bool shells_only) {
  // Shells go first, so their output is delivered and their keystrokes written ahead of
  // transfer replies and payloads.
  std::vector<ChannelId> ids;
  ids.reserve(channels.size());
  for (auto& [id, c] : channels) {
    if (c->spec.kind == ChannelSpec::Kind::Shell) ids.push_back(id);
  }
  if (!shells_only) {
    for (auto& [id, c] : channels) {
      if (c->spec.kind != ChannelSpec::Kind::Shell) ids.push_back(id);
    }
  }
  for (ChannelId id : ids) {
    auto it = channels.find(id);
    if (it == channels.end()) continue;
    Channel& c = *it->second;
    if (c.state == ChannelState::Opening || c.state == ChannelState::RequestingEnv ||
        c.state == ChannelState::RequestingPty || c.state == ChannelState::Requesting ||
        (c.state == ChannelState::Abandoned && c.ch)) {
      progress_open(c);
    }
    if (c.state == ChannelState::ShellUnanswered) poll_shell_answer(c);
    if (is_open(c.state)) {
      deliver(c);
      if (is_open(c.state)) flush_writes(c);
      if (is_open(c.state)) top_up_window(c);
    }
  }
  for (auto it = channels.begin(); it != channels.end();) {
    Channel& c = *it->second;
    bool gone = c.state == ChannelState::Closed || (c.state == ChannelState::Abandoned && !c.ch);
    it = gone ? channels.erase(it) : std::next(it);
  }
}

bool Connection::Impl::attach(Channel& c) {
  if (!alive) return false;
  c.cbs = ssh_channel_callbacks_struct{};
  ssh_callbacks_init(&c.cbs);
  c.cbs.userdata = &c;
  c.cbs.channel_data_function = on_channel_data;
  c.cbs.channel_eof_function = on_channel_eof;
  c.cbs.channel_close_function = on_channel_close;
  c.cbs.channel_exit_status_function = on_channel_exit_status;
  return c.ch.attach(session, &c.cbs);
}

// Dropbear can close a session channel it has just confirmed when its loop runs before
// our first request arrives (seen right after closing a channel whose command was still
// running there). The server answered no request of ours, so nothing ran: open a fresh
// channel instead of failing. Bounded, so a server that always does this still fails.
bool Connection::Impl::reopen(Channel& c) {
  constexpr int kMaxReopen = 3;
  if (c.reopened >= kMaxReopen || !alive || !ssh_is_connected(session)) return false;
  ++c.reopened;
  if (debug_enabled()) trace("ssh", fill("channel closed by the server before use; reopening ({})", c.reopened));
  c.ch.end(false);  // freeing answers the server's close
  c.state = ChannelState::Opening;
  c.env_next = 0;
  for (auto& chunk : c.inbox) chunk.bytes.clear();
  c.inbox_used = 0;
  c.got_eof = c.eof_delivered = c.got_close = false;
  c.exit_status.reset();
  c.received_since_topup = 0;
  dirty = true;
  if (attach(c)) return true;
  finish_channel(c, end_reason.empty() ? std::string("connection closed") : end_reason);
  return true;
}

// An exec or subsystem request the server closed the channel on without acting on it: a
// server that acts on one answers it before the command's first byte, so a close (with or
// without an EOF) with no answer, no output and no exit status means the request was dropped.
static bool dropped_request(const Channel& c) {
  return c.spec.kind != ChannelSpec::Kind::Shell && c.got_close && c.inbox_used == 0 && !c.exit_status;
}

void Connection::Impl::progress_open(Channel& c) {
  if (!c.ch) {
    std::string why = end_reason.empty() ? "connection closed" : end_reason;
    finish_channel(c, why);
    return;
  }
  if (c.state == ChannelState::Opening || c.state == ChannelState::Abandoned) {
    int rc = ssh_channel_open_session(c.ch.get());
    if (rc == SSH_AGAIN) return;
    if (c.state == ChannelState::Abandoned) {
      // The user gave it up already; now that the server has answered, close it there.
      c.ch.end(rc == SSH_OK);
      c.state = ChannelState::Closed;
      return;
    }
    if (rc != SSH_OK) {
      // Confirmed, then closed by the server before we could use it (libssh reports that
      // as a failure without a message).
      if (c.got_close && reopen(c)) return;
      std::string e = ssh_get_error(session);
      if (c.got_close && e.empty()) e = kClosedBeforeUse;
      finish_channel(c, c.spec.kind == ChannelSpec::Kind::Shell ? fill("打开会话通道失败: {}", e) : e);
      return;
    }
    const ChannelState first = c.spec.kind != ChannelSpec::Kind::Shell ? ChannelState::Requesting
                               : c.spec.env.empty()                     ? ChannelState::RequestingPty
                                                                        : ChannelState::RequestingEnv;
    c.state = first;
    if (c.cb.on_channel_opened) c.cb.on_channel_opened();
    if (c.state != first) return;
    top_up_window(c);
  }
  if (c.state == ChannelState::RequestingEnv) {
    // libssh sends "env" with a reply wanted and holds one request per channel open, so
    // each request goes out once the one before it is answered. A refusal (the server's
    // choice) changes nothing; a connection or channel gone shows in the PTY request.
    while (c.env_next < c.spec.env.size()) {
      const auto& [name, value] = c.spec.env[c.env_next];
      int rc = ssh_channel_request_env(c.ch.get(), name.c_str(), value.c_str());
      if (rc == SSH_AGAIN && !c.got_close) return;
      if (rc == SSH_ERROR && debug_enabled()) trace("ssh", fill("env {} not taken: {}", name, ssh_get_error(session)));
      if (rc == SSH_AGAIN) break;  // closed unanswered: the PTY request reports it
      ++c.env_next;
    }
    c.state = ChannelState::RequestingPty;
  }
  if (c.state != ChannelState::RequestingPty && c.state != ChannelState::Requesting) return;
  int rc = SSH_ERROR;
  const char* failure = nullptr;
  switch (c.spec.kind) {
    case ChannelSpec::Kind::Exec:
      rc = ssh_channel_request_exec(c.ch.get(), c.spec.what.c_str());
      break;
    case ChannelSpec::Kind::Subsystem:
      rc = ssh_channel_request_subsystem(c.ch.get(), c.spec.what.c_str());
      break;
    case ChannelSpec::Kind::Shell:
      if (c.state == ChannelState::RequestingPty) {
        rc = ssh_channel_request_pty_size(c.ch.get(), "xterm-256color", std::max<int>(c.spec.cols, 1),
                                          std::max<int>(c.spec.rows, 1));
        failure = "请求 PTY 失败: {}";
        if (rc == SSH_ERROR && ssh_is_connected(session) && ssh_channel_is_open(c.ch.get()) && !c.got_close) {
          // The server refused the PTY (its answer, not a failure to send): the shell still
          // runs, only without a terminal, as it would had the answer not been awaited.
          if (debug_enabled()) trace("ssh", fill("pty refused: {}", ssh_get_error(session)));
          rc = SSH_OK;
        }
        if (rc == SSH_OK) {
          c.state = ChannelState::Requesting;
          rc = SSH_AGAIN;
          dirty = true;  // go on with the shell request on the next pass
        }
      } else {
        rc = ssh_channel_request_shell(c.ch.get());
        failure = "启动 shell 失败: {}";
        if (rc == SSH_AGAIN && !c.got_close) {
          // Sent. The answer is not waited for: the session is usable at once, and a
          // refusal arrives later through on_refused (poll_shell_answer).
          c.state = ChannelState::ShellUnanswered;
          dirty = true;
          if (c.cb.on_open) c.cb.on_open(Status::Ok());
          return;
        } else if (rc == SSH_ERROR && ssh_is_connected(session) && ssh_channel_is_open(c.ch.get()) && !c.got_close) {
          // Refused at once: the same as a refusal that comes later.
          c.state = ChannelState::Open;
          dirty = true;
          if (c.cb.on_open) c.cb.on_open(Status::Ok());
          if (c.state == ChannelState::Open && c.cb.on_refused)
            c.cb.on_refused(fill(failure, ssh_get_error(session)));
          return;
        }
      }
      break;
  }
  if (rc == SSH_AGAIN) {
    // Closed by the server with our request unanswered: libssh would wait for the answer
    // for ever. A dropped exec or subsystem request (Dropbear does this under load, as in
    // reopen()) is tried on a fresh channel; a shell's request is never waited for.
    if (!c.got_close) return;
    if (dropped_request(c) && reopen(c)) return;
    finish_channel(c, failure ? fill(failure, kClosedBeforeUse) : kClosedBeforeUse);
    return;
  }
  if (rc != SSH_OK) {
    std::string e = ssh_get_error(session);
    // libssh may also report the close as a failed request without a message.
    if (e.empty() && c.got_close && dropped_request(c) && reopen(c)) return;
    if (e.empty() && c.got_close) e = kClosedBeforeUse;
    finish_channel(c, failure ? fill(failure, e) : e);
    return;
  }
  c.state = ChannelState::Open;
  dirty = true;
  if (c.cb.on_open) c.cb.on_open(Status::Ok());
}

void Connection::Impl::poll_shell_answer(Channel& c) {
  int rc = ssh_channel_request_shell(c.ch.get());  // only collects the answer of the one sent
  if (rc == SSH_AGAIN && !c.got_close) return;
  c.state = ChannelState::Open;
  if (rc == SSH_ERROR && ssh_is_connected(session) && !c.got_close) {
    std::string why = ssh_get_error(session);
    if (debug_enabled()) trace("ssh", fill("shell refused: {}", why));
    if (c.cb.on_refused) c.cb.on_refused(fill("启动 shell 失败: {}", why));
  }
  if (auto size = std::exchange(c.resize_after_answer, std::nullopt); size && is_open(c.state) && c.ch)
    (void)ssh_channel_change_pty_size(c.ch.get(), std::max<int>(size->first, 1), std::max<int>(size->second, 1));
}

// Takes into the inbox what libssh holds for a channel that was not reading: on resuming,
// or, still stopped, once the server has ended the channel (its last output must reach the
// user before on_eof/on_close, and freeing the channel would drop it).
void Connection::Impl::take_held(Channel& c) {
  c.held = false;
  if (!c.ch) return;
  char buf[16384];
  for (int err = 0; err < 2; ++err) {
    for (;;) {
      int n = ssh_channel_read_nonblocking(c.ch.get(), buf, sizeof buf, err);
      if (n <= 0) break;
      take_in(&c, buf, static_cast<uint32_t>(n), err != 0);
    }
  }
}

void Connection::Impl::deliver(Channel& c) {
  if (c.held && (!c.read_paused || c.got_eof || c.got_close)) take_held(c);
  if (c.inbox_used > 0) {
    // What arrives while the callbacks run goes to the other set of buffers.
    size_t n = c.inbox_used;
    std::swap(c.inbox, c.delivering);
    c.inbox_used = 0;
    bool open = true;
    for (size_t i = 0; i < n; ++i) {
      open = open && is_open(c.state);
      if (open && c.cb.on_data) c.cb.on_data(c.delivering[i].bytes, c.delivering[i].is_stderr);
      c.delivering[i].bytes.clear();  // keeps the capacity
    }
    if (!open) return;
  }
  if (!is_open(c.state)) return;
  if (c.got_eof && !c.eof_delivered) {
    c.eof_delivered = true;
    if (c.cb.on_eof) c.cb.on_eof();
  }
  if (is_open(c.state) && c.got_close) finish_channel(c, std::nullopt);
}

void Connection::Impl::flush_writes(Channel& c) {
  for (int rounds = 0; rounds < 64 && is_open(c.state); ++rounds) {
    while (c.out_off < c.out.size()) {
      if (c.got_close) return;
      uint32_t win = ssh_channel_window_size(c.ch.get());
      if (win == 0) return;  // a window adjust from the server brings us back here
      size_t n = std::min<size_t>({c.out.size() - c.out_off, win, size_t{1} << 20});
      int rc = ssh_channel_write(c.ch.get(), c.out.data() + c.out_off, static_cast<uint32_t>(n));
      if (rc == SSH_ERROR) {
        finish_channel(c, std::nullopt);
        return;
      }
      if (rc <= 0) return;
      c.out_off += static_cast<size_t>(rc);
    }
    c.out.clear();
    c.out_off = 0;
    if (c.on_drained) {
      c.on_drained();
      if (c.out_off < c.out.size()) continue;  // the drain callback queued more
    }
    break;
  }
  if (is_open(c.state) && c.eof_wanted && !c.eof_sent && c.out_off >= c.out.size()) {
    c.eof_sent = true;
    ssh_channel_send_eof(c.ch.get());
  }
}

void Connection::Impl::top_up_window(Channel& c) {
  // (Never while data is held: the read would take it.)
  if (c.spec.window == 0 || !c.ch || c.got_close || c.got_eof || c.read_paused || c.held) return;
  if (c.scratch && c.received_since_topup < c.spec.window / 4) return;
  if (!c.scratch) c.scratch.reset(new char[c.spec.window]);
  c.received_since_topup = 0;
  // A read that asks for the whole window makes libssh raise the receive window to it.
  // Our data callback has already taken every byte, so nothing is copied.
  (void)ssh_channel_read_timeout(c.ch.get(), c.scratch.get(), c.spec.window, 0, 0);
}

void Connection::Impl::finish_channel(Channel& c, std::optional<std::string> open_error) {
  if (has_ended(c.state)) return;
  auto prev = c.state;
  c.state = ChannelState::Closed;
  if (c.ch) {
    if (prev == ChannelState::Opening && alive && !open_error) {
      // Not yet confirmed: keep it until the server answers, then close it there.
      c.state = ChannelState::Abandoned;
    } else {
      // A channel the server refused (or never confirmed) has no number there: closing it
      // would send EOF and CLOSE for the server's channel 0, another channel of ours, and
      // sshd ends the whole connection over that. One it closed itself was confirmed.
      bool confirmed = prev != ChannelState::Opening || c.got_close;
      c.ch.end(alive && confirmed);
    }
  }
  ChannelCallbacks cb = std::move(c.cb);
  c.cb = ChannelCallbacks{};
  c.on_drained = nullptr;
  if (open_error && cb.on_open) cb.on_open(Err(*open_error));
  if (cb.on_close) cb.on_close(c.exit_status);
  dirty = true;
}
}  // namespace pelko::ssh
