// The page's options for a file dialog, read tolerantly: a missing key or one of another
// type reads as empty or false. No GTK here.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace pelko::app {

// The text under `key`, "" when it is missing or not text.
std::string text_of(const nlohmann::json& o, const char* key);
// The flag under `key`, false when it is missing or not a boolean.
bool flag_of(const nlohmann::json& o, const char* key);
// A filter's extension as a GTK name pattern: "xsh" -> "*.[xX][sS][hH]" (extensions match
// whatever their letter case); "*" or "" match every name.
std::string pattern_for(const std::string& ext);

}  // namespace pelko::app
