// JSON for the whole back end: one value type, a strict reader and the two writers.
//
// Value is nlohmann::ordered_json, so objects keep the order in which keys were
// inserted; every record writes its keys in its own fixed order.
// parse() never throws: bad input becomes a failure text such as
// "trailing characters at line 1 column 5". The writers produce exactly the
// compact and the two-space pretty layout the stored files and the page expect
// (non-ASCII written raw, standard escapes, "[]" and "{}" for empty containers).
// All functions are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace pelko::json {

using Value = nlohmann::ordered_json;

// What to do when one object names the same key twice.
enum class DuplicateKeys {
  Reject,    // the parse fails with "duplicate field `k` at line L column C"
  KeepLast,  // the later value replaces the earlier one (maps of text to text)
};

struct ParseError {
  std::string message;  // e.g. "EOF while parsing a value", "duplicate field `host`"
  size_t line = 0;      // 1-based
  size_t column = 0;    // 1-based byte column of the offending byte (0 at the start of a line)
  // "message at line L column C"
  std::string text() const;
};

// Parses one JSON document: one value followed only by blanks, tabs, CR and LF.
// A UTF-8 byte-order mark is not white space and fails the parse. Nesting deeper
// than 128 levels fails ("recursion limit exceeded"); numbers that overflow a
// double fail ("number out of range"). Never throws.
Result<Value> parse(std::string_view text, DuplicateKeys dup = DuplicateKeys::Reject);

// Same, with the failure kept as a structured value.
bool parse_into(std::string_view text, DuplicateKeys dup, Value& out, ParseError& err);

// Compact text: no white space between tokens. Invalid UTF-8 inside strings is
// written as U+FFFD. Floats as the shortest round-trip text ("1.0", "1e30");
// NaN and infinities as null.
std::string dump_compact(const Value& v);

// Pretty text: one member or element per line, two spaces per level, ": " after
// keys, "[]" / "{}" for empty containers, no line break after the last token.
std::string dump_pretty(const Value& v);

// Appends the JSON string literal for s (with quotes) to out.
void append_quoted(std::string& out, std::string_view s);

}  // namespace pelko::json
