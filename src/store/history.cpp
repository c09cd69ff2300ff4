// Command history: loading, recording with its filters, queries and compaction.
#include "store/history.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/history_filter.h"
#include "store/persist.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/serde_text.h"
#include "util/unicode.h"
#include "util/utf.h"

namespace pelko {

namespace {

using json::Value;

// One entry per (scope, command). The scope's length leads the key so that a
// scope or command holding the separator byte cannot collide with another pair.
std::string entry_key(std::string_view scope, std::string_view cmd) {
  std::string k = std::to_string(scope.size());
  k += ':';
  k.append(scope);
  k += '\x01';
  k.append(cmd);
  return k;
}

Status read_field(const Value& v, size_t index, HistoryEntry& e) {
  switch (index) {
    case 0: {
      auto r = json::get_string(v);
      if (!r.ok()) return Err(r.error());
      e.cmd = std::move(r.value());
      return Status::Ok();
    }
    case 1: {
      auto r = json::get_string(v);
      if (!r.ok()) return Err(r.error());
      e.scope = std::move(r.value());
      return Status::Ok();
    }
    case 2: {
      auto r = json::get_u64(v);
      if (!r.ok()) return Err(r.error());
      e.at = *r;
      return Status::Ok();
    }
    default: {
      // The count saturates: a larger one (another writer's) reads as the largest.
      auto r = json::get_u64(v);
      if (!r.ok()) return Err(r.error());
      e.count = static_cast<uint32_t>(std::min<uint64_t>(*r, UINT32_MAX));
      return Status::Ok();
    }
  }
}

const std::string kSetAsideFailed = "无法移开无法读取的旧文件";

constexpr std::array<std::string_view, 4> kKeys = {"cmd", "scope", "at", "count"};

// What history_record refuses (the command's trailing white space already removed). An
// entry loaded from the file that this refuses is dropped: it was stored before the filter
// knew its kind.
bool refused(std::string_view cmd) {
  return cmd.empty() || cmd.size() > kHistoryMaxCommandBytes || cmd.front() == ' ' || history_holds_secret(cmd);
}

// A UTF-8 byte-order mark that an editor put at the start of the file.
std::string_view without_bom(std::string_view text) {
  return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

// The file's bytes without the given [begin, end) ranges (each a whole line).
std::string without_ranges(std::string_view all, const std::vector<std::pair<size_t, size_t>>& ranges) {
  std::string out;
  out.reserve(all.size());
  size_t from = 0;
  for (const auto& [begin, end] : ranges) {
    out.append(all.substr(from, begin - from));
    from = end;
  }
  out.append(all.substr(from));
  return out;
}

// Appends one record line. A file whose last line lacks its line feed gets one
// first, so the record is not glued onto it. When the line cannot be written
// whole (disk full, file size limit), the file is cut back to its old length so
// no half line is left behind, and the failure is returned.
Status append_line(const std::filesystem::path& path, std::string_view record) {
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Err(errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno;
    ::close(fd);
    return Err(errno_text(err != 0 ? err : EINVAL));
  }
  std::string line;
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') line += '\n';
  line.append(record);
  line += '\n';
  size_t off = 0;
  int err = 0;
  while (off < line.size()) {
    ssize_t n = ::write(fd, line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    off += static_cast<size_t>(n);
  }
  if (off != 0 && off < line.size()) (void)::ftruncate(fd, st.st_size);
  ::close(fd);
  if (off < line.size()) return Err(errno_text(err));
  return Status::Ok();
}

}  // namespace

namespace {

Value history_entry_value(const HistoryEntry& e) {
  return {{"cmd", e.cmd}, {"scope", e.scope}, {"at", e.at}, {"count", e.count}};
}

}  // namespace

std::string history_entry_json(const HistoryEntry& e) { return json::dump_compact(history_entry_value(e)); }

Result<HistoryEntry> history_entry_from_text(std::string_view line) {
  auto parsed = json::parse(line, json::DuplicateKeys::Reject);
  if (!parsed.ok()) return Err(parsed.error());
  const Value& v = *parsed;
  HistoryEntry e;
  if (v.is_object()) {
    std::array<bool, 4> seen{};
    for (const auto& [k, val] : v.items()) {
      for (size_t i = 0; i < kKeys.size(); ++i) {
        if (kKeys[i] != k) continue;
        seen[i] = true;
        if (Status s = read_field(val, i, e); !s.ok()) return Err(s.error());
        break;
      }
    }
    for (size_t i = 0; i < 3; ++i)
      if (!seen[i]) return Err(json::missing_field(kKeys[i]));
    return e;
  }
  if (v.is_array()) {
    if (v.size() < 3) return Err(json::invalid_length(v.size(), "struct HistoryEntry with 4 elements"));
    if (v.size() > 4) return Err(std::string("trailing characters"));
    for (size_t i = 0; i < v.size(); ++i)
      if (Status s = read_field(v[i], i, e); !s.ok()) return Err(s.error());
    return e;
  }
  return Err(json::type_error(v, "struct HistoryEntry"));
}

std::string history_list_json(const std::vector<HistoryEntry>& entries) {
  Value list = Value::array();
  for (const auto& e : entries) list.push_back(history_entry_value(e));
  return json::dump_compact(list);
}

HistoryStore::HistoryStore(std::filesystem::path file_path) : file_path_(std::move(file_path)) {}

std::unique_ptr<HistoryStore> HistoryStore::history_load(const std::filesystem::path& data_dir, WriteReport* report,
                                                         std::vector<load::Problem>* problems) {
  auto store = std::make_unique<HistoryStore>(data_dir / "history.ndjson");
  store->report_ = report;
  auto tell = [&](load::Problem p) {
    if (problems) problems->push_back(std::move(p));
  };
  // Nothing of the file is usable: it is moved aside now, or before the first write.
  auto unusable = [&] {
    load::Problem p{store->file_path_, load::Damage::Unreadable, 0, persist::set_aside(store->file_path_)};
    MutexLock lock(store->map_mu_);
    store->set_aside_pending_ = !p.kept.ok();
    tell(std::move(p));
  };
  auto text = read_file(store->file_path_);
  if (!text.ok()) {
    struct stat st {};
    if (::lstat(store->file_path_.c_str(), &st) == 0) unusable();
    return store;
  }
  const std::string_view all = *text;
  uint64_t lines = 0;
  size_t damaged = 0;
  // Lines of entries that are refused today: they leave memory and the file.
  std::vector<std::pair<size_t, size_t>> refused_lines;
  size_t pos = 0;
  while (pos < all.size()) {
    const size_t begin = pos;
    size_t nl = all.find('\n', pos);
    std::string_view raw = all.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? all.size() : nl + 1;
    if (begin == 0) raw = without_bom(raw);
    std::string_view line = trim(raw);
    if (line.empty()) continue;
    ++lines;
    // Each line stands alone: bad bytes or a bad record lose only that line.
    if (!is_valid_utf8(line)) {
      ++damaged;
      continue;
    }
    auto e = history_entry_from_text(line);
    if (!e.ok() || e->cmd.empty()) {
      ++damaged;
      continue;
    }
    if (refused(trim_end(e->cmd))) {
      refused_lines.emplace_back(begin, pos);
      continue;
    }
    std::string key = entry_key(e->scope, e->cmd);
    store->entry_map_.insert_or_assign(std::move(key), std::move(e.value()));
  }
  store->appended_lines_ = lines;
  if (store->entry_map_.size() > kHistoryKeepAtLoad) {
    std::vector<HistoryEntry> all_entries;
    all_entries.reserve(store->entry_map_.size());
    for (auto& [k, e] : store->entry_map_) all_entries.push_back(std::move(e));
    std::stable_sort(all_entries.begin(), all_entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.at < b.at; });
    store->entry_map_.clear();
    for (size_t i = all_entries.size() - kHistoryKeepAtLoad; i < all_entries.size(); ++i) {
      std::string key = entry_key(all_entries[i].scope, all_entries[i].cmd);
      store->entry_map_.emplace(std::move(key), std::move(all_entries[i]));
    }
  }
  if (damaged == 0 && refused_lines.empty()) return store;
  if (store->entry_map_.empty() && refused_lines.empty()) {
    unusable();
    store->appended_lines_ = 0;
    return store;
  }
  MutexLock lock(store->map_mu_);
  store->rewrite_due_ = true;
  if (damaged != 0) {
    // Partly usable: the original is copied aside (less the refused entries' lines), then
    // rewritten from the intact entries so the damaged lines are not found (and told) again
    // at the next start.
    load::Problem p{store->file_path_, load::Damage::UnreadableHistoryLines, damaged,
                    persist::copy_aside(store->file_path_, without_ranges(all, refused_lines))};
    store->set_aside_pending_ = !p.kept.ok();
    tell(std::move(p));
  }
  // Refused entries alone are no damage: the file is rewritten without them and nothing is told.
  if (!store->set_aside_pending_) {
    store->report(store->history_rewrite());
    MutexLock lines_lock(store->lines_mu_);
    store->appended_lines_ = store->entry_map_.size();
  }
  return store;
}

void HistoryStore::set_aside_if_needed() {
  if (set_aside_pending_ && persist::move_aside(file_path_)) set_aside_pending_ = false;
}

bool HistoryStore::history_record(std::string_view scope_in, std::string_view cmd_in) {
  std::string_view cmd = trim_end(cmd_in);
  if (refused(cmd)) return false;
  const std::string_view scope = trim(scope_in);

  MutexLock map_lock(map_mu_);
  std::string key = entry_key(scope, cmd);
  const uint64_t now = unix_millis();
  auto it = entry_map_.find(key);
  HistoryEntry* stored;
  if (it != entry_map_.end()) {
    HistoryEntry& e = it->second;
    e.at = now;
    if (e.count != UINT32_MAX) ++e.count;
    stored = &e;
  } else {
    auto [ins, _] = entry_map_.emplace(std::move(key), HistoryEntry{std::string(cmd), std::string(scope), now, 1});
    stored = &ins->second;
  }

  // While the file on disk still holds damaged lines (or must first be moved aside), the
  // whole history is written instead of one line.
  const bool whole = set_aside_pending_ || rewrite_due_;
  report(whole ? history_rewrite() : append_line(file_path_, history_entry_json(*stored)));

  MutexLock lines_lock(lines_mu_);
  ++appended_lines_;
  if (whole) {
    appended_lines_ = entry_map_.size();
  } else if (appended_lines_ > kHistoryCompactAfter) {
    report(history_rewrite());
    appended_lines_ = entry_map_.size();
  }
  return true;
}

std::vector<HistoryEntry> HistoryStore::history_query(const std::optional<std::string>& scope, uint64_t limit) {
  MutexLock lock(map_mu_);
  std::vector<HistoryEntry> out;
  for (const auto& [k, e] : entry_map_)
    if (!scope || e.scope == *scope) out.push_back(e);
  std::stable_sort(out.begin(), out.end(), [](const HistoryEntry& a, const HistoryEntry& b) { return a.at > b.at; });
  const uint64_t n = limit == 0 ? 1 : std::min<uint64_t>(limit, kHistoryMaxQuery);
  if (out.size() > n) out.resize(static_cast<size_t>(n));
  return out;
}

void HistoryStore::history_clear_scope(const std::optional<std::string>& scope) {
  MutexLock lock(map_mu_);
  if (!scope) {
    entry_map_.clear();
  } else {
    std::erase_if(entry_map_, [&](const auto& kv) { return kv.second.scope == *scope; });
  }
  report(history_rewrite());
  MutexLock lines_lock(lines_mu_);
  appended_lines_ = entry_map_.size();
}

void HistoryStore::history_remove(std::string_view scope, std::string_view cmd) {
  MutexLock lock(map_mu_);
  entry_map_.erase(entry_key(scope, cmd));
  report(history_rewrite());
  MutexLock lines_lock(lines_mu_);
  appended_lines_ = entry_map_.size();
}

Status HistoryStore::history_rewrite() {
  std::vector<const HistoryEntry*> order;
  order.reserve(entry_map_.size());
  for (const auto& [k, e] : entry_map_) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(), [](const HistoryEntry* a, const HistoryEntry* b) { return a->at < b->at; });
  std::string buf;
  for (const HistoryEntry* e : order) {
    buf += history_entry_json(*e);
    buf += '\n';
  }
  set_aside_if_needed();
  if (set_aside_pending_) return Err(kSetAsideFailed);
  Status written = write_file_atomic(file_path_, buf, 0600);
  if (written.ok()) rewrite_due_ = false;
  return written;
}

void HistoryStore::report(const Status& outcome) {
  if (report_) report_->record(file_path_, outcome);
}

uint64_t HistoryStore::appended_lines() {
  MutexLock lock(map_mu_);
  MutexLock lines_lock(lines_mu_);
  return appended_lines_;
}

size_t HistoryStore::size() {
  MutexLock lock(map_mu_);
  return entry_map_.size();
}

}  // namespace pelko
