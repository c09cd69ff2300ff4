#include "store/load_problems.h"

#include <openssl/crypto.h>

#include "platform/protect.h"
#include "util/hex.h"
#include "util/text.h"
#include "util/utf.h"

namespace pelko::load {

std::string notice_text(const std::vector<Problem>& problems) {
  std::string out;
  for (const auto& p : problems) {
    const std::string file = p.file.string();
    switch (p.damage) {
      case Damage::Unreadable:
        out += fill("{} 已损坏，读不出来，本次没有用上其中的内容", file);
        break;
      case Damage::UnreadableSecrets:
        out += fill("{} 里有 {} 个已存密码无法解密，已不再使用，连接时需要重新输入", file, p.count);
        break;
      case Damage::DuplicateIds:
        out += fill("{} 里有 {} 个会话的 id 与前面的会话重复，已给它们换了新 id", file, p.count);
        break;
      case Damage::UnreadableHistoryLines:
        out += fill("{} 里有 {} 行命令历史读不出来，已跳过，其余的照常保留", file, p.count);
        break;
    }
    if (p.kept.ok())
      out += fill("；原文件已保留为 {}。", p.kept->string());
    else
      out += fill("；原文件没能另存（{}），在另存成功之前不会覆盖它。", p.kept.error());
  }
  return out;
}

std::vector<std::string> unreadable_secrets(const std::map<std::string, std::string>& vault) {
  std::vector<std::string> bad;
  for (const auto& [id, hex] : vault) {
    auto blob = hex_decode(hex);
    if (!blob) {
      bad.push_back(id);
      continue;
    }
    auto plain = dpapi_unprotect(*blob);
    if (!plain.ok()) {
      if (plain.error() != kUnprotectFailed) return {};  // the key file cannot be used
      bad.push_back(id);
      continue;
    }
    if (!is_valid_utf8(*plain)) bad.push_back(id);
    OPENSSL_cleanse(plain->data(), plain->size());
  }
  return bad;
}

}  // namespace pelko::load
