#include "commands/known_hosts.h"

namespace pelko::commands {

KnownHostsAccess known_hosts_of(Store& store) {
  return KnownHostsAccess{
      [&store](const std::string& key) { return store.lookup_host_key(key); },
      [&store](const std::string& key, const std::string& fp) { store.trust_host_key(key, fp); }};
}

}  // namespace pelko::commands
