/*
 * Finds the first text field of an ImportItem that holds a NUL byte, and builds the preview's JSON
 * form of an item, which leaves out the carried password.
 */
#include "store/transfer/import_item.h"

namespace pelko::transfer {

std::optional<std::string> nul_skip_reason(const ImportItem& item) {
  auto has_nul = [](std::string_view s) { return s.find('\0') != std::string_view::npos; };
  std::string_view field;
  // The fields are checked in a fixed order starting with the host, so only the first field
  // holding a NUL is named.
  if (has_nul(item.host)) field = "主机地址";
  else if (has_nul(item.user)) field = "用户名";
  else if (item.keyPath && has_nul(*item.keyPath)) field = "私钥路径";
  else if (item.password && has_nul(*item.password)) field = "密码";
  else if (has_nul(item.name)) field = "名称";
  else if (has_nul(item.group)) field = "分组";
  else return std::nullopt;
  return std::string(field) + "里有 NUL 字符（\\0）";
}

json::Value import_item_to_value(const ImportItem& item) {
  json::Value v = json::Value::object();
  put_connection_keys(v, item, AbsentKeyPath::Null);
  v["note"] = item.note;
  // The skip key is always present and is written as null when there is no reason.
  v["skip"] = item.skip ? json::Value(*item.skip) : json::Value(nullptr);
  v["hasPassword"] = item.hasPassword;
  return v;
}

}  // namespace pelko::transfer
