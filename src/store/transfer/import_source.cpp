/*
 * Turns one path chosen by the user into an ImportSource. A folder is walked depth first for .xsh
 * files, and a file starting with "PK" is read as a session archive. Any other file is decoded and
 * tried first against the JSON export shapes, then as a single INI-style session. Every file goes
 * through read_import_file, which refuses anything but a regular file and stops reading past the
 * size cap that applies. Folder walks share a set of visited (device, inode) pairs, so a folder
 * reached twice through links is entered only once. Walk failures are skipped quietly; only
 * import_from_path returns text for the user.
 */
#include "store/transfer/import_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <utility>

#include "store/transfer/export_format.h"
#include "store/transfer/session_archive.h"
#include "store/transfer/text_decode.h"
#include "util/unicode.h"
#include "util/utf.h"
#include "store/transfer/xsh_session.h"
#include "util/json.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace fs = std::filesystem;

namespace pelko::transfer {

namespace {

std::string os_error(int err) { return std::system_category().message(err); }


using FolderId = std::pair<dev_t, ino_t>;

// Metadata with links followed; false when it cannot be read.
bool stat_follow(const fs::path& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }

// The entry names of a folder in the order the file system lists them ("." and ".."
// left out); false when the folder cannot be listed.
bool list_folder(const fs::path& folder, std::vector<std::string>& names) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;
  // The loop ends when readdir returns null; the names gathered up to then are kept and true is
  // returned.
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  return true;
}

void scan(const fs::path& root, const fs::path& folder, std::vector<ImportItem>& items, unsigned depth,
          std::set<FolderId>& visited) {
  // Depth counts levels below the first call, so a folder at depth 9 is not listed. The item limit
  // is checked only on entry, so the files of one folder can carry items past kScanItemLimit.
  if (depth > kScanMaxDepth || items.size() >= kScanItemLimit) return;
  struct stat st{};
  // The folder's identity is recorded before it is listed, so a second arrival at the same
  // (device, inode), through a link loop or a repeated link, returns at once.
  if (!stat_follow(folder, st) || !visited.insert({st.st_dev, st.st_ino}).second) return;
  std::vector<std::string> names;
  if (!list_folder(folder, names)) return;
  std::sort(names.begin(), names.end());  // byte order: upper case before lower case

  // Group: the folder's components below the root, joined with "/".
  std::string group;
  {
    // The root's length is cut from the front, which holds because every folder reached here is
    // built as root / name / .... For root "/s" and folder "/s/A/B", rest is "/A/B" and the group
    // becomes "A/B". Empty components from doubled or leading slashes are skipped by j > i.
    std::string_view rest = folder.native();
    rest.remove_prefix(std::min(rest.size(), root.native().size()));
    size_t i = 0;
    while (i < rest.size()) {
      size_t j = rest.find('/', i);
      if (j == std::string_view::npos) j = rest.size();
      if (j > i) {
        if (!group.empty()) group += '/';
        group += utf8_lossy(rest.substr(i, j - i));
      }
      i = j + 1;
    }
  }

  for (const std::string& name : names) {
    fs::path p = folder / name;
    struct stat est{};
    // stat follows links, so a link to a folder is walked as a folder, and a broken link or an
    // unreadable entry is skipped.
    if (!stat_follow(p, est)) continue;
    if (S_ISDIR(est.st_mode)) {
      scan(root, p, items, depth + 1, visited);
    } else if (has_xsh_extension(p)) {
      // Inside a folder only the text cap applies, and a file that fails to read is skipped
      // without a trace.
      auto bytes = read_import_file(p, false);
      if (!bytes) continue;
      items.push_back(xsh_to_item(decode_text(*bytes), file_stem_text(p), group));
    }
  }
}

// The same walk as scan, but unsorted, with no depth or item limit, and it returns at the first
// .xsh file. Its visited set is what ends link loops.
bool has_xsh(const fs::path& folder, std::set<FolderId>& visited) {
  struct stat st{};
  if (!stat_follow(folder, st) || !visited.insert({st.st_dev, st.st_ino}).second) return false;
  std::vector<std::string> names;
  if (!list_folder(folder, names)) return false;
  for (const std::string& name : names) {
    fs::path p = folder / name;
    struct stat est{};
    if (!stat_follow(p, est)) continue;
    if (S_ISDIR(est.st_mode)) {
      if (has_xsh(p, visited)) return true;
    } else if (has_xsh_extension(p)) {
      return true;
    }
  }
  return false;
}

// Offers the text to the three export shapes in order; the first that fits wins.
bool read_export_shapes(std::string_view text, std::vector<ExportProfile>& out) {
  // A text with duplicate keys fails to parse, so it is never taken as an export.
  auto parsed = json::parse(text, json::DuplicateKeys::Reject);
  if (!parsed) return false;
  for (auto reader : {export_file_from_value, export_array_from_value, export_wrap_from_value}) {
    auto r = reader(*parsed);
    if (r) {
      out = std::move(r).value();
      return true;
    }
  }
  return false;
}

}  // namespace

