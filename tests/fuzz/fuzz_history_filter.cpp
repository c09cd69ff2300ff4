// Fuzz target: the command history's secret filter over any line (quotes left open, escapes,
// separators, nested command lines, literals that never close).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/history_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)pelko::history_holds_secret(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
