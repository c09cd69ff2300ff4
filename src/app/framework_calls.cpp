// The served framework calls: see framework_calls.h.
#include "app/framework_calls.h"

namespace pelko::app {

const FrameworkCall* find_framework_call(std::string_view name) {
  for (const auto& c : kFrameworkCalls) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace pelko::app
