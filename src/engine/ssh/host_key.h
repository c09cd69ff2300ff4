// Host-key check on the trust-on-first-use principle: the server key's fingerprint is
// compared with the one stored under "host:port" (host as typed). Unknown keys are stored
// and accepted, equal keys accepted, different keys refused without touching the store.
// Called on a connection's owner thread during connect.
#pragma once

#include <optional>
#include <string>

#include "engine/known_hosts_access.h"

namespace pelko::ssh {

struct HostKeyCheck {
  std::string fingerprint;              // of the presented key
  std::optional<std::string> previous;  // the stored fingerprint when it differed
  bool newly_stored = false;
};

// "SHA256:" + unpadded standard Base64 of SHA-256 over the key's wire blob.
std::string fingerprint_of_blob(const std::string& blob);

// Returns the outcome; accepted when previous is absent.
HostKeyCheck verify_host_key(const engine::KnownHostsAccess& known_hosts, const std::string& known_hosts_key,
                             const std::string& fingerprint);

// The text of a refused, changed key (old fingerprint first).
std::string changed_host_key_message(const std::string& previous, const std::string& presented);

}  // namespace pelko::ssh
