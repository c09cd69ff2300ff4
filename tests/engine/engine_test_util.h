// Helpers shared by the engine tests: a known-hosts map, requests for the fixture users,
// and decoding of the session events a session sent.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "engine/known_hosts_access.h"
#include "engine/open_request.h"
#include "engine/session/session.h"
#include "support/event_recorder.h"
#include "support/fixture_limits.h"
#include "support/session_wait.h"
#include "support/ssh_server.h"
#include "util/base64.h"
#include "util/json.h"

namespace pelko::test {

struct MapKnownHosts {
  std::mutex mu;
  std::map<std::string, std::string> map;
  int writes = 0;
  engine::KnownHostsAccess access() {
    return {[this](const std::string& k, const std::string& v) -> std::optional<std::string> {
      std::lock_guard<std::mutex> l(mu);
      auto [it, inserted] = map.try_emplace(k, v);
      if (!inserted) return it->second;
      ++writes;
      return std::nullopt;
    }};
  }
};

// Session options for a fixture server when the test is not about the handshake limit.
inline session::SessionOptions fixture_options() {
  session::SessionOptions o;
  o.connect_limit = kFixtureConnectLimit;
  return o;
}

inline std::string next_session_id() {
  static std::atomic<int> n{0};
  return "s_test_" + std::to_string(++n);
}

inline engine::OpenRequest password_request(const SshServer& srv, std::string password) {
  engine::OpenRequest r;
  r.id = next_session_id();
  r.host = srv.host();
  r.port = srv.port();
  r.user = srv.password_user();
  r.auth = engine::PasswordAuth{std::move(password)};
  return r;
}

inline engine::OpenRequest key_request(const SshServer& srv, std::string path,
                                       std::optional<std::string> phrase) {
  engine::OpenRequest r;
  r.id = next_session_id();
  r.host = srv.host();
  r.port = srv.port();
  r.user = srv.key_user();
  r.auth = engine::KeyAuth{std::move(path), std::move(phrase)};
  return r;
}

// All terminal output of a session so far, decoded, and the data seq numbers in order.
struct SessionOutput {
  std::string bytes;
  std::vector<uint64_t> seqs;
  int closed = 0;
};

inline SessionOutput output_of(const std::vector<RecordedEvent>& events, const std::string& id) {
  SessionOutput out;
  // A recorder holds every session's floods; only this session's events are parsed (an id
  // is plain text, so its quoted form stands in its own events as written).
  const std::string quoted = "\"" + id + "\"";
  for (auto& e : events) {
    if (e.name != "session_event" || e.payload.find(quoted) == std::string::npos) continue;
    auto v = json::parse(e.payload);
    if (!v || (*v)["id"] != id) continue;
    if ((*v)["type"] == "data") {
      out.seqs.push_back((*v)["seq"].get<uint64_t>());
      out.bytes += base64_decode((*v)["bytes"].get<std::string>()).value_or("");
    } else if ((*v)["type"] == "state" && (*v)["state"] == "closed") {
      ++out.closed;
    }
  }
  return out;
}

}  // namespace pelko::test
