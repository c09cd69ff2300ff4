// What the store found wrong with its files at start, and how it is told.
//
// A file that cannot be loaded at all (unreadable, not JSON, bytes that are not UTF-8, not
// the record's form) is moved aside at once; a file that is only partly usable (stored
// secrets that cannot be read back, profiles sharing an id) is copied aside and rewritten
// from what was usable. Either way the user hears of it once, with the file and the place
// of the original. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "util/result.h"

namespace pelko::load {

enum class Damage {
  Unreadable,         // nothing of the file was used
  UnreadableSecrets,  // `count` stored secrets were dropped
  DuplicateIds,       // `count` profiles got a fresh id
  UnreadableHistoryLines,  // `count` lines of the command history could not be read
};

struct Problem {
  std::filesystem::path file;
  Damage damage = Damage::Unreadable;
  size_t count = 0;
  // Where the original content is kept now, or why it could not be kept.
  Result<std::filesystem::path> kept = Err(std::string());
};

// One text for all of them, e.g. "/d/profiles.json 已损坏，读不出来，本次没有用上其中的内容；
// 原文件已保留为 /d/profiles.json.corrupt-1700000000000。"
std::string notice_text(const std::vector<Problem>& problems);

// The vault entries (id -> hex of a protected secret) whose secret cannot be read back:
// not hexadecimal, a blob the user's key does not open, or not UTF-8 once opened. None
// when the key file itself cannot be used: that is the key's problem, told by the secret
// operations, and the entries may open again once it is fixed.
std::vector<std::string> unreadable_secrets(const std::map<std::string, std::string>& vault);

}  // namespace pelko::load
