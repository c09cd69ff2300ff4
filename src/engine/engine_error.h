// EngineError: the engine's failure kinds and the one text each becomes for the page.
//
// Every session and remote-file failure leaves the engine as display_text(): the kind's
// prefix followed by the message. Commands pass that text on unchanged. Any thread.
#pragma once

#include <string>
#include <utility>

#include "util/result.h"

namespace pelko::engine {

struct EngineError {
  enum class Kind {
    Ssh,       // "SSH 错误: {}"   refused/failed login, channel/PTY/shell/exec failure, remote-file failure
    Connect,   // "连接失败: {}"   resolution, time limit, handshake, changed host key, private key
    NotFound,  // "会话不存在: {}" message is the session id
    Internal,  // "内部错误: {}"   helper command time limit, no SFTP session after opening
  };
  Kind kind;
  std::string message;

  static EngineError ssh(std::string m) { return {Kind::Ssh, std::move(m)}; }
  static EngineError connect(std::string m) { return {Kind::Connect, std::move(m)}; }
  static EngineError not_found(std::string id) { return {Kind::NotFound, std::move(id)}; }
  static EngineError internal(std::string m) { return {Kind::Internal, std::move(m)}; }

  std::string display_text() const;
  // The display text as a pelko::Error, for Result<T>/Status returns.
  Error to_error() const { return Err(display_text()); }
};

}  // namespace pelko::engine
