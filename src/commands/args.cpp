#include "commands/args.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "util/json.h"
#include "util/text.h"

namespace pelko::commands {

using json = nlohmann::ordered_json;

namespace {

// A string as the reader's messages quote it: in double quotes, with \", \\, \n, \r, \t
// escaped and other control characters as \u{hex}.
std::string quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// A floating-point number as the reader prints it: the shortest digits that read back
// to the same value, written out in plain decimal (never exponent form), with ".0"
// when integral.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);  // e.g. "-1.8446744073709552e+19"
  bool negative = !sci.empty() && sci[0] == '-';
  if (negative) sci.erase(0, 1);
  auto e = sci.find('e');
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char ch : sci.substr(0, e)) {
    if (ch != '.') digits += ch;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // value = 0.d1d2d3... * 10^(exp+1)
  int point = exp + 1;  // digits before the decimal point
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return negative ? "-" + out : out;
}

}  // namespace

std::string describe_unexpected(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fill("boolean `{}`", v.get<bool>());
    case json::value_t::number_unsigned: return fill("integer `{}`", v.get<uint64_t>());
    case json::value_t::number_integer: return fill("integer `{}`", v.get<int64_t>());
    case json::value_t::number_float: return fill("floating point `{}`", float_text(v.get<double>()));
    case json::value_t::string: return "string " + quote(v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unit value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return fill("invalid type: {}, expected {}", describe_unexpected(v), expected);
}

std::string invalid_value(const json& v, std::string_view expected) {
  return fill("invalid value: {}, expected {}", describe_unexpected(v), expected);
}

namespace {

// An unsigned integer no larger than max; `name` is the kind as the reader names it.
Result<uint64_t> decode_unsigned(const json& v, uint64_t max, std::string_view name) {
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > max) return Err(invalid_value(v, name));
    return n;
  }
  if (v.is_number_integer()) {
    // The JSON parser keeps non-negative integers unsigned, so this one is negative.
    int64_t n = v.get<int64_t>();
    if (n < 0) return Err(invalid_value(v, name));
    if (static_cast<uint64_t>(n) > max) return Err(invalid_value(v, name));
    return static_cast<uint64_t>(n);
  }
  return Err(invalid_type(v, name));
}

Result<std::string> decode_text(const json& v) {
  if (!v.is_string()) return Err(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::vector<std::string>> decode_texts(const json& v) {
  if (!v.is_array()) return Err(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto t = decode_text(item);
    if (!t) return std::move(t).take_error();
    out.push_back(std::move(*t));
  }
  return out;
}

}  // namespace

Args Args::from_json(std::string_view command, std::string_view args_json) {
  Args a;
  a.command_ = std::string(command);
  // The program's own reader bounds the nesting depth: the record readers copy values
  // recursively, so an argument nested thousands of levels deep must never reach them.
  // A key given twice takes its later value.
  auto parsed = pelko::json::parse(args_json, pelko::json::DuplicateKeys::KeepLast);
  a.value_ = parsed ? std::move(*parsed) : json(nullptr);
  return a;
}

Args Args::from_bytes(std::string_view command) {
  Args a;
  a.command_ = std::string(command);
  a.bytes_ = true;
  return a;
}

Error Args::invalid(const char* key, std::string_view detail) const {
  return Err(fill("invalid args `{}` for command `{}`: {}", key, command_, detail));
}

Result<const json*> Args::lookup(const char* key) const {
  if (bytes_) {
    return invalid(key, fill("command {} expected a value for key {} but the IPC call used a bytes payload",
                             command_, key));
  }
  if (!value_.is_object()) return static_cast<const json*>(nullptr);
  auto it = value_.find(key);
  if (it == value_.end()) return static_cast<const json*>(nullptr);
  return &*it;
}

Result<const json*> Args::required(const char* key) const {
  auto v = lookup(key);
  if (!v) return v;
  if (*v == nullptr) return invalid(key, fill("command {} missing required key {}", command_, key));
  return v;
}

Result<std::string> Args::text(const char* key) const {
  auto v = required(key);
  if (!v) return std::move(v).take_error();
  auto t = decode_text(**v);
  if (!t) return invalid(key, t.error());
  return t;
}

Result<std::optional<std::string>> Args::opt_text(const char* key) const {
  auto v = lookup(key);
  if (!v) return std::move(v).take_error();
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::string>();
  auto t = decode_text(**v);
  if (!t) return invalid(key, t.error());
  return std::optional<std::string>(std::move(*t));
}

Result<uint16_t> Args::u16(const char* key) const {
  auto v = required(key);
  if (!v) return std::move(v).take_error();
  auto n = decode_unsigned(**v, 0xFFFF, "u16");
  if (!n) return invalid(key, n.error());
  return static_cast<uint16_t>(*n);
}

Result<uint64_t> Args::u64(const char* key) const {
  auto v = required(key);
  if (!v) return std::move(v).take_error();
  auto n = decode_unsigned(**v, UINT64_MAX, "u64");
  if (!n) return invalid(key, n.error());
  return *n;
}

Result<std::optional<uint64_t>> Args::opt_u64(const char* key) const {
  auto v = lookup(key);
  if (!v) return std::move(v).take_error();
  if (*v == nullptr || (*v)->is_null()) return std::optional<uint64_t>();
  auto n = decode_unsigned(**v, UINT64_MAX, "u64");
  if (!n) return invalid(key, n.error());
  return std::optional<uint64_t>(*n);
}

Result<bool> Args::boolean(const char* key) const {
  auto v = required(key);
  if (!v) return std::move(v).take_error();
  if (!(*v)->is_boolean()) return invalid(key, invalid_type(**v, "a boolean"));
  return (*v)->get<bool>();
}

Result<std::string> Args::byte_array(const char* key) const {
  auto v = required(key);
  if (!v) return std::move(v).take_error();
  const json& arr = **v;
  if (!arr.is_array()) return invalid(key, invalid_type(arr, "a sequence"));
  std::string out;
  out.reserve(arr.size());
  for (const auto& item : arr) {
    auto n = decode_unsigned(item, 0xFF, "u8");
    if (!n) return invalid(key, n.error());
    out.push_back(static_cast<char>(*n));
  }
  return out;
}

Result<std::vector<std::string>> Args::texts(const char* key) const {
  auto v = required(key);
  if (!v) return std::move(v).take_error();
  auto t = decode_texts(**v);
  if (!t) return invalid(key, t.error());
  return t;
}

Result<std::optional<std::vector<std::string>>> Args::opt_texts(const char* key) const {
  auto v = lookup(key);
  if (!v) return std::move(v).take_error();
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::vector<std::string>>();
  auto t = decode_texts(**v);
  if (!t) return invalid(key, t.error());
  return std::optional<std::vector<std::string>>(std::move(*t));
}

Result<const json*> Args::record(const char* key) const { return required(key); }

}  // namespace pelko::commands
