/*
 * Decodes session_open's JSON request, given as an object or a positional array, into an
 * OpenRequest and its AuthRequest variant, and returns the first failure's detail text. Object
 * forms go through sorted_entries, which collapses duplicate keys and orders them by name, so
 * checks run in a fixed order. Array forms are read by position. Each decoder reads one field at a
 * time with the json getters and stops at the first error.
 */
#include "engine/open_request.h"

#include <algorithm>
#include <vector>

#include "util/serde_text.h"

namespace pelko::engine {
namespace {

using json::Value;

// The object's entries sorted by key bytes (the last of duplicate keys wins).
std::vector<std::pair<std::string, const Value*>> sorted_entries(const Value& obj) {
  // A linear search per key keeps the first position of a key and replaces its value, so
  // duplicates collapse before sorting; e.g. {"b":1,"a":2,"b":3} yields a→2, b→3.
  std::vector<std::pair<std::string, const Value*>> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    auto found = std::find_if(out.begin(), out.end(), [&](auto& e) { return e.first == it.key(); });
    if (found != out.end()) {
      found->second = &it.value();
    } else {
      out.emplace_back(it.key(), &it.value());
    }
  }
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.first < b.first; });
  return out;
}

// Keys other than "password" are skipped, and "password" must be a string.
Result<AuthRequest> password_from_fields(const std::vector<std::pair<std::string, const Value*>>& f) {
  std::optional<std::string> password;
  for (auto& [k, v] : f) {
    if (k == "password") {
      auto s = json::get_string(*v);
      if (!s) return Err(s.error());
      password = std::move(*s);
    }
  }
  if (!password) return Err(json::missing_field("password"));
  return AuthRequest{PasswordAuth{std::move(*password)}};
}

Result<AuthRequest> key_from_fields(const std::vector<std::pair<std::string, const Value*>>& f) {
  std::optional<std::string> path;
  std::optional<std::string> passphrase;
  for (auto& [k, v] : f) {
    if (k == "keyPath") {
      auto s = json::get_string(*v);
      if (!s) return Err(s.error());
      path = std::move(*s);
    } else if (k == "passphrase") {
      // Unlike keyPath, the passphrase goes through the optional getter, so a null value is
      // accepted here.
      auto s = json::get_opt_string(*v);
      if (!s) return Err(s.error());
      passphrase = std::move(*s);
    }
  }
  // keyPath is required; the passphrase may be absent and then stays nullopt.
  if (!path) return Err(json::missing_field("keyPath"));
  return AuthRequest{KeyAuth{std::move(*path), std::move(passphrase)}};
}

}  // namespace

Result<AuthRequest> decode_auth_request(const Value& v) {
  if (v.is_object()) {
    const Value* kind = nullptr;
    std::vector<std::pair<std::string, const Value*>> rest;
    // Every key except "kind" is handed on to the variant's reader, so a missing or bad kind is
    // reported before any field error.
    for (auto& e : sorted_entries(v)) {
      if (e.first == "kind") {
        kind = e.second;
      } else {
        rest.push_back(e);
      }
    }
    if (!kind) return Err(json::missing_field("kind"));
    if (!kind->is_string()) return Err(json::type_error(*kind, "variant identifier"));
    const std::string tag = kind->get<std::string>();
    if (tag == "password") return password_from_fields(rest);
    if (tag == "key") return key_from_fields(rest);
    return Err(json::unknown_variant(tag, {"password", "key"}));
  }
  if (v.is_array()) {
    // In the array form the tag comes first, then the fields by position. The length error counts
    // the fields after the tag, e.g. ["key","/k"] reports 1.
    if (v.empty()) return Err(json::invalid_length(0, "internally tagged enum AuthRequest"));
    const Value& kind = v[0];
    if (!kind.is_string()) return Err(json::type_error(kind, "variant identifier"));
    const std::string tag = kind.get<std::string>();
    if (tag == "password") {
      if (v.size() != 2) {
        return Err(json::invalid_length(v.size() - 1, "struct variant AuthRequest::Password with 1 element"));
      }
      auto s = json::get_string(v[1]);
      if (!s) return Err(s.error());
      return AuthRequest{PasswordAuth{std::move(*s)}};
    }
    if (tag == "key") {
      if (v.size() != 3) {
        return Err(json::invalid_length(v.size() - 1, "struct variant AuthRequest::Key with 2 elements"));
      }
      auto p = json::get_string(v[1]);
      if (!p) return Err(p.error());
      auto pp = json::get_opt_string(v[2]);
      if (!pp) return Err(pp.error());
      return AuthRequest{KeyAuth{std::move(*p), std::move(*pp)}};
    }
    return Err(json::unknown_variant(tag, {"password", "key"}));
  }
  return Err(json::type_error(v, "internally tagged enum AuthRequest"));
}

