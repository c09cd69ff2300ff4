/*
 * Turns a ZIP session archive into ImportItems. read_xsh_members yields the members in directory
 * order, and member_place splits each member path into a name and a folder group. Each member's
 * bytes are decoded by byte-order mark before parsing.
 */
#include "store/transfer/session_archive.h"

#include "store/transfer/text_decode.h"
#include "store/transfer/xsh_session.h"
#include "store/transfer/zip_reader.h"

namespace pelko::transfer {

MemberPlace member_place(std::string_view member_name) {
  MemberPlace place;
  // Both separators count, so "a\b/c.xsh" splits at the last one, "/".
  size_t sep = member_name.find_last_of("/\\");
  std::string_view file = sep == std::string_view::npos ? member_name : member_name.substr(sep + 1);
  size_t dot = file.rfind('.');
  place.name = std::string(dot == std::string_view::npos || dot == 0 ? file : file.substr(0, dot));
  // A member at the top, or one whose only separator comes first as in "/web.xsh", gets an empty
  // group.
  if (sep != std::string_view::npos && sep != 0) {
    place.group = std::string(member_name.substr(0, sep));
    for (char& c : place.group)
      if (c == '\\') c = '/';
  }
  return place;
}

Result<std::vector<ImportItem>> read_session_archive(std::string_view bytes) {
  auto members = read_xsh_members(bytes);
  if (!members) return std::move(members).take_error();
  std::vector<ImportItem> items;
  items.reserve(members->size());
  for (const ArchiveMember& m : *members) {
    MemberPlace place = member_place(m.name);
    items.push_back(xsh_to_item(decode_text(m.data), place.name, place.group));
  }
  // An archive with no members fails here instead of giving an empty import.
  if (items.empty()) return Err("这个压缩包里没有 .xsh 会话（不是 Xshell 导出的 .xts？）");
  return items;
}

}  // namespace pelko::transfer
