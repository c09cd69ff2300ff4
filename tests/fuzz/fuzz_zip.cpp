// Fuzz target: session archives (.xts) from untrusted bytes. Any crash, sanitizer report
// or unbounded allocation is a failure; error results are fine.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/transfer/session_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = pelko::transfer::read_session_archive(std::string_view(reinterpret_cast<const char*>(data), size));
  if (r.ok()) {
    for (const auto& item : *r) (void)pelko::transfer::import_item_to_value(item).dump();
  }
  return 0;
}
