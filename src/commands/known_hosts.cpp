#include "commands/known_hosts.h"

namespace pelko::commands {

engine::KnownHostsAccess known_hosts_of(Store& store) {
  return engine::KnownHostsAccess{[&store](const std::string& key, const std::string& fp) {
    return store.trust_host_key_if_absent(key, fp);
  }};
}

}  // namespace pelko::commands
