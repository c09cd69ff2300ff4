// OpenRequest / AuthRequest: what session_open is asked to do, and how the page's JSON
// value for it is read (object or positional array forms). Object keys are read in
// ascending byte order of their names, so the first failing key is deterministic.
//
// Reading checks form and types only; the failure is the detail text that the command
// layer wraps into its "invalid args" message. Pure functions, any thread.
// The password and passphrase are secrets: never log or echo them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>


#include "util/json.h"
#include "util/result.h"

namespace pelko::engine {

struct PasswordAuth {
  std::string password;
};
struct KeyAuth {
  std::string key_path;
  std::optional<std::string> passphrase;  // absent/null: none; "" counts as given
};
using AuthRequest = std::variant<PasswordAuth, KeyAuth>;

struct OpenRequest {
  std::string id;
  std::string host;
  uint16_t port = 0;
  std::string user;
  AuthRequest auth;
  uint16_t cols = 120;
  uint16_t rows = 32;
};

// Decodes the `req` argument of session_open. On failure the error text is the detail
// only, e.g. "missing field `id`" or "invalid value: integer `70000`, expected u16".
Result<OpenRequest> decode_open_request(const json::Value& v);
Result<AuthRequest> decode_auth_request(const json::Value& v);

}  // namespace pelko::engine
