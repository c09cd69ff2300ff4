// KnownHostsAccess: how the engine reads and records accepted host-key fingerprints.
//
// The store provides both calls (known-hosts table, written through to known_hosts.json);
// tests plug in a map. Both are called on a connection's owner thread during connect and
// must not block for long. The key is "host:port" with the host exactly as typed.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace pelko {

class Store;

struct KnownHostsAccess {
  std::function<std::optional<std::string>(const std::string& key)> lookup;
  std::function<void(const std::string& key, const std::string& fingerprint)> trust;
};

// The store's known hosts (lookup_host_key / trust_host_key). The store must outlive
// every connection opened with the result.
KnownHostsAccess known_hosts_of(Store& store);

}  // namespace pelko
