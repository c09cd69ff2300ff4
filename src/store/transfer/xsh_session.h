// Xshell session files (.xsh): INI text read into an IniDoc, and the one ImportItem a
// session file gives (name, host, port, user, login kind, remarks, skip reason).
//
// Xshell's stored passwords and key-store keys cannot be carried over; an item only
// records that one existed. Pure functions, never fail; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "store/transfer/import_item.h"

namespace pelko::transfer {

// Section name -> key -> value. Section names and keys are stored with A-Z lowered;
// values keep their case. Lines before the first header belong to section "".
using IniDoc = std::map<std::string, std::map<std::string, std::string>>;

IniDoc parse_ini(std::string_view text);

// REQUIRES: section and key already lower-case.
std::optional<std::string> ini_get(const IniDoc& doc, std::string_view section, std::string_view key);

// One item from a session text. `default_name` is used when the file names no session
// name; `group` is copied unchanged.
ImportItem xsh_to_item(std::string_view text, std::string_view default_name, std::string_view group);

// Port text as Xshell writes it: optional "+", decimal digits only; 0, absent,
// malformed or out-of-range values give 22.
uint16_t parse_xsh_port(const std::optional<std::string>& raw);

}  // namespace pelko::transfer
