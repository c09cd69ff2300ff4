// SessionManager: the engine's one shared object. It knows every live SSH session by the
// page's session id, and holds the program's TransferRegistry (the running transfers'
// cancel flags by the page's transfer id).
//
// Every call may come from any thread. Its locks are held for one map operation only,
// never across network work or event sending. Callers take what they need from an entry
// (a queue, a handle) and do their remote work after the lock is released.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/engine_error.h"
#include "engine/session/shell_queue.h"
#include "engine/transfer/session_link.h"
#include "engine/transfer/transfer_registry.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace pelko::engine {
class RemoteExec;  // engine/remote.h
class RemoteFs;    // engine/remote.h
}  // namespace pelko::engine
namespace pelko::ssh {
class Connection;
}

namespace pelko::session {

// A registered session as the page sees it.
struct SessionInfo {
  std::string id;
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string host_key;  // fingerprint text; written as null when empty
  bool host_key_new = false;

  // {"id":..,"host":..,"port":..,"user":..,"state":"connected","hostKey":..,"hostKeyNew":..}
  std::string to_json() const;
};
std::string session_list_json(const std::vector<SessionInfo>& list);

// Everything a session can do besides its shell. Shared by the entry and by commands that
// are still running after the session was closed. Destroying the last reference ends the
// session: through `end` when set (a session with a shell raises its close signal, so
// queued input is written before the connection ends), otherwise by closing the connection.
struct SessionHandle {
  std::shared_ptr<ssh::Connection> connection;
  std::shared_ptr<engine::RemoteExec> exec;
  std::shared_ptr<engine::RemoteFs> fs;
  std::function<void()> end;
  ~SessionHandle();
};

// The per-session record. The shell (reader and writer) lives on the connection's owner
// thread; the entry reaches it through `commands` and `close`.
struct SessionEntry {
  SessionInfo info;
  std::shared_ptr<ShellQueue> commands;
  // Raises the close signal: the reader sends what it holds and its "closed", the writer
  // writes what is still queued (for a few seconds at most), closes the channel and the
  // connection ends. Safe to call more than once, from any thread.
  std::function<void()> close;
  // Hands the page's acknowledgement of drawn output (a data event's seq) to the shell's
  // output pacing. Any thread, does not wait.
  std::function<void(uint64_t seq)> ack;
  std::shared_ptr<SessionHandle> handle;
};

// Ending the manager raises the close signal of every session still registered and waits
// until every session's connection has ended (closed sessions finish writing what was
// queued first, for a few seconds at most), so no shell event arrives after it is gone.
// REQUIRES: the manager is not destroyed on a connection's owner thread.
class SessionManager {
 public:
  // `stripes`: when uploads take a second SFTP session (tests force or forbid it).
  explicit SessionManager(EventSink& events, xfer::StripePolicy stripes = {})
      : events_(events), transfers_(stripes) {}
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  EventSink& events() { return events_; }

  // The running transfers (engine/transfer registers them there).
  xfer::TransferRegistry& transfers() { return transfers_; }

  // Sessions: single map operations.
  // Inserts (or replaces) the entry; a replaced entry is closed after the lock is released.
  void insert(std::shared_ptr<SessionEntry> entry);
  // Removes and returns the entry, or null.
  std::shared_ptr<SessionEntry> remove(const std::string& id);
  std::shared_ptr<SessionEntry> find(const std::string& id) const;
  std::vector<SessionInfo> list() const;

  // The session's remote interfaces; NotFound ("会话不存在: {id}") when not registered.
  Result<std::shared_ptr<engine::RemoteExec>> session_remote_exec(const std::string& id) const;
  Result<std::shared_ptr<engine::RemoteFs>> session_sftp(const std::string& id) const;
  // What a transfer may ask of the session's connection besides session_sftp (extra SFTP
  // sessions, the round trip); null when the id is not registered or has no connection.
  std::shared_ptr<xfer::SessionLink> transfer_link(const std::string& id) const;
  // Remembers a session's connection, so the manager's end can wait for its owner thread:
  // the shell sends its last events into events() for a short while after session_close.
  void track(const std::shared_ptr<ssh::Connection>& connection);

  // The handshake limit of sessions opened through session_open (the user's 15 s). A host
  // that drives the commands for tests may set a longer one before the first command, so
  // a loaded machine does not decide tests that are not about the limit.
  void set_connect_limit(std::chrono::milliseconds limit) { connect_limit_ = limit; }
  std::chrono::milliseconds connect_limit() const { return connect_limit_; }

  // Runs a helper command on the session (the lock is not held while it runs).
  Result<std::string> session_exec(const std::string& id, const std::string& command,
                                   std::chrono::nanoseconds limit) const;

 private:
  EventSink& events_;
  std::chrono::milliseconds connect_limit_{15000};
  mutable std::mutex sessions_mu_;
  std::unordered_map<std::string, std::shared_ptr<SessionEntry>> sessions_;
  xfer::TransferRegistry transfers_;
  std::mutex tracked_mu_;
  std::vector<std::weak_ptr<ssh::Connection>> tracked_;
};

}  // namespace pelko::session
