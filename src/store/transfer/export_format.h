// The program's own session export format: ExportFile and ExportProfile, their JSON form
// as written by the export, the three shapes the import accepts (a whole ExportFile, a
// bare array of ExportProfile, or an object holding only "profiles"), and the ImportItem
// an exported profile gives.
//
// Pure functions; any thread. Reading failures are never shown to the user: the import
// only moves on to the next shape.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.h"
#include "store/transfer/import_item.h"
#include "util/json.h"
#include "util/result.h"
#include "util/version.h"

namespace pelko::transfer {

inline constexpr std::string_view kExportFormat = "pelko.sessions";
inline constexpr uint32_t kExportVersion = 1;
inline constexpr std::string_view kExportApp = "Marnet " PELKO_VERSION;

// The connection fields, then the secret when the export included it.
struct ExportProfile : ConnectionFields {
  std::optional<std::string> password;

  bool operator==(const ExportProfile&) const = default;
};

struct ExportFile {
  std::string format{kExportFormat};
  uint32_t version = kExportVersion;
  std::string app{kExportApp};
  uint64_t exportedAt = 0;
  std::vector<ExportProfile> profiles;
};

// Written form: keyPath and password keys are left out when none.
json::Value export_profile_to_value(const ExportProfile& p);
json::Value export_file_to_value(const ExportFile& f);

// Readers of one whole JSON text (only JSON white space may follow the value).
Result<std::vector<ExportProfile>> read_export_file(std::string_view text);
Result<std::vector<ExportProfile>> read_export_array(std::string_view text);
Result<std::vector<ExportProfile>> read_export_wrap(std::string_view text);

// The same readers on an already parsed value (the text is parsed once by the import).
Result<std::vector<ExportProfile>> export_file_from_value(const json::Value& v);
Result<std::vector<ExportProfile>> export_array_from_value(const json::Value& v);
Result<std::vector<ExportProfile>> export_wrap_from_value(const json::Value& v);
Result<ExportProfile> export_profile_from_value(const json::Value& v);

ImportItem export_to_item(const ExportProfile& p);

}  // namespace pelko::transfer