Result<OpenRequest> decode_open_request(const Value& v) {
  OpenRequest r;
  if (v.is_array()) {
    // Five to seven elements: id, host, port, user and auth, then the optional cols and rows. With
    // five elements, cols and rows keep 120 and 32.
    if (v.size() < 5) return Err(json::invalid_length(v.size(), "struct OpenRequest with 7 elements"));
    if (v.size() > 7) return Err(json::invalid_length(v.size(), "fewer elements in array"));
    auto id = json::get_string(v[0]);
    if (!id) return Err(id.error());
    auto host = json::get_string(v[1]);
    if (!host) return Err(host.error());
    // get_u16 rejects values outside 0..65535, such as 70000.
    auto port = json::get_u16(v[2]);
    if (!port) return Err(port.error());
    auto user = json::get_string(v[3]);
    if (!user) return Err(user.error());
    auto auth = decode_auth_request(v[4]);
    if (!auth) return Err(auth.error());
    r.id = std::move(*id);
    r.host = std::move(*host);
    r.port = *port;
    r.user = std::move(*user);
    r.auth = std::move(*auth);
    if (v.size() > 5) {
      auto c = json::get_u16(v[5]);
      if (!c) return Err(c.error());
      r.cols = *c;
    }
    if (v.size() > 6) {
      auto rw = json::get_u16(v[6]);
      if (!rw) return Err(rw.error());
      r.rows = *rw;
    }
    return r;
  }
  // Any other JSON type, such as a string or a number, is a type error.
  if (!v.is_object()) return Err(json::type_error(v, "struct OpenRequest"));

  bool has_id = false, has_host = false, has_port = false, has_user = false, has_auth = false;
  // Sorted order means auth is decoded first, then cols, host, id, port, rows and user. Unknown
  // keys are ignored, and a bad value fails at once.
  for (auto& [k, val] : sorted_entries(v)) {
    if (k == "auth") {
      auto a = decode_auth_request(*val);
      if (!a) return Err(a.error());
      r.auth = std::move(*a);
      has_auth = true;
    } else if (k == "cols" || k == "rows" || k == "port") {
      auto n = json::get_u16(*val);
      if (!n) return Err(n.error());
      if (k == "cols") r.cols = *n;
      if (k == "rows") r.rows = *n;
      if (k == "port") {
        r.port = *n;
        has_port = true;
      }
    } else if (k == "host" || k == "id" || k == "user") {
      auto s = json::get_string(*val);
      if (!s) return Err(s.error());
      if (k == "host") {
        r.host = std::move(*s);
        has_host = true;
      } else if (k == "id") {
        r.id = std::move(*s);
        has_id = true;
      } else {
        r.user = std::move(*s);
        has_user = true;
      }
    }
  }
  // Missing fields are checked only after the loop, in this fixed order, so a bad value of a
  // present key wins over an absent one.
  if (!has_id) return Err(json::missing_field("id"));
  if (!has_host) return Err(json::missing_field("host"));
  if (!has_port) return Err(json::missing_field("port"));
  if (!has_user) return Err(json::missing_field("user"));
  if (!has_auth) return Err(json::missing_field("auth"));
  return r;
}

}  // namespace pelko::engine
