/*
 * Checks JSON values against the type texts of the contract: a small grammar of primitives, quoted
 * literals, type names, "[]" suffixes, "|" unions and parentheses, parsed into Node trees.
 * check_answer and check_event look up a command's result or an event's payload type text, and
 * check_type parses it and passes the tree to check_node. Names go on to check_named, which
 * resolves aliases, partial records, oneOf forms and extends chains; records end in check_fields.
 * Each check returns "" when the value fits, otherwise a message for the first misfit whose path
 * grows as ".key" and "[i]" from the caller's `where`. repository() loads the contract once per
 * process.
 */
#include "contract_shapes.h"

#include <cctype>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

namespace pelko::test {

// One parsed type text: a primitive, a 'literal', a record name, an array of a type, or a
// union of types.
struct ContractShapes::Node {
  // A default Node is a Primitive with empty text.
  enum class Kind { Primitive, Literal, Name, Array, Union } kind = Kind::Primitive;
  std::string text;         // Primitive, Literal (without quotes), Name
  std::vector<Node> parts;  // Array: one element type; Union: the alternatives
};

namespace {

// Recursive descent: union_of has the lowest precedence and member parses one operand with its
// "[]" suffixes, so "string[] | null" is a union of an array and null, while "(number | null)[]"
// is an array of a union.
class ContractTypeParser {
 public:
  explicit ContractTypeParser(const std::string& text) : text_(text) {}

  template <typename N>
  N parse() {
    N n = union_of<N>();
    skip_space();
    // Text left over after a complete type is an error: "string)" fails at position 6.
    if (pos_ != text_.size()) fail("unexpected text");
    return n;
  }

 private:
  template <typename N>
  N union_of() {
    N first = member<N>();
    skip_space();
    // A lone member is returned unwrapped, so a Union node always has at least two parts.
    if (pos_ >= text_.size() || text_[pos_] != '|') return first;
    N u;
    u.kind = N::Kind::Union;
    u.parts.push_back(std::move(first));
    while (skip_space(), pos_ < text_.size() && text_[pos_] == '|') {
      ++pos_;
      u.parts.push_back(member<N>());
    }
    return u;
  }

  template <typename N>
  N member() {
    skip_space();
    // Reached for an empty text or a dangling bar such as "string |".
    if (pos_ >= text_.size()) fail("ends early");
    N n;
    char c = text_[pos_];
    if (c == '(') {
      ++pos_;
      n = union_of<N>();
      skip_space();
      // "(string | null" runs out of text here and fails with "unbalanced parenthesis".
      if (pos_ >= text_.size() || text_[pos_] != ')') fail("unbalanced parenthesis");
      ++pos_;
    } else if (c == '\'') {
      // A literal runs to the next quote; there is no escape for a quote inside it.
      auto end = text_.find('\'', pos_ + 1);
      if (end == std::string::npos) fail("unclosed literal");
      n.kind = N::Kind::Literal;
      n.text = text_.substr(pos_ + 1, end - pos_ - 1);
      pos_ = end + 1;
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      size_t start = pos_;
      while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) ++pos_;
      n.text = text_.substr(start, pos_ - start);
      // Only these four words are primitives; any other identifier becomes a Name, which
      // check_named looks up in the schema's types.
      bool primitive = n.text == "string" || n.text == "number" || n.text == "boolean" || n.text == "null";
      n.kind = primitive ? N::Kind::Primitive : N::Kind::Name;
    } else {
      fail("unexpected character");
    }
    // Each "[]" wraps the node again, so "string[][]" is an array of arrays of strings.
    while (text_.compare(pos_, 2, "[]") == 0) {
      pos_ += 2;
      N array;
      array.kind = N::Kind::Array;
      array.parts.push_back(std::move(n));
      n = std::move(array);
    }
    return n;
  }

  void skip_space() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  [[noreturn]] void fail(const char* what) {
    // The position reported is where parsing stopped.
    throw std::invalid_argument("type `" + text_ + "`: " + what + " at " + std::to_string(pos_));
  }

  // A reference to the caller's string, so a parser must be used within the lifetime of that
  // string, as check_type does in one expression.
  const std::string& text_;
  size_t pos_ = 0;
};

// nlohmann names the kinds "string", "number", "boolean", "null", "array" and "object", and these
// words appear in the messages.
std::string json_kind_of(const ContractShapes::Json& v) { return v.type_name(); }

}  // namespace

ContractShapes::ContractShapes(Json schema) : schema_(std::move(schema)) {}

const ContractShapes& ContractShapes::repository() {
  // A function-local static, so the file is read and parsed on first use only; a missing or
  // malformed file throws there.
  static const ContractShapes shapes = [] {
    std::ifstream in(std::string(PELKO_SOURCE_DIR) + "/contract/commands.json");
    return ContractShapes(Json::parse(in));
  }();
  return shapes;
}

std::string ContractShapes::check_answer(const std::string& command, const Json& value) const {
  for (const auto& c : schema_["commands"]) {
    // The first command with this name decides the check, and its result type is parsed again on
    // every call.
    if (c["name"] == command) return check_type(c["result"].get<std::string>(), value, "answer of " + command);
  }
  return "`" + command + "` is no command of the contract";
}

