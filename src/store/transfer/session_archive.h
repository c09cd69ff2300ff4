// Session archives (.xts): every ".xsh" member of the ZIP becomes one ImportItem, named
// after the member's file name and grouped by its folder path inside the archive.
//
// Pure; any thread. Bounded as zip_reader.h describes.
#pragma once

#include <string_view>
#include <vector>

#include "store/transfer/import_item.h"
#include "util/result.h"

namespace pelko::transfer {

// The items in directory order, or the archive's failure text.
Result<std::vector<ImportItem>> read_session_archive(std::string_view bytes);

// Default name and group of a member name: "Group A\Sub/web.xsh" -> ("web", "Group A/Sub").
struct MemberPlace {
  std::string name;
  std::string group;
};
MemberPlace member_place(std::string_view member_name);

}  // namespace pelko::transfer
