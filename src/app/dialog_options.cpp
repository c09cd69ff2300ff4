// The page's options for a file dialog: see dialog_options.h.
#include "app/dialog_options.h"

namespace pelko::app {

std::string text_of(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_of(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

std::string pattern_for(const std::string& ext) {
  if (ext == "*" || ext.empty()) return "*";
  std::string p = "*.";
  for (char c : ext) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      // For ASCII letters, OR-ing 0x20 gives the lower case and clearing it gives the upper, so
      // 'X' becomes "[xX]".
      char lo = static_cast<char>(c | 0x20), up = static_cast<char>(c & ~0x20);
      p += '[';
      p += lo;
      p += up;
      p += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?') {
      p += '[';
      p += c;
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}

}  // namespace pelko::app
