// session_open, session_write, session_resize, session_ack, session_close, session_list:
// the live terminal sessions.
#include "commands/handlers.h"
#include "commands/known_hosts.h"
#include "engine/session/session.h"
#include "engine/session/session_manager.h"

namespace pelko::commands {

Outcome session_open(Call& c) {
  PELKO_TRY(raw, c.args.record("req"));
  auto req = engine::decode_open_request(*raw);
  if (!req) return c.args.invalid("req", req.error());
  session::SessionOptions options;
  options.connect_limit = c.ctx.manager.connect_limit();
  auto info = session::open_session(c.ctx.manager, known_hosts_of(c.ctx.store), *req, options);
  if (!info) return std::move(info).take_error();
  return info->to_json();
}

namespace {
std::function<void(Status)> reply_status(Dispatcher::Reply reply) {
  return [reply = std::move(reply)](Status s) {
    if (s) reply(true, json_null());
    else reply(false, s.error());
  };
}
}  // namespace

// Both act on the receiving thread, so keystrokes and size changes enter the session's
// queue in the order of the calls; the answer may follow later when the queue is full.
void session_write(Call& c, Dispatcher::Reply reply) {
  auto id = c.args.text("id");
  if (!id) return reply(false, id.error());
  auto bytes = c.args.byte_array("bytes");
  if (!bytes) return reply(false, bytes.error());
  session::session_write(c.ctx.manager, *id, std::move(*bytes), reply_status(std::move(reply)));
}

void session_resize(Call& c, Dispatcher::Reply reply) {
  auto id = c.args.text("id");
  if (!id) return reply(false, id.error());
  auto cols = c.args.u16("cols");
  if (!cols) return reply(false, cols.error());
  auto rows = c.args.u16("rows");
  if (!rows) return reply(false, rows.error());
  session::session_resize(c.ctx.manager, *id, *cols, *rows, reply_status(std::move(reply)));
}

// The page has drawn the session's output through data event `seq` (output pacing). Acts
// at once and answers null; an unknown session is no failure: its output is gone anyway.
Outcome session_ack(Call& c) {
  PELKO_TRY(id, c.args.text("id"));
  PELKO_TRY(seq, c.args.u64("seq"));
  session::session_ack(c.ctx.manager, id, seq);
  return json_null();
}

Outcome session_close(Call& c) {
  PELKO_TRY(id, c.args.text("id"));
  session::session_close(c.ctx.manager, id);
  return json_null();
}

Outcome session_list(Call& c) { return session::session_list_json(c.ctx.manager.list()); }

}  // namespace pelko::commands
