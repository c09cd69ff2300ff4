// Connection options for a key login to a fixture server as its key user, trusting the
// server's host key on first sight: the start of every test that drives a Connection itself.
#pragma once

#include <optional>
#include <string>

#include "engine/ssh/connection.h"
#include "support/fixture_limits.h"
#include "support/ssh_server.h"

namespace pelko::test {

inline ssh::ConnectOptions key_login(const SshServer& srv) {
  ssh::ConnectOptions o;
  o.host = srv.host();
  o.port = srv.port();
  o.user = srv.key_user();
  o.auth = engine::KeyAuth{srv.key_path(KeyType::Ed25519), std::nullopt};
  o.known_hosts.trust_if_absent = [](const std::string&, const std::string&) { return std::optional<std::string>(); };
  o.connect_limit = kFixtureConnectLimit;
  return o;
}

}  // namespace pelko::test
