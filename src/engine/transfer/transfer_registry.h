// TransferRegistry: every running transfer's cancel flag by the page's transfer id, and
// the policy uploads take a second SFTP session by. The program has one, held by the
// SessionManager; sftp_cancel sets a flag, the copy loops read theirs between chunks.
//
// Every call may come from any thread; the lock is held for one map operation only.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/transfer/stripe_policy.h"
#include "util/thread_annotations.h"

namespace pelko::xfer {

// A transfer's cancel flag: false when registered (true once the program is ending); read
// without a lock.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class TransferRegistry {
 public:
  explicit TransferRegistry(StripePolicy stripes = {}) : stripes_(stripes) {}
  TransferRegistry(const TransferRegistry&) = delete;
  TransferRegistry& operator=(const TransferRegistry&) = delete;

  // A fresh flag under the id; a flag already registered under it is dropped from the map
  // (its transfer keeps it, and a cancel no longer reaches it). After cancel_all the flag
  // starts set: a transfer that registers late (a folder upload still walking its local
  // tree when the program began to end) stops at its first check.
  CancelFlag add(const std::string& transfer_id);
  // Forgets the id; an unknown id is no error.
  void remove(const std::string& transfer_id);
  // Sets the flag of a running transfer; false when none is registered under the id.
  bool cancel(const std::string& transfer_id);
  // Sets the flag of every running transfer and of every one registered from now on (the
  // program is ending).
  void cancel_all();

  const StripePolicy& stripe_policy() const { return stripes_; }

 private:
  const StripePolicy stripes_;
  Mutex mu_;
  std::unordered_map<std::string, CancelFlag> flags_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;  // cancel_all was called
};

// Keeps a transfer id registered while it lives (the copy), so that sftp_cancel can reach
// it; removes it on every path.
class TransferRegistration {
 public:
  TransferRegistration(TransferRegistry& registry, std::string task)
      : registry_(registry), task_(std::move(task)), flag_(registry.add(task_)) {}
  ~TransferRegistration() { registry_.remove(task_); }
  TransferRegistration(const TransferRegistration&) = delete;
  TransferRegistration& operator=(const TransferRegistration&) = delete;
  const std::atomic<bool>& flag() const { return *flag_; }

 private:
  TransferRegistry& registry_;
  std::string task_;
  CancelFlag flag_;
};

}  // namespace pelko::xfer
