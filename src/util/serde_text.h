// Failure texts of the JSON value readers, worded the way the page and stored
// files have always seen them ("invalid type: string \"22\", expected u16").
//
// Used by every record reader (store records, command arguments, the update
// manifest) so that one reader's failures look like another's. The typed getters
// take a parsed json::Value and return the value or the matching failure text.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace pelko::json {

// Description of a JSON value as it appears inside the texts below:
// string "x", integer `70000`, integer `-1`, floating point `1.5`, boolean `true`,
// null, sequence, map.
std::string unexpected(const Value& v);

// Description pieces for callers that describe something not held in a Value.
std::string unexpected_str(std::string_view s);   // string "s" (debug-escaped)
std::string unexpected_unsigned(uint64_t n);       // integer `n`
std::string unexpected_signed(int64_t n);          // integer `n`
std::string unexpected_float(double d);            // floating point `d`

std::string invalid_type(std::string_view unexpected_desc, std::string_view expected);   // "invalid type: {}, expected {}"
std::string invalid_value(std::string_view unexpected_desc, std::string_view expected);  // "invalid value: {}, expected {}"
std::string invalid_length(size_t n, std::string_view expected);                         // "invalid length {}, expected {}"
std::string missing_field(std::string_view field);                                       // "missing field `{}`"
std::string duplicate_field(std::string_view field);                                     // "duplicate field `{}`"
// "unknown variant `{}`, expected {}" with the expectation worded as
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`", or "there are no variants".
std::string unknown_variant(std::string_view variant, std::initializer_list<std::string_view> expected);
std::string unknown_field(std::string_view field, std::initializer_list<std::string_view> expected);
// The expectation list alone ("`a` or `b`", ...).
std::string one_of(std::initializer_list<std::string_view> names);

// Shorthand for invalid_type(unexpected(v), expected).
std::string type_error(const Value& v, std::string_view expected);

// Typed getters. Expectation words: "a string", "a boolean", "u16", "u32",
// "u64", "i64", "f64", "a sequence", "a map".
Result<std::string> get_string(const Value& v);
Result<bool> get_bool(const Value& v);
Result<uint16_t> get_u16(const Value& v);
Result<uint32_t> get_u32(const Value& v);
Result<uint64_t> get_u64(const Value& v);
Result<int64_t> get_i64(const Value& v);
Result<double> get_f64(const Value& v);
// null gives nullopt; anything else must be a string.
Result<std::optional<std::string>> get_opt_string(const Value& v);

}  // namespace pelko::json
