// Reader failure texts and the typed getters of json::Value.
#include <charconv>
#include <cstdio>
#include <cmath>
#include <limits>

#include "util/serde_text.h"
#include "util/text.h"
#include "util/utf.h"

namespace pelko::json {

namespace {

// Debug form of a text: quotes, with \" \\ \n \r \t \0 and other control
// characters escaped as \u{..}; everything else as it is.
std::string debug_quoted(std::string_view s) {
  // Walks the text one code point at a time through next_code_point and keeps each character's
  // byte span [start, i), so a valid multi-byte character is copied byte for byte; a tab between a
  // and b comes out as "a\tb" inside the quotes, with the backslash written out.
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    char32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else if (cp == 0xFFFD && s.substr(start, i - start) != "\xEF\xBF\xBD") {
          out += "\xEF\xBF\xBD";
        } else {
          out.append(s.substr(start, i - start));
        }
    }
  }
  out += '"';
  return out;
}

// Display form of a double as an unexpected value: the shortest digits that
// read back to the same double, written out in plain decimal (never exponent
// form, zero-padded as needed), with ".0" added to whole numbers.
std::string display_double(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  // With scientific format and no precision, to_chars gives the shortest digits that read back to
  // the same double, so the code below only reshapes that digit string and its exponent.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));  // e.g. "-1.8446744073709552e+19"
  bool negative = !sci.empty() && sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e = sci.find('e');
  int exp = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars takes a leading minus but not a plus, so the plus of "e+19" is dropped first.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  std::string digits;
  // Removing the dot leaves the mantissa digits; the trailing-zero strip after this keeps at least
  // one digit, so zero stays "0".
  for (char ch : sci.substr(0, e)) {
    if (ch != '.') digits += ch;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The value is 0.<digits> * 10^point.
  int point = exp + 1;
  std::string out = negative ? "-" : "";
  // Traces: 0.001 is "1e-03", digits "1", point -2, giving "0.001"; 100 is "1e+02", point 3,
  // giving "100.0"; 1.5 is "1.5e+00", digits "15", point 1, giving "1.5"; zero gives "0.0".
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return out;
}

// The wording follows the count: one name gives "`a`", two give "`a` or `b`", three or more give
// "one of `a`, `b`, `c`"; an empty list gives a fixed phrase.
std::string list_names(std::initializer_list<std::string_view> names) {
  if (names.size() == 0) return "there are no variants";
  std::string out;
  if (names.size() == 1) return fill("`{}`", *names.begin());
  if (names.size() == 2) return fill("`{}` or `{}`", *names.begin(), *(names.begin() + 1));
  out = "one of ";
  bool first = true;
  for (auto n : names) {
    if (!first) out += ", ";
    first = false;
    out += fill("`{}`", n);
  }
  return out;
}

template <typename T>
Result<T> get_unsigned(const Value& v, std::string_view expected) {
  // The unsigned form is checked first, so the signed branch below only sees values stored as
  // signed; a stored 70000 read as u16 fails with "invalid value: integer `70000`, expected u16".
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > std::numeric_limits<T>::max()) return Err(invalid_value(unexpected_unsigned(n), expected));
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    // Negative values fail here with the signed description, so -1 gives "integer `-1`"; the cast
    // to uint64_t comes after the sign test, so it cannot wrap.
    if (n < 0 || static_cast<uint64_t>(n) > std::numeric_limits<T>::max())
      return Err(invalid_value(unexpected_signed(n), expected));
    return static_cast<T>(n);
  }
  // Floats, strings and every other kind fail as a type error, so 3.0 is rejected even though it
  // is whole.
  return Err(type_error(v, expected));
}

}  // namespace

std::string unexpected_str(std::string_view s) { return "string " + debug_quoted(s); }
std::string unexpected_unsigned(uint64_t n) { return fill("integer `{}`", n); }
std::string unexpected_signed(int64_t n) { return fill("integer `{}`", n); }
std::string unexpected_float(double d) { return fill("floating point `{}`", display_double(d)); }

std::string unexpected(const Value& v) {
  // Each kind maps to the wording the readers use; a discarded value reads as null and binary data
  // as a sequence.
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return "null";
    case Value::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned:
      return unexpected_unsigned(v.get<uint64_t>());
    case Value::value_t::number_integer:
      return unexpected_signed(v.get<int64_t>());
    case Value::value_t::number_float:
      return unexpected_float(v.get<double>());
    case Value::value_t::string:
      return unexpected_str(v.get_ref<const std::string&>());
    case Value::value_t::array:
    case Value::value_t::binary:
      return "sequence";
    case Value::value_t::object:
      return "map";
  }
  // Reached only for a type value outside the cases above; it falls back to "null".
  return "null";
}

std::string invalid_type(std::string_view u, std::string_view expected) {
  return fill("invalid type: {}, expected {}", u, expected);
}
std::string invalid_value(std::string_view u, std::string_view expected) {
  return fill("invalid value: {}, expected {}", u, expected);
}
std::string invalid_length(size_t n, std::string_view expected) {
  return fill("invalid length {}, expected {}", n, expected);
}
std::string missing_field(std::string_view field) { return fill("missing field `{}`", field); }
std::string duplicate_field(std::string_view field) { return fill("duplicate field `{}`", field); }
std::string one_of(std::initializer_list<std::string_view> names) { return list_names(names); }
std::string unknown_variant(std::string_view variant, std::initializer_list<std::string_view> expected) {
  return fill("unknown variant `{}`, expected {}", variant, list_names(expected));
}
std::string unknown_field(std::string_view field, std::initializer_list<std::string_view> expected) {
  // An empty field list gets its own ending here in place of list_names' "there are no variants".
  if (expected.size() == 0) return fill("unknown field `{}`, there are no fields", field);
  return fill("unknown field `{}`, expected {}", field, list_names(expected));
}
std::string type_error(const Value& v, std::string_view expected) { return invalid_type(unexpected(v), expected); }

Result<std::string> get_string(const Value& v) {
  if (!v.is_string()) return Err(type_error(v, "a string"));
  return v.get<std::string>();
}
Result<bool> get_bool(const Value& v) {
  if (!v.is_boolean()) return Err(type_error(v, "a boolean"));
  return v.get<bool>();
}
Result<uint16_t> get_u16(const Value& v) { return get_unsigned<uint16_t>(v, "u16"); }
Result<uint32_t> get_u32(const Value& v) { return get_unsigned<uint32_t>(v, "u32"); }
Result<uint64_t> get_u64(const Value& v) { return get_unsigned<uint64_t>(v, "u64"); }
Result<int64_t> get_i64(const Value& v) {
  // Values stored as signed are returned as they are; an unsigned value is accepted only up to the
  // int64 maximum, so 9223372036854775808 fails as an invalid value.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return Err(invalid_value(unexpected_unsigned(n), "i64"));
    return static_cast<int64_t>(n);
  }
  return Err(type_error(v, "i64"));
}
Result<double> get_f64(const Value& v) {
  // Integers are accepted as well and converted, so a whole number written without a decimal point
  // still reads as f64.
  if (v.is_number_float()) return v.get<double>();
  if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<int64_t>());
  return Err(type_error(v, "f64"));
}
Result<std::optional<std::string>> get_opt_string(const Value& v) {
  // Only null gives an empty optional; any other non-string fails with the same text as
  // get_string.
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return Err(type_error(v, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}

}  // namespace pelko::json
