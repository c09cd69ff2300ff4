/*
 * Keeps the registered sessions in a map keyed by session id, guarded by sessions_mu_, and writes
 * session info as the page's JSON. Lookups hand back shared pointers copied under the lock, so the
 * remote interfaces outlive a concurrent remove and all remote work runs unlocked. Entries that
 * are replaced, removed or left at the manager's end are closed through their close callback only
 * after the lock is released. The manager's destructor then waits on every tracked connection
 * still alive, so no shell event reaches the event sink after the manager is gone.
 */
#include "engine/session/session_manager.h"

#include "engine/remote.h"
#include "engine/session/transfer_link.h"
#include "engine/ssh/connection.h"
#include "util/json.h"

namespace pelko::session {

using engine::EngineError;
using engine::RemoteExec;
using engine::RemoteFs;

namespace {

// "state" is always written as "connected" because only registered sessions reach this; an empty
// host_key becomes JSON null rather than "".
json::Value session_info_value(const SessionInfo& s) {
  return {{"id", s.id},
          {"host", s.host},
          {"port", s.port},
          {"user", s.user},
          {"state", "connected"},
          {"hostKey", s.host_key.empty() ? json::Value(nullptr) : json::Value(s.host_key)},
          {"hostKeyNew", s.host_key_new}};
}

}  // namespace

std::string SessionInfo::to_json() const { return json::dump_compact(session_info_value(*this)); }

std::string session_list_json(const std::vector<SessionInfo>& list) {
  json::Value v = json::Value::array();
  for (const auto& s : list) v.push_back(session_info_value(s));
  return json::dump_compact(v);
}

SessionHandle::~SessionHandle() {
  // The remote interfaces go first (they may still hold requests on the connection),
  // then the session is ended so nothing is left behind on the server. Closing the
  // connection outright would end its loop before the shell's close had written what is
  // queued.
  exec.reset();
  fs.reset();
  if (end) {
    end();
  } else if (connection) {
    connection->close();
  }
}

SessionManager::~SessionManager() {
  // The map is swapped out under the lock, so every close callback runs with sessions_mu_ released
  // and any find made meanwhile sees no sessions.
  std::unordered_map<std::string, std::shared_ptr<SessionEntry>> left;
  {
    std::lock_guard<std::mutex> l(sessions_mu_);
    left.swap(sessions_);
  }
  for (auto& [id, e] : left) {
    if (e->close) e->close();
  }
  // Dropping the entries here releases their handles; a handle whose last reference this was ends
  // its session in ~SessionHandle.
  left.clear();
  std::vector<std::weak_ptr<ssh::Connection>> tracked;
  {
    std::lock_guard<std::mutex> l(tracked_mu_);
    tracked.swap(tracked_);
  }
  // Only connections still alive are waited for, and the wait is skipped when the current thread
  // is that connection's own owner thread.
  for (auto& w : tracked) {
    if (auto c = w.lock()) {
      if (!c->on_owner_thread()) c->wait_closed();
    }
  }
}

void SessionManager::track(const std::shared_ptr<ssh::Connection>& connection) {
  std::lock_guard<std::mutex> l(tracked_mu_);
  // Expired weak pointers are pruned on every track, so the list holds only connections that may
  // still be running.
  std::erase_if(tracked_, [](const std::weak_ptr<ssh::Connection>& w) { return w.expired(); });
  tracked_.push_back(connection);
}

void SessionManager::insert(std::shared_ptr<SessionEntry> entry) {
  std::shared_ptr<SessionEntry> replaced;
  {
    std::lock_guard<std::mutex> l(sessions_mu_);
    // operator[] makes an empty slot for a new id; for a known id the old entry is moved out and
    // closed below, outside the lock.
    auto& slot = sessions_[entry->info.id];
    replaced = std::move(slot);
    slot = std::move(entry);
  }
  // A replaced session ends as if its entry had been dropped: its reader sends "closed".
  if (replaced && replaced->close) replaced->close();
}

std::shared_ptr<SessionEntry> SessionManager::remove(const std::string& id) {
  std::lock_guard<std::mutex> l(sessions_mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  auto e = std::move(it->second);
  sessions_.erase(it);
  return e;
}

// The returned shared pointer keeps the entry usable after a later remove or replace.
std::shared_ptr<SessionEntry> SessionManager::find(const std::string& id) const {
  std::lock_guard<std::mutex> l(sessions_mu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

// The order follows the unordered_map, not the order of insertion.
std::vector<SessionInfo> SessionManager::list() const {
  std::vector<SessionInfo> out;
  std::lock_guard<std::mutex> l(sessions_mu_);
  out.reserve(sessions_.size());
  for (auto& [id, e] : sessions_) out.push_back(e->info);
  return out;
}

Result<std::shared_ptr<RemoteExec>> SessionManager::session_remote_exec(const std::string& id) const {
  auto e = find(id);
  // NotFound covers three cases alike: no entry, an entry without a handle, and a handle without
  // exec.
  if (!e || !e->handle || !e->handle->exec) return EngineError::not_found(id).to_error();
  return e->handle->exec;
}

Result<std::shared_ptr<RemoteFs>> SessionManager::session_sftp(const std::string& id) const {
  auto e = find(id);
  if (!e || !e->handle || !e->handle->fs) return EngineError::not_found(id).to_error();
  return e->handle->fs;
}

std::shared_ptr<xfer::SessionLink> SessionManager::transfer_link(const std::string& id) const {
  auto e = find(id);
  if (!e || !e->handle || !e->handle->connection) return nullptr;
  return connection_link(e->handle->connection);
}

Result<std::string> SessionManager::session_exec(const std::string& id, const std::string& command,
                                                 std::chrono::nanoseconds limit) const {
  auto ex = session_remote_exec(id);
  if (!ex) return Err(ex.error());
  // The command runs on the copied shared pointer, so a session closed meanwhile does not destroy
  // the exec interface under it.
  return (*ex)->exec(command, limit);
}

}  // namespace pelko::session
