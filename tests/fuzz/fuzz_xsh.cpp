// Fuzz target: the text side of an import source — byte-order-mark decoding, the INI
// reader, the session item, and the JSON export shapes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/transfer/export_format.h"
#include "store/transfer/text_decode.h"
#include "store/transfer/xsh_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelko::transfer;
  const std::string text = decode_text(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)import_item_to_value(xsh_to_item(text, "fuzz", "g")).dump();
  for (auto reader : {read_export_file, read_export_array, read_export_wrap}) {
    auto r = reader(text);
    if (r.ok())
      for (const auto& p : *r) (void)import_item_to_value(export_to_item(p)).dump();
  }
  return 0;
}
