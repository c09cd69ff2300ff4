// The compact and pretty JSON writers. Written by hand instead of using
// nlohmann's dump() so that floats and invalid UTF-8 come out the same way
// everywhere and nothing can throw.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "util/json.h"
#include "util/utf.h"

namespace pelko::json {

namespace detail {
// Shortest round-trip text of a finite double: plain decimals for magnitudes
// from 1e-5 to below 1e16 ("1.0", "0.001234"), exponent form otherwise ("1e30",
// "1.5e-7").
std::string format_double(double d) {
  // Zero keeps its sign, so a value parsed from "-0" is written back as "-0.0".
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  char buf[64];
  // Scientific to_chars without a precision gives the shortest round-trip digits, for example
  // "1.2345e+03" for 1234.5. The mantissa digits and the exponent are then laid out by hand.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  std::string out;
  if (sci[0] == '-') {
    out = "-";
    sci.erase(0, 1);
  }
  auto epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  int exp10 = std::stoi(sci.substr(epos + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  int length = static_cast<int>(digits.size());
  // k is the power of ten of the last digit and kk is the number of digits before the point. For
  // 1234.5 the digits are "12345" and exp10 is 3, so k = -1 and kk = 4, giving "1234.5".
  int k = exp10 - (length - 1);
  int kk = length + k;
  // A whole number of up to 16 digits is padded with zeros and given ".0", so 1e15 is written as
  // sixteen digits then ".0".
  if (k >= 0 && kk <= 16) {
    out += digits + std::string(static_cast<size_t>(k), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<size_t>(kk)) + "." + digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0." + std::string(static_cast<size_t>(-kk), '0') + digits;
  } else if (length == 1) {
    out += digits + "e" + std::to_string(kk - 1);
  } else {
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}
}  // namespace detail

void append_quoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A non-ASCII sequence is copied whole. If next_code_point yields U+FFFD and the input bytes
    // were not already that three-byte sequence, the fixed replacement bytes are written instead.
    if (c >= 0x80) {
      size_t start = i;
      char32_t cp = next_code_point(s, i);
      if (cp == 0xFFFD && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(s.substr(start, i - start));
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

namespace {

void write_value(std::string& out, const Value& v, int indent, int level);

void newline(std::string& out, int indent, int level) {
  // A negative indent means compact output, with no line breaks and no indentation.
  if (indent < 0) return;
  out += '\n';
  out.append(static_cast<size_t>(indent * level), ' ');
}

void write_value(std::string& out, const Value& v, int indent, int level) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out += "null";
      return;
    case Value::value_t::boolean:
      out += v.get_ref<const Value::boolean_t&>() ? "true" : "false";
      return;
    case Value::value_t::number_integer:
      out += std::to_string(v.get_ref<const Value::number_integer_t&>());
      return;
    case Value::value_t::number_unsigned:
      out += std::to_string(v.get_ref<const Value::number_unsigned_t&>());
      return;
    case Value::value_t::number_float: {
      double d = v.get_ref<const Value::number_float_t&>();
      out += std::isfinite(d) ? detail::format_double(d) : "null";
      return;
    }
    case Value::value_t::string:
      append_quoted(out, v.get_ref<const Value::string_t&>());
      return;
    // Binary values have no JSON form and are written as an empty array.
    case Value::value_t::binary:
      out += "[]";
      return;
    case Value::value_t::array: {
      const auto& arr = v.get_ref<const Value::array_t&>();
      if (arr.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : arr) {
        if (!first) out += ',';
        first = false;
        // Each element starts on its own line one level deeper, and the closing bracket returns to
        // the container's level. Pretty [1,2] is "[", "  1,", "  2", "]" on four lines.
        newline(out, indent, level + 1);
        write_value(out, e, indent, level + 1);
      }
      newline(out, indent, level);
      out += ']';
      return;
    }
    case Value::value_t::object: {
      const auto& obj = v.get_ref<const Value::object_t&>();
      if (obj.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [k, e] : obj) {
        if (!first) out += ',';
        first = false;
        newline(out, indent, level + 1);
        append_quoted(out, k);
        out += indent < 0 ? ":" : ": ";
        write_value(out, e, indent, level + 1);
      }
      newline(out, indent, level);
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string dump_compact(const Value& v) {
  std::string out;
  // Indent -1 selects the compact layout; dump_pretty passes 2. Both start at level 0.
  write_value(out, v, -1, 0);
  return out;
}

std::string dump_pretty(const Value& v) {
  std::string out;
  write_value(out, v, 2, 0);
  return out;
}

}  // namespace pelko::json
