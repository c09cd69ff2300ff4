/*
 * Keeps shared cancel flags in a map guarded by mu_, so a transfer keeps reading its own flag
 * after remove or after a replacing add.
 */
#include "engine/transfer/transfer_registry.h"

namespace pelko::xfer {

CancelFlag TransferRegistry::add(const std::string& transfer_id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  MutexLock l(mu_);
  flag->store(closed_);
  flags_[transfer_id] = flag;
  return flag;
}

void TransferRegistry::remove(const std::string& transfer_id) {
  MutexLock l(mu_);
  flags_.erase(transfer_id);
}

bool TransferRegistry::cancel(const std::string& transfer_id) {
  CancelFlag f;
  {
    MutexLock l(mu_);
    auto it = flags_.find(transfer_id);
    if (it == flags_.end()) return false;
    f = it->second;
  }
  // Stored after the lock is released; the copied shared pointer keeps the flag alive even if
  // remove runs meanwhile.
  f->store(true);
  return true;
}

void TransferRegistry::cancel_all() {
  MutexLock l(mu_);
  closed_ = true;
  for (auto& [id, flag] : flags_) flag->store(true);
}

}  // namespace pelko::xfer
