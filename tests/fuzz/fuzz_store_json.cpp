// Fuzz target for the store's readers of outside JSON: the strict parser, the
// profile and settings file forms, string maps and history lines. Whatever
// parses must write back and parse again to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/history.h"
#include "store/records.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace pelko;

  for (auto dup : {json::DuplicateKeys::Reject, json::DuplicateKeys::KeepLast}) {
    auto v = json::parse(text, dup);
    if (!v.ok()) continue;
    std::string compact = json::dump_compact(*v);
    auto again = json::parse(compact, dup);
    if (!again.ok() || json::dump_compact(*again) != compact) std::abort();
    auto pretty = json::parse(json::dump_pretty(*v), dup);
    if (!pretty.ok() || json::dump_compact(*pretty) != compact) std::abort();
  }

  if (auto f = profile_file_from_text(text); f.ok()) {
    auto back = profile_file_from_text(profile_file_text(f->profiles));
    if (!back.ok() || back->profiles != f->profiles) std::abort();
  }
  if (auto s = settings_from_text(text); s.ok()) {
    auto back = settings_from_text(settings_text(*s));
    if (!back.ok() || !(*back == *s)) std::abort();
  }
  if (auto e = history_entry_from_text(text); e.ok()) {
    auto back = history_entry_from_text(history_entry_json(*e));
    if (!back.ok() || !(*back == *e)) std::abort();
  }
  return 0;
}
