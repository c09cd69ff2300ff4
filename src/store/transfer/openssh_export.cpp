#include "store/transfer/openssh_export.h"

#include <unicode/uchar.h>

#include "store/transfer/text_decode.h"
#include "util/unicode.h"
#include "util/utf.h"
#include "util/text.h"

namespace pelko::transfer {

namespace {

constexpr std::string_view kHeader =
    "# 由Marnet导出。密码不在其中：OpenSSH 没有「保存密码」这种东西。\n"
    "# 放到 ~/.ssh/config（Windows 为 %USERPROFILE%\\.ssh\\config）即可用 ssh <别名> 连接。\n"
    "\n";

bool alias_char(char32_t cp) {
  if (cp == '-' || cp == '.' || cp == '_') return true;
  auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool has_control(std::string_view s) {
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

// ssh splits arguments at blanks and treats quotes, backslashes, "#" and a leading "="
// specially; such values are written inside double quotes with '"' and '\' escaped.
std::string config_value(std::string_view v) {
  bool quote = v.empty() || v.find_first_of(" \"'\\#=") != std::string_view::npos;
  if (!quote) return std::string(v);
  std::string out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// "%" introduces an expansion in HostName and IdentityFile; "%%" stands for itself.
std::string double_percent(std::string_view v) {
  std::string out;
  for (char c : v) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// `ssh -x` reads an alias that starts with "-" as an option: such an alias starts with
// "_" instead.
std::string not_an_option(std::string alias) {
  if (!alias.empty() && alias.front() == '-') alias.front() = '_';
  return alias;
}

// A host used as the block's pattern: characters that would turn it into several
// patterns, a wildcard, a negation or a quoted word become "-"; it never starts with "-".
std::string host_as_pattern(std::string_view host) {
  std::string out(host);
  for (char& c : out)
    if (std::string_view(" *?!,\"'\\#=").find(c) != std::string_view::npos) c = '-';
  return not_an_option(std::move(out));
}

}  // namespace

std::string host_alias(std::string_view name) {
  const std::string text = utf8_lossy(name);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t cp = next_code_point(text, i);
    if (alias_char(cp)) {
      out.append(text, start, i - start);
    } else {
      out += '-';
    }
  }
  return not_an_option(std::move(out));
}

Result<std::string> export_openssh_config(const std::vector<Profile>& profiles) {
  std::string text(kHeader);
  std::vector<std::string> used;
  for (const Profile& p : profiles) {
    const std::string label = p.name.empty() ? p.host : p.name;
    const std::string group = trim_ws(utf8_lossy(p.group));
    const bool has_key = p.keyPath && !is_blank(utf8_lossy(*p.keyPath));
    // The key path is written as stored: on this platform a backslash is an ordinary
    // file-name character, so turning it into "/" would point ssh at another file.
    const std::string key = has_key ? *p.keyPath : std::string();
    if (has_control(p.host) || has_control(p.user) || has_control(group) || (has_key && has_control(key)))
      return Err(fill("会话「{}」含有控制字符，无法写成 OpenSSH 配置", label));
    if (has_key && key.find("${") != std::string::npos)
      return Err(fill("会话「{}」的私钥路径含有 \"${\"，OpenSSH 会把它当作环境变量展开，无法原样导出", label));

    std::string alias = host_alias(p.name);
    if (alias.empty()) alias = host_as_pattern(p.host);
    for (bool clash = true; clash;) {
      clash = false;
      for (const std::string& u : used) {
        if (ascii_iequals(u, alias)) {
          alias += '_';
          clash = true;
          break;
        }
      }
    }
    used.push_back(alias);

    text += fill("Host {}\n", alias);
    text += fill("    HostName {}\n", config_value(double_percent(p.host)));
    if (p.port != 22) text += fill("    Port {}\n", p.port);
    if (!p.user.empty()) text += fill("    User {}\n", config_value(p.user));
    if (has_key) text += fill("    IdentityFile {}\n", config_value(double_percent(key)));
    if (!group.empty()) text += fill("    # 分组：{}\n", group);
    text += "\n";
  }
  return text;
}

}  // namespace pelko::transfer
