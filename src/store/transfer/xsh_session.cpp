/*
 * Turns the text of one Xshell session file into an ImportItem. parse_ini splits the text into
 * section and key names with A-Z lowered and values trimmed, and ini_get looks up single values.
 * xsh_to_item reads the connection and authentication fields, works out the name, port and login
 * kind, then sets either a skip reason or a joined remark note.
 */
#include "store/transfer/xsh_session.h"

#include <vector>

#include "store/transfer/text_decode.h"
#include "util/unicode.h"
#include "util/utf.h"
#include "util/text.h"

namespace pelko::transfer {

namespace {
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// Removes every CR and U+FEFF from the end of a line, in any mix.
std::string_view strip_line_end(std::string_view line) {
  // Loops because the two endings may alternate. For example, CR, then kBom, then CR again takes
  // three passes to remove.
  for (;;) {
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    } else if (line.size() >= kBom.size() && line.substr(line.size() - kBom.size()) == kBom) {
      line.remove_suffix(kBom.size());
    } else {
      return line;
    }
  }
}
}  // namespace

IniDoc parse_ini(std::string_view text) {
  IniDoc doc;
  std::string current;
  size_t start = 0;
  // The <= test and setting start past the end when no LF remains make the text after the last LF
  // a final line, even when it is empty. An empty text gives one empty line, which is then
  // skipped.
  while (start <= text.size()) {
    size_t lf = text.find('\n', start);
    std::string_view raw = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    start = lf == std::string_view::npos ? text.size() + 1 : lf + 1;

    std::string line = trim_ws(strip_line_end(raw));
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      current = ascii_lower(trim_ws(std::string_view(line).substr(1, line.size() - 2)));
      // Creates the section even when no keys follow it. Repeated headers add to the same map.
      doc[current];
      continue;
    }
    // Splits at the first '=', so "a = b=c" gives key "a" and value "b=c". A later duplicate key
    // overwrites an earlier one.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = ascii_lower(trim_ws(std::string_view(line).substr(0, eq)));
    doc[current][key] = trim_ws(std::string_view(line).substr(eq + 1));
  }
  return doc;
}

std::optional<std::string> ini_get(const IniDoc& doc, std::string_view section, std::string_view key) {
  auto s = doc.find(std::string(section));
  if (s == doc.end()) return std::nullopt;
  auto k = s->second.find(std::string(key));
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

uint16_t parse_xsh_port(const std::optional<std::string>& raw) {
  if (!raw) return 22;
  std::string_view s = *raw;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return 22;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 22;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    // Checking after each digit keeps v at most 655359, so it never overflows. "65536" fails on
    // its last digit and gives 22, while "+2222" gives 2222.
    if (v > 65535) return 22;
  }
  return v == 0 ? 22 : static_cast<uint16_t>(v);
}

ImportItem xsh_to_item(std::string_view text, std::string_view default_name, std::string_view group) {
  IniDoc doc = parse_ini(text);
  auto get_trimmed = [&](std::string_view sec, std::string_view key) -> std::optional<std::string> {
    auto v = ini_get(doc, sec, key);
    if (!v) return std::nullopt;
    return trim_ws(*v);
  };
  const std::string host = get_trimmed("connection", "host").value_or("");
  const std::string protocol = ascii_upper(get_trimmed("connection", "protocol").value_or("SSH"));
  const std::string name = get_trimmed("connection", "name").value_or("");
  const std::string user = get_trimmed("connection:authentication", "username").value_or("");
  const std::string userkey = get_trimmed("connection:authentication", "userkey").value_or("");
  const std::string password = get_trimmed("connection:authentication", "password").value_or("");

  ImportItem item;
  item.name = name.empty() ? std::string(default_name) : name;
  // When both names are empty, or the chosen one contains kReplacementChar, the host is used. The
  // host can be empty too, and the item is then skipped below.
  if (item.name.empty() || item.name.find(kReplacementChar) != std::string::npos) item.name = host;
  item.group = std::string(group);
  item.host = host;
  item.port = parse_xsh_port(ini_get(doc, "connection", "port"));
  item.user = user;
  item.auth = userkey.empty() ? AuthKind::Password : AuthKind::Key;
  item.hasPassword = !password.empty();

  // Only the first matching skip reason is used, and remarks are written only for items that are
  // not skipped.
  if (host.empty()) {
    item.skip = "没有主机地址";
  } else if (protocol != "SSH" && protocol != "SFTP") {
    item.skip = fill("{} 协议暂不支持", protocol);
  } else if (auto nul = nul_skip_reason(item)) {
    item.skip = std::move(nul);
  } else {
    std::vector<std::string_view> remarks;
    if (user.empty()) remarks.push_back("Xshell 里未填用户名，导入后需补填");
    if (!password.empty()) remarks.push_back("密码由 Xshell 加密保存，无法迁移");
    if (!userkey.empty()) remarks.push_back("公钥在 Xshell 密钥库中，需重新指定私钥文件");
    for (size_t i = 0; i < remarks.size(); ++i) {
      if (i) item.note += kNoteSeparator;
      item.note += remarks[i];
    }
  }
  return item;
}

}  // namespace pelko::transfer
