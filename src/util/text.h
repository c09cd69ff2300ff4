// Text helpers shared by every layer.
//
// fill("打开 {} 失败: {}", path, reason) replaces each "{}" in order with the
// next argument. The user-facing templates of this program are written with
// "{}" placeholders, so this keeps them readable next to the code that fills them.
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace pelko {

namespace detail {
template <typename T>
void append_arg(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out += std::string_view(v);
  } else {
    std::ostringstream os;
    os << v;
    out += os.str();
  }
}
inline void fill_rest(std::string& out, std::string_view t) { out += t; }
template <typename A, typename... Rest>
void fill_rest(std::string& out, std::string_view t, const A& a, const Rest&... rest) {
  auto p = t.find("{}");
  if (p == std::string_view::npos) {
    out += t;
    return;
  }
  out += t.substr(0, p);
  append_arg(out, a);
  fill_rest(out, t.substr(p + 2), rest...);
}
}  // namespace detail

template <typename... Args>
std::string fill(std::string_view tmpl, const Args&... args) {
  std::string out;
  out.reserve(tmpl.size() + 16 * sizeof...(Args));
  detail::fill_rest(out, tmpl, args...);
  return out;
}

}  // namespace pelko
