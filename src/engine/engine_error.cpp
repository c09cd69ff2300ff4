/*
 * Turns an engine failure into its page text: the kind's prefix joined to the message.
 */
#include "engine/engine_error.h"

#include "util/text.h"

namespace pelko::engine {

std::string EngineError::display_text() const {
  switch (kind) {
    case Kind::Ssh: return fill("SSH 错误: {}", message);
    case Kind::Connect: return fill("连接失败: {}", message);
    case Kind::NotFound: return fill("会话不存在: {}", message);
    case Kind::Internal: return fill("内部错误: {}", message);
  }
  // Reached only for a kind outside the four listed, in which case the bare message is returned.
  return message;
}

}  // namespace pelko::engine
