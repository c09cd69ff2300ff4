// ContractShapes: checks JSON values against the records and types that the contract between
// the page and the back end (contract/commands.json) gives each command's answer and each
// event's payload. CmdHost runs every answer and event of pelko-cmdhost through it, so the
// black-box tests also show a back end that answers in a shape the page was not built for.
//
// Records are strict: a missing field, a field of another type and a field the contract does
// not name are all reported. Any thread (the object is read-only once built).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace pelko::test {

class ContractShapes {
 public:
  using Json = nlohmann::ordered_json;

  explicit ContractShapes(Json schema);
  // The contract of this source tree, read once.
  static const ContractShapes& repository();

  // What is wrong with the value, naming where in it; "" when it fits.
  std::string check_answer(const std::string& command, const Json& value) const;
  std::string check_event(const std::string& event, const Json& payload) const;
  // type: a type text of the contract ("string | null", "ProfileView[]", ...).
  std::string check_type(const std::string& type, const Json& value, const std::string& where = "value") const;

 private:
  struct Node;
  std::string check_node(const Node& node, const Json& value, const std::string& where) const;
  std::string check_named(const std::string& name, const Json& value, const std::string& where) const;
  std::string check_fields(const Json& fields, bool all_optional, const Json& value, const std::string& where) const;

  Json schema_;
};

}  // namespace pelko::test
