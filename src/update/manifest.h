// The update manifest: reading its JSON text (outside input from the network) and
// turning it into an UpdateStatus for a running version. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "update/update.h"
#include "util/result.h"

namespace pelko {

struct ManifestPlatform {
  std::string url;
  uint64_t size = 0;
  std::string sha256;
};

struct Manifest {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::map<std::string, ManifestPlatform> platforms;
  std::string url;  // used when this platform's entry has none
  uint64_t size = 0;
  std::string sha256;
};

// Reads the manifest body as received (at most the first 256 KiB). Bytes that are not
// UTF-8 fail with "读取更新清单失败：…"; leading U+FEFF marks are skipped; anything that
// is not one Manifest in JSON (syntax, a known key twice in one record, a value of the
// wrong kind, null for a text or number, a negative or fractional size) fails with
// "更新清单格式不对（应为 JSON）：…". Unknown keys are skipped; a record may also be a
// positional array of its values in key order.
Result<Manifest> read_manifest(std::string_view body);

// Picks this platform's download from the manifest and compares versions. Fails when
// the version is blank, or when a newer version has no download address.
Result<UpdateStatus> status_from_manifest(const Manifest& manifest, const std::string& current,
                                          const std::string& source);

}  // namespace pelko
