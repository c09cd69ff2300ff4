// Import preview and merge: what a source holds (ImportPreview), and merging its items
// into the saved profiles with one of the modes "overwrite", "duplicate" or anything
// else (matched profiles are left alone), carrying imported passwords into the vault.
//
// scan_sessions takes no lock. import_sessions reads the source first, then holds the
// store's profiles and vault locks together for the whole merge and both file writes.
// Both run on the calling thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.h"
#include "store/store.h"
#include "store/transfer/import_item.h"
#include "util/result.h"

namespace pelko::transfer {

struct ImportPreview {
  std::string kind;
  uint64_t total = 0;
  std::vector<ImportItem> items;
};

struct ImportResult {
  uint64_t added = 0;
  uint64_t updated = 0;
  uint64_t skipped = 0;
  // Profiles added, and overwritten profiles that are left without a stored secret.
  std::vector<std::string> ids;
  // Imported passwords that could not be stored (the profile was still added or
  // overwritten, keeping any secret it had), and why the first of them was not.
  uint64_t secretsNotStored = 0;
  std::string secretsNotStoredReason;
};

Result<ImportPreview> scan_sessions(std::string_view path);

// An overwrite that replaces a profile's host, port or user drops the secret stored for
// it, so a saved password never goes to a host it was not saved for.
Result<ImportResult> import_sessions(Store& store, std::string_view path, std::string_view mode);

Profile item_to_profile(const ImportItem& item, std::string id);
std::string unique_profile_name(const std::vector<Profile>& profiles, std::string_view base);

// Compact JSON texts for the page.
std::string import_preview_json(const ImportPreview& p);
// ImportResult's secretsNotStored and its reason are written only when some password was
// not stored.
std::string import_result_json(const ImportResult& r);

}  // namespace pelko::transfer