std::string ContractShapes::check_event(const std::string& event, const Json& payload) const {
  for (const auto& e : schema_["events"]) {
    if (e["name"] == event) return check_type(e["payload"].get<std::string>(), payload, "payload of " + event);
  }
  return "`" + event + "` is no event of the contract";
}

std::string ContractShapes::check_type(const std::string& type, const Json& value, const std::string& where) const {
  Node node;
  try {
    // A type text that does not parse becomes a returned message rather than an exception, so a
    // bad contract type shows up as a failing check.
    node = ContractTypeParser(type).parse<Node>();
  } catch (const std::invalid_argument& e) {
    return where + ": " + e.what();
  }
  return check_node(node, value, where);
}

std::string ContractShapes::check_node(const Node& n, const Json& v, const std::string& where) const {
  switch (n.kind) {
    case Node::Kind::Primitive: {
      bool fits = n.text == "string" ? v.is_string()
                  : n.text == "number" ? v.is_number()
                  : n.text == "boolean" ? v.is_boolean()
                                        : v.is_null();
      // "number" accepts both integers and floats, and the message pairs the value's kind with the
      // contract's word.
      return fits ? "" : where + ": " + json_kind_of(v) + " where the contract has " + n.text;
    }
    case Node::Kind::Literal:
      // A literal matches only a string equal to it: 'up' accepts "up" but rejects "side" and any
      // non-string.
      if (v.is_string() && v.get<std::string>() == n.text) return "";
      return where + ": " + v.dump() + " where the contract has '" + n.text + "'";
    case Node::Kind::Name:
      return check_named(n.text, v, where);
    case Node::Kind::Array: {
      if (!v.is_array()) return where + ": " + json_kind_of(v) + " where the contract has an array";
      for (size_t i = 0; i < v.size(); ++i) {
        // Stops at the first bad element, with its index in the path, for example
        // "value[1].isDir".
        auto problem = check_node(n.parts[0], v[i], where + "[" + std::to_string(i) + "]");
        if (!problem.empty()) return problem;
      }
      return "";
    }
    case Node::Kind::Union: {
      std::string problems;
      for (const auto& alt : n.parts) {
        auto problem = check_node(alt, v, where);
        if (problem.empty()) return "";
        // The value fits if any alternative fits; otherwise the alternatives' messages are joined
        // with "; or ".
        problems += (problems.empty() ? "" : "; or ") + problem;
      }
      return problems;
    }
  }
  // Reached only if `kind` holds a value outside the enum.
  return where + ": unreadable type";
}

std::string ContractShapes::check_named(const std::string& name, const Json& v, const std::string& where) const {
  const auto& types = schema_["types"];
  auto it = types.find(name);
  if (it == types.end()) return where + ": the contract has no type " + name;
  const Json& t = *it;
  // A type given as a string is an alias: its text is parsed and checked like any other type text.
  if (t.is_string()) return check_type(t.get<std::string>(), v, where);
  // A partial type checks against the fields of the named record with every field optional, so
  // "{}" fits; only that record's own fields are used, not those it extends.
  if (t.contains("partial")) return check_fields(types[t["partial"].get<std::string>()]["fields"], true, v, where);
  if (t.contains("oneOf")) {
    std::string problems;
    // Each oneOf variant is a fields object checked with its required fields; the first variant
    // that fits ends the check.
    for (const auto& variant : t["oneOf"]) {
      auto problem = check_fields(variant, false, v, where);
      if (problem.empty()) return "";
      problems += (problems.empty() ? "" : "; or ") + problem;
    }
    return where + ": fits no form of " + name + " (" + problems + ")";
  }
  Json fields = Json::object();
  // Fields are collected from the record outward along `extends`; since each assignment
  // overwrites, a key that an extended record also lists takes that record's type.
  for (const Json* r = &t;;) {  // the record's own fields, then those of what it extends
    for (const auto& [key, type] : (*r)["fields"].items()) fields[key] = type;
    if (!r->contains("extends")) break;
    r = &types[(*r)["extends"].get<std::string>()];
  }
  return check_fields(fields, false, v, where);
}

std::string ContractShapes::check_fields(const Json& fields, bool all_optional, const Json& v,
                                         const std::string& where) const {
  if (!v.is_object()) return where + ": " + json_kind_of(v) + " where the contract has a record";
  std::map<std::string, std::pair<std::string, bool>> wanted;  // key -> type, optional
  for (const auto& [key, type] : fields.items()) {
    // A key ending in '?' is optional and is stored without the '?'; with `all_optional` every key
    // is optional.
    bool optional = all_optional || key.back() == '?';
    wanted[optional && key.back() == '?' ? key.substr(0, key.size() - 1) : key] = {type.get<std::string>(), optional};
  }
  // Any field the contract does not name ends the check, as "password" does for ProfileView.
  for (const auto& [key, value] : v.items()) {
    auto w = wanted.find(key);
    if (w == wanted.end()) return where + ": field `" + key + "`, which the contract does not name";
    auto problem = check_type(w->second.first, value, where + "." + key);
    if (!problem.empty()) return problem;
  }
  for (const auto& [key, w] : wanted) {
    // A required field must be present; its value, null included, was already checked against its
    // type above.
    if (!w.second && !v.contains(key)) return where + ": no field `" + key + "`";
  }
  return "";
}

}  // namespace pelko::test
