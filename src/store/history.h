// Command history: remembered shell command lines grouped by a scope text
// ("user@host:port"), kept in memory and persisted as history.ndjson in the data
// folder (one compact JSON record per line; appended per recorded command,
// rewritten whole on clear, delete and when the file has grown past 15000 lines).
// Write failures keep the history in memory and go to the store's WriteReport.
//
// A file that cannot be read at all (a folder in its place, no permission) is moved aside
// as the history loads; one with lines that cannot be read (cut short, bytes that are not
// UTF-8, not a record) is copied aside byte for byte and rewritten from its intact
// entries. Either way the store tells the user once (load_problems.h). Should the move or
// copy fail, the file is moved aside before the first write, which is a whole rewrite and
// does not happen until the move succeeds.
//
// Entries that recording refuses today (a secret's form the filter learnt since they were
// stored) are dropped as the history loads and the file is rewritten without them; they are
// no damage and nothing is told. A UTF-8 byte-order mark at the start of the file is skipped.
//
// HistoryStore guards itself: every operation may be called from any thread.
// Lock order inside: entry map first, appended-line counter second.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/load_problems.h"
#include "store/write_report.h"
#include "util/json.h"
#include "util/result.h"
#include "util/thread_annotations.h"

namespace pelko {

struct HistoryEntry {
  std::string cmd;
  std::string scope;
  uint64_t at = 0;
  uint32_t count = 1;

  bool operator==(const HistoryEntry&) const = default;
};

// Compact one-line JSON: {"cmd":..,"scope":..,"at":..,"count":..}
std::string history_entry_json(const HistoryEntry& e);
// One line as read from the file: an object (keys in any order, unknown keys skipped, a
// key given twice fails) or a positional array of three or four elements; a count
// above 4294967295 reads as 4294967295.
Result<HistoryEntry> history_entry_from_text(std::string_view line);
// "[" entries "," ... "]"; "[]" when empty.
std::string history_list_json(const std::vector<HistoryEntry>& entries);

inline constexpr size_t kHistoryMaxCommandBytes = 4096;
inline constexpr size_t kHistoryKeepAtLoad = 5000;
inline constexpr size_t kHistoryMaxQuery = 5000;
inline constexpr uint64_t kHistoryCompactAfter = 15000;

class HistoryStore {
 public:
  // Loads data_dir/history.ndjson. Never fails: a missing or unreadable file
  // gives an empty history; bad lines are skipped one by one. Write failures go to
  // `report` (which must outlive this object) and what was found wrong with the file to
  // `problems`; either may be null.
  // Runs before the history is shared, so it takes no lock.
  static std::unique_ptr<HistoryStore> history_load(const std::filesystem::path& data_dir,
                                                    WriteReport* report = nullptr,
                                                    std::vector<load::Problem>* problems = nullptr)
      NO_THREAD_SAFETY_ANALYSIS;

  // Records a command under a scope; false when the command is refused (empty,
  // too long, starts with a space, or holds a word that suggests a secret).
  bool history_record(std::string_view scope, std::string_view cmd);
  // Newest first; at most max(1, min(limit, 5000)) entries. Scope compared byte for byte.
  std::vector<HistoryEntry> history_query(const std::optional<std::string>& scope, uint64_t limit);
  void history_clear_scope(const std::optional<std::string>& scope);
  void history_remove(std::string_view scope, std::string_view cmd);

  const std::filesystem::path& file_path() const { return file_path_; }
  // For tests and diagnostics.
  uint64_t appended_lines();
  size_t size();

  explicit HistoryStore(std::filesystem::path file_path);

 private:
  Status history_rewrite() REQUIRES(map_mu_);
  // Tells the store's report how a write of the file went.
  void report(const Status& outcome) REQUIRES(map_mu_);
  // Renames a file that existed but could not be read aside.
  void set_aside_if_needed() REQUIRES(map_mu_);

  std::filesystem::path file_path_;
  WriteReport* report_ = nullptr;
  Mutex map_mu_;
  std::unordered_map<std::string, HistoryEntry> entry_map_ GUARDED_BY(map_mu_);
  bool set_aside_pending_ GUARDED_BY(map_mu_) = false;
  // The file holds lines that memory does not (damaged ones): the next write rewrites it
  // whole instead of appending.
  bool rewrite_due_ GUARDED_BY(map_mu_) = false;
  Mutex lines_mu_;
  uint64_t appended_lines_ GUARDED_BY(lines_mu_) = 0;
};

}  // namespace pelko
