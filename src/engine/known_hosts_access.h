// KnownHostsAccess: how the engine reads and records accepted host-key fingerprints.
//
// The command layer plugs in the store (commands/known_hosts.h); tests plug in a map.
// The call runs on a connection's owner thread during connect and must not block for
// long. The key is "host:port" with the host exactly as typed.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace pelko {

struct KnownHostsAccess {
  // Trust on first use as one step: the fingerprint already stored under key (nothing is
  // stored then), or nullopt once `fingerprint` has been stored because none was. Two
  // connects to a new host at the same time store exactly one key; the other sees it.
  std::function<std::optional<std::string>(const std::string& key, const std::string& fingerprint)>
      trust_if_absent;
};

}  // namespace pelko
