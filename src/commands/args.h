// Args: decoding one command's arguments from the page's payload, by key.
//
// Each getter reads the value under one key and decodes it by its kind, producing the
// exact failure texts the page sees: "invalid args `{key}` for command `{cmd}`: {detail}"
// where the detail is "command {cmd} missing required key {key}", the bytes-payload
// text, or a JSON reader description ("invalid type: null, expected a string",
// "invalid value: integer `70000`, expected u16", ...). Commands decode their arguments
// in their fixed order and stop at the first failure.
//
// A text argument that holds a NUL byte (a text, an item of a text list, or a text field of
// the records req, profile and patch) is refused with the detail
// "参数 {name} 里有 NUL 字符（\0），不能用作{what}", {what} naming its use (路径, 主机名,
// 链接, 用户名, 密码, ...): the system would cut it there and log in as another user, act on
// another file or host, or store a cut record. Byte arrays are data and keep their NULs.
// Used by the command files only; one Args belongs to one call and is used by one thread
// at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace pelko::commands {

class Args {
 public:
  // A JSON argument value (normally an object). Text that is not JSON, or nests deeper
  // than the JSON reader allows, counts as no value.
  static Args from_json(std::string_view command, std::string_view args_json);
  // A raw byte body: every page value is refused.
  static Args from_bytes(std::string_view command);

  const std::string& command() const { return command_; }

  Result<std::string> text(const char* key) const;
  Result<std::optional<std::string>> opt_text(const char* key) const;
  Result<uint16_t> u16(const char* key) const;
  Result<uint64_t> u64(const char* key) const;
  Result<std::optional<uint64_t>> opt_u64(const char* key) const;
  Result<bool> boolean(const char* key) const;
  // A JSON array of integers 0..255, returned as the bytes.
  Result<std::string> byte_array(const char* key) const;
  Result<std::vector<std::string>> texts(const char* key) const;
  Result<std::optional<std::vector<std::string>>> opt_texts(const char* key) const;
  // A record's raw JSON value, for the record's own decoder; wrap its failure with invalid().
  Result<const nlohmann::ordered_json*> record(const char* key) const;

  // "invalid args `{key}` for command `{cmd}`: {detail}"
  Error invalid(const char* key, std::string_view detail) const;

 private:
  // The value under key; nullptr when the payload is no object or lacks the key.
  // Fails only for a bytes payload.
  Result<const nlohmann::ordered_json*> lookup(const char* key) const;
  Result<const nlohmann::ordered_json*> required(const char* key) const;

  std::string command_;
  bool bytes_ = false;
  nlohmann::ordered_json value_;
};

}  // namespace pelko::commands
