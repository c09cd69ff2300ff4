// KnownHostsAccess: how the engine reads and records accepted host-key fingerprints.
//
// The command layer plugs in the store (commands/known_hosts.h); tests plug in a map.
// Both calls run on a connection's owner thread during connect and must not block for
// long. The key is "host:port" with the host exactly as typed.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace pelko {

struct KnownHostsAccess {
  std::function<std::optional<std::string>(const std::string& key)> lookup;
  std::function<void(const std::string& key, const std::string& fingerprint)> trust;
};

}  // namespace pelko
