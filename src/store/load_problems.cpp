/*
 * Turns load problems into one user notice, and sorts a vault's stored secrets into damaged and
 * waiting. notice_text writes one message per problem, adding a sentence on the saved original
 * only where the file was rewritten. check_secrets hex-decodes and opens each entry, then decides
 * from all the outcomes together whether failures count as damage or wait for a key.
 */
#include "store/load_problems.h"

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
      // This case and the two after it end with continue, not break: the secrets stay as they are,
      // so no sentence about the kept original follows.
      case Damage::SecretsAwaitKey:
        out += fill("{} 里的 {} 个已存密码暂时无法解密：{}。它们原样保留着，密钥文件恢复后重新启动程序就能再用；"
                    "在此之前无法保存新的密码。",
                    file, p.count, p.detail);
        continue;
      case Damage::SecretsKeyMismatch:
        out += fill("{} 里的 {} 个已存密码都无法用密钥文件 {} 解密（可能换过密钥文件）。它们原样保留着，把原来的"
                    "密钥文件放回原处后重新启动程序就能再用；在此之前无法保存新的密码。",
                    file, p.count, p.detail);
        continue;
      case Damage::SecretsNotCopied: {
        std::string names;
        // Each name is wrapped in 「」, with 、 between names; for two names the result is 「a」、「b」.
        for (const auto& n : p.names) names += (names.empty() ? "" : "、") + fill("「{}」", n);
        out += fill("换了新 id 的会话{}连接的主机、端口或用户与原 id 的会话不同，没有沿用它的已存密码，连接时需要重新"
                    "输入。",
                    names);
        continue;
      }
    }
    // Only the break cases reach here: p.kept holds either the saved copy's path or the reason
    // saving failed.
    if (p.kept.ok())
      out += fill("；原文件已保留为 {}。", p.kept->string());
    else
      out += fill("；原文件没能另存（{}），在另存成功之前不会覆盖它。", p.kept.error());
  }
  return out;
}

SecretsCheck check_secrets(const std::map<std::string, std::string>& vault) {
  SecretsCheck c;
  std::vector<std::string> unopened;
  bool opened = false;
  size_t key_problems = 0;
  for (const auto& [id, hex] : vault) {
    auto blob = hex_decode(hex);
    // An entry whose hex does not decode counts as damaged without being opened.
    if (!blob) {
      c.damaged.push_back(id);
      continue;
    }
    Unprotected u = dpapi_open(*blob);
    switch (u.outcome) {
      case OpenOutcome::Opened:
        opened = true;
        if (!is_valid_utf8(u.plain)) c.damaged.push_back(id);
        break;
      case OpenOutcome::Malformed: c.damaged.push_back(id); break;
      // A later format is neither damaged nor waiting, so it appears in neither list.
      case OpenOutcome::LaterFormat: break;
      case OpenOutcome::NotOpened: unopened.push_back(id); break;
      case OpenOutcome::KeyMissing:
      case OpenOutcome::KeyUnusable:
        // If several entries hit key problems, c.key and c.key_problem keep the last one's.
        c.key = u.outcome == OpenOutcome::KeyMissing ? SecretsCheck::Key::Missing : SecretsCheck::Key::Unusable;
        c.key_problem = u.key_problem;
        ++key_problems;
        break;
    }
  }
  if (key_problems != 0) {
    // Nothing is known of the entries without their key: all are kept, the file untouched.
    c.damaged.clear();
    c.waiting = key_problems;
  } else if (!opened && !unopened.empty()) {
    // Nor under a key that opens none of them: until the right key is back, none is judged.
    c.key = SecretsCheck::Key::OpensNone;
    c.damaged.clear();
    c.waiting = unopened.size();
  } else {
    // A key that opens some entries shows that the others are damaged: with 1 opened and 2 not
    // opened, both of those 2 join damaged.
    c.damaged.insert(c.damaged.end(), unopened.begin(), unopened.end());
  }
  return c;
}

}  // namespace pelko::load
