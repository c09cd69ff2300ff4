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
  // Told without a copy kept aside: the file is left as it is.
  SecretsAwaitKey,     // `count` stored secrets wait for a key file that is missing or unusable (`detail`)
  SecretsKeyMismatch,  // the key file (`detail`) opens none of `count` stored secrets
  SecretsNotCopied,    // profiles given a fresh id (`names`) did not take the secret of the id's owner
};

struct Problem {
  std::filesystem::path file;
  Damage damage = Damage::Unreadable;
  size_t count = 0;
  // Where the original content is kept now, or why it could not be kept.
  Result<std::filesystem::path> kept = Err(std::string());
  // SecretsAwaitKey: the key file's problem, naming it; SecretsKeyMismatch: the key file.
  std::string detail{};
  // SecretsNotCopied: the profiles, as the user knows them.
  std::vector<std::string> names{};
};

// One text for all of them, e.g. "/d/profiles.json 已损坏，读不出来，本次没有用上其中的内容；
// 原文件已保留为 /d/profiles.json.corrupt-1700000000000。"
std::string notice_text(const std::vector<Problem>& problems);

// What the stored secrets (id -> hex of a protected secret) say at start.
struct SecretsCheck {
  enum class Key {
    Serves,     // the key opens at least one entry, or there is nothing to open
    Missing,    // no key file
    Unusable,   // the key file cannot serve
    OpensNone,  // the key opens none of the entries it should
  };
  Key key = Key::Serves;
  // Missing, Unusable: the key file's problem, naming it.
  std::string key_problem;
  // Entries to drop as damaged: not hexadecimal, malformed, not UTF-8 once opened, and,
  // only when the key opens others, those it does not open. None while the key is missing,
  // unusable or opens none.
  std::vector<std::string> damaged;
  // Entries kept as they are until the right key is back (Missing, Unusable, OpensNone).
  size_t waiting = 0;
};
SecretsCheck check_secrets(const std::map<std::string, std::string>& vault);

}  // namespace pelko::load
