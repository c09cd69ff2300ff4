// Session commands of the engine: open a session (connect, log in, start the shell and
// register it), write to it, resize it, close it.
//
// open_session blocks its caller for the whole connect (up to 15 s for the handshake, plus
// login); call it from a worker thread, never from a connection's owner thread.
// session_write/session_resize enqueue on the calling thread, so calls made one after
// another from one thread reach the shell in that order; call them in the order the page
// made them. Events go to the manager's EventSink as "session_event".
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "engine/known_hosts_access.h"
#include "engine/open_request.h"
#include "engine/session/session_manager.h"
#include "util/result.h"

namespace pelko::session {

// Settings of the transport; the defaults are the program's. Tests shorten them.
struct SessionOptions {
  std::chrono::milliseconds connect_limit{15000};
  std::chrono::milliseconds keepalive_interval{45000};
  int keepalive_max = 3;
  // How long queued input may still be written after session_close.
  std::chrono::milliseconds close_drain_limit{3000};
  // How long a session whose output is held back for its page waits for an acknowledgement
  // before it reads on regardless (see OutputPacer).
  std::chrono::milliseconds pace_stall_limit{5000};
};

// Sends "connecting", connects, on success registers the session and sends "connected";
// on failure sends the "error" event and the state "error" and returns the display text.
Result<SessionInfo> open_session(SessionManager& manager, const engine::KnownHostsAccess& known_hosts,
                                 const engine::OpenRequest& req,
                                 const SessionOptions& options = SessionOptions{});

// Queue input / a size change. `done` gets Ok once queued (at once unless 256 commands
// are waiting), or "会话不存在: {id}" when the id is unknown or the shell writer has ended.
// An empty write is accepted and sends nothing.
void session_write(SessionManager& manager, const std::string& id, std::string bytes,
                   std::function<void(Status)> done);
void session_resize(SessionManager& manager, const std::string& id, uint16_t cols, uint16_t rows,
                    std::function<void(Status)> done);

// The page has drawn the session's output through data event `seq`: output is paced to
// these acknowledgements once the first one has come (see OutputPacer). Unknown ids and
// stale numbers are ignored. Any thread; does not wait.
void session_ack(SessionManager& manager, const std::string& id, uint64_t seq);

// Removes the session, raises its close signal and sends the state "closed". An unknown
// id does nothing. Never fails.
void session_close(SessionManager& manager, const std::string& id);

// What a tab shows of its session's connection; the "state" events carry it as text
// ("connecting", "connected", "error", "closed").
enum class TabStatus { Connecting, Connected, Error, Closed };
std::string_view tab_status_text(TabStatus status);

// The one place a tab's status is told: the "session_event" of type "state" for `status`,
// and of type "error" with a message for the tab (sent before the state it explains). The
// opening, the shell's reader and session_close all go through these. Any thread.
void send_status(EventSink& events, const std::string& id, TabStatus status);
void send_error(EventSink& events, const std::string& id, const std::string& message);

// The "session_event" payloads.
std::string state_event_json(const std::string& id, std::string_view state);
std::string error_event_json(const std::string& id, const std::string& message);
std::string data_event_json(const std::string& id, uint64_t seq, std::string_view bytes);

}  // namespace pelko::session
