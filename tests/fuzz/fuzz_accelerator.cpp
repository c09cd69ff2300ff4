// Accelerator texts come from the settings file and the page: any bytes must give a
// value or a reason, and a parsed text must name a key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/accelerator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = pelko::parse_accelerator(text);
  if (r.ok()) {
    if (r->key.empty()) std::abort();
  } else if (r.error().empty()) {
    std::abort();
  }
  return 0;
}