// "a.tar.XSH" gives "XSH", while ".xsh" (its only dot first) and "name" give an empty string.
std::string path_extension(const fs::path& p) {
  std::string last = p.filename().native();
  if (last == "..") return {};
  size_t dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return last.substr(dot + 1);
}

bool has_xsh_extension(const fs::path& p) { return ascii_iequals(path_extension(p), "xsh"); }

std::string file_stem_text(const fs::path& p) {
  std::string last = utf8_lossy(p.filename().native());
  // Without this, ".." would be cut at its second dot and become ".".
  if (last == "..") return last;
  size_t dot = last.rfind('.');
  // "web.prod.xsh" becomes "web.prod", and ".bashrc" stays whole.
  if (dot == std::string::npos || dot == 0) return last;
  return last.substr(0, dot);
}

Result<std::string> read_import_file(const fs::path& p, bool archive_allowed) {
  // Opening a device can have effects of its own, so anything but a regular file is
  // refused from its metadata first; the check is repeated on the open descriptor.
  struct stat pre{};
  // A failed stat is not an error here; the open below reports the reason.
  if (::stat(p.c_str(), &pre) == 0 && !S_ISREG(pre.st_mode)) return Err("不是普通文件");
  // O_NONBLOCK so that a FIFO swapped in meanwhile does not wait for a writer.
  unique_fd f(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (f.get() < 0) return Err(os_error(errno));
  struct stat st{};
  if (::fstat(f.get(), &st) != 0) return Err(os_error(errno));
  if (!S_ISREG(st.st_mode)) return Err("不是普通文件");
  auto too_large = [](uint64_t limit) { return fill("文件过大（上限 {} 字节）", limit); };
  // The larger archive limit applies only once the content shows a ZIP archive.
  auto limit_for = [&](std::string_view head) {
    // This is decided again on every chunk from the bytes read so far, since one read may return
    // fewer than five bytes.
    bool archive = archive_allowed && head.size() >= 5 && head[0] == 'P' && head[1] == 'K';
    return archive ? kArchiveFileCap : kTextFileCap;
  };

  std::string data;
  // Reserving at most the text cap keeps a file that reports a huge size from allocating it all up
  // front.
  data.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), kTextFileCap)));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(os_error(errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    // Reading goes on while within the text cap; beyond it, the data must also pass the limit
    // chosen by its first bytes to fail. A 5 MiB text file fails on the chunk that passes 4 MiB. A
    // 5 MiB "PK" file with archive_allowed goes on up to kArchiveFileCap.
    if (data.size() > kTextFileCap && data.size() > limit_for(data)) return Err(too_large(limit_for(data)));
  }
  return data;
}

void scan_xsh_dir(const fs::path& root, const fs::path& folder, std::vector<ImportItem>& items, unsigned depth) {
  // Each top-level call starts with an empty visited set, so separate scans never share folders.
  std::set<FolderId> visited;
  scan(root, folder, items, depth, visited);
}

bool dir_has_xsh(const fs::path& folder) {
  std::set<FolderId> visited;
  return has_xsh(folder, visited);
}

Result<ImportSource> import_from_path(std::string_view path_text) {
  const fs::path path(path_text);
  struct stat st{};
  // A path that cannot be stat'ed, a broken link included, fails with the OS reason.
  if (!stat_follow(path, st)) return Err(fill("读不到这个位置：{}", os_error(errno)));

  if (S_ISDIR(st.st_mode)) {
    ImportSource src{"xshell", {}};
    // The chosen folder is both root and start, so its own files get an empty group.
    scan_xsh_dir(path, path, src.items, 0);
    if (src.items.empty())
      return Err("这个目录里没有 .xsh 会话文件（选 Sessions 目录，或直接用导出的 .xts）");
    return src;
  }

  auto bytes = read_import_file(path, true);
  if (!bytes) return Err(fill("读不到这个文件：{}", bytes.error()));

  // This is the same test read_import_file used for its limit, and a "PK" file is never tried as
  // JSON or INI.
  if (bytes->size() >= 5 && (*bytes)[0] == 'P' && (*bytes)[1] == 'K') {
    auto items = read_session_archive(*bytes);
    if (!items) return std::move(items).take_error();
    return ImportSource{"xshell", std::move(items).value()};
  }

  const std::string text = decode_text(*bytes);
  std::vector<ExportProfile> profiles;
  // An export that parses but holds no profiles falls through to the INI test.
  if (read_export_shapes(text, profiles) && !profiles.empty()) {
    ImportSource src{"pelko", {}};
    src.items.reserve(profiles.size());
    for (const auto& p : profiles) src.items.push_back(export_to_item(p));
    return src;
  }

  IniDoc doc = parse_ini(text);
  // A lone session is recognised only by a host or protocol key in its connection section. Its
  // decoded text is passed on with an empty group.
  if (ini_get(doc, "connection", "host") || ini_get(doc, "connection", "protocol")) {
    return ImportSource{"xshell", {xsh_to_item(text, file_stem_text(path), "")}};
  }
  return Err("认不出这个文件：既不是 .xsh 会话，也不是Marnet导出的 JSON");
}

}  // namespace pelko::transfer
