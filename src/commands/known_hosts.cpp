/*
 * Wraps store.trust_host_key_if_absent in a KnownHostsAccess that holds the store by reference.
 */
#include "commands/known_hosts.h"

namespace pelko::commands {

KnownHostsAccess known_hosts_of(Store& store) {
  return KnownHostsAccess{[&store](const std::string& key, const std::string& fp) {
    return store.trust_host_key_if_absent(key, fp);
  }};
}

}  // namespace pelko::commands
