// The store's known hosts as the engine's KnownHostsAccess: the glue that lets the engine
// check and record host keys without knowing the store. Any thread.
#pragma once

#include "engine/known_hosts_access.h"
#include "store/store.h"

namespace pelko::commands {

// trust_host_key_if_absent of `store`, which must outlive every connection
// opened with the result.
KnownHostsAccess known_hosts_of(Store& store);

}  // namespace pelko::commands
