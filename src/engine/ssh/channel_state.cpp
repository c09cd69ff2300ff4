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

// Appends to the inbox in pieces of at most kPiece bytes, so delivery can stop between any
// two of them.
void take_in(Channel* c, const char* p, size_t len, bool err) {
  c->owner->assert_owner();
  c->received_since_topup += len;
  c->inbox_bytes += len;
  c->owner->dirty = true;
  while (len > 0) {
    if (c->inbox.empty() || c->inbox.back().is_stderr != err || c->inbox.back().bytes.size() >= Channel::kPiece) {
      std::string buf;
      if (!c->spare.empty()) {
        buf = std::move(c->spare.back());
        c->spare.pop_back();
      }
      c->inbox.push_back(Channel::Chunk{err, std::move(buf)});
    }
    auto& bytes = c->inbox.back().bytes;
    size_t n = std::min(len, Channel::kPiece - bytes.size());
    bytes.append(p, n);
    p += n;
    len -= n;
  }
}

// libssh offers everything its buffer for the stream holds (what we left there before and
// the new packet). We take what fits the inbox and leave the rest, which then counts
// against the receive window: libssh grows the window from here only while what it holds
// and what the server may still send together fall below its limit.
int on_channel_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* ud) {
  auto* c = static_cast<Channel*>(ud);
  const int s = is_stderr ? 1 : 0;
  // Stopped, or older bytes of either stream still wait in libssh: leave these behind them.
  if (c->read_paused || c->any_held()) {
    if (len > 0) c->held[s] = true;
    return 0;
  }
  size_t room = c->inbox_bytes < Channel::kInboxTake ? Channel::kInboxTake - c->inbox_bytes : 0;
  if (c->take_all) room = len;
  size_t take = std::min<size_t>(len, room);
  if (take < len) c->held[s] = true;
  if (take > 0) take_in(c, static_cast<const char*>(data), take, s != 0);
  return static_cast<int>(take);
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
  // The next step delivers what waits in the inbox, then takes in what libssh holds.
  if (!paused && (!c.inbox.empty() || c.any_held())) impl_->dirty = true;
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
  c.open_sent = {};
  c.env_next = 0;
  c.inbox.clear();
  c.inbox_bytes = 0;
  c.held[0] = c.held[1] = false;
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
  return c.spec.kind != ChannelSpec::Kind::Shell && c.got_close && c.inbox.empty() && !c.any_held() && !c.exit_status;
}

void Connection::Impl::progress_open(Channel& c) {
  if (!c.ch) {
    std::string why = end_reason.empty() ? "connection closed" : end_reason;
    finish_channel(c, why);
    return;
  }
  if (c.state == ChannelState::Opening || c.state == ChannelState::Abandoned) {
    bool first_try = c.open_sent == Clock::time_point{};
    if (first_try) c.open_sent = Clock::now();
    int rc = ssh_channel_open_session(c.ch.get());
    if (rc == SSH_AGAIN) return;
    // Answered in the same call it was sent in: no round trip was seen.
    if (rc == SSH_OK && !first_try && c.state == ChannelState::Opening) confirmed_in(Clock::now() - c.open_sent);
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

// Takes into the inbox exactly what libssh holds for the channel (stdout's, then stderr's:
// libssh keeps them apart, so their order among these bytes is lost). Called only once
// the inbox is delivered and the channel is reading, or at the channel's end. Reading
// exactly what is there never makes libssh look for new packets, so this ends even while
// the server keeps sending. Each read lets libssh top the window up again (to its base
// size, whatever it still holds), which is why nothing is read while the user has stopped
// reading: the server then waits on the window.
void Connection::Impl::take_held(Channel& c) {
  if (!c.ch) {
    c.held[0] = c.held[1] = false;
    return;
  }
  char buf[Channel::kPiece];
  for (int err = 0; err < 2; ++err) {
    if (!c.held[err]) continue;
    c.held[err] = false;
    int avail = ssh_channel_poll(c.ch.get(), err);  // with bytes held it only counts them
    while (avail > 0) {
      int n = ssh_channel_read_nonblocking(c.ch.get(), buf, static_cast<uint32_t>(std::min<int>(avail, sizeof buf)), err);
      if (n <= 0) break;
      take_in(&c, buf, static_cast<size_t>(n), err != 0);
      avail -= n;
    }
  }
}

// Hands the inbox to the user piece by piece. While the user reads, a stop asked for from
// inside on_data takes effect before the next piece; the rest waits in the inbox. At the
// channel's end (EOF or CLOSE from the server) everything still held is delivered, stopped
// or not, before on_eof and on_close.
void Connection::Impl::deliver(Channel& c) {
  const bool ending = c.got_eof || c.got_close;
  while (is_open(c.state)) {
    if (c.read_paused && !ending) return;
    if (c.inbox.empty()) {
      if (!c.any_held()) break;
      take_held(c);
      if (c.inbox.empty()) break;
    }
    Channel::Chunk piece = std::move(c.inbox.front());
    c.inbox.pop_front();
    c.inbox_bytes -= piece.bytes.size();
    if (c.cb.on_data) c.cb.on_data(piece.bytes, piece.is_stderr);
    piece.bytes.clear();  // keeps the capacity
    if (c.spare.size() < 8) c.spare.push_back(std::move(piece.bytes));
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
  if (c.spec.window == 0 || !c.ch || c.got_close || c.got_eof || c.read_paused || c.any_held()) return;
  if (c.scratch && c.received_since_topup < c.spec.window / 4) return;
  if (!c.scratch) c.scratch.reset(new char[c.spec.window]);
  c.received_since_topup = 0;
  // A read that asks for the whole window makes libssh raise the receive window to it.
  // Our data callback has already taken every byte, so nothing is copied.
  c.take_all = true;
  (void)ssh_channel_read_timeout(c.ch.get(), c.scratch.get(), c.spec.window, 0, 0);
  c.take_all = false;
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
