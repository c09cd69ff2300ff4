// Feeds hostile server bytes to the SFTP client core with requests of every kind pending.
// The first byte picks how the input is split into feeds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/sftp/sftp_core.h"

using namespace pelko;
using namespace pelko::sftp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t step = 1 + data[0] % 64;
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  Core c;
  c.start([](Status) {});
  // Requests with ids 1.. so that replies in the input can match them.
  auto issue = [&] {
    c.open("/f", kFxfRead, [](Result<std::string>) {});
    c.opendir("/", [](Result<std::string>) {});
    c.read("h", 0, 100, [](Result<std::string>) {});
    c.write("h", 0, std::string(70000, 'x'), [](Status) {});
    c.readdir("h", [](Result<std::vector<Name>>) {});
    c.stat("/", [](Result<Attrs>) {});
    c.realpath(".", [](Result<std::vector<Name>>) {});
    c.rename("a", "b", [](Status) {});
    c.fsync("h", [](Status) {});
  };
  issue();
  for (size_t i = 0; i < in.size(); i += step) {
    c.feed(in.substr(i, step));
    if (c.ready() && c.pending() < 4) issue();
    c.take_output();
  }
  c.fail("end");
  return 0;
}
