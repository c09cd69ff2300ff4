// Fuzz target: the update manifest as it arrives from the network, through the reader
// and the platform pick.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto m = pelko::read_manifest(body);
  if (m.ok()) {
    auto st = pelko::status_from_manifest(*m, "0.7.3", "https://example.test/update.json");
    if (st.ok()) (void)pelko::update_status_json(*st);
  }
  return 0;
}
