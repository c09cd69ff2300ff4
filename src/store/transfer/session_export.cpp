#include "store/transfer/session_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>

#include "store/transfer/openssh_export.h"
#include "util/clock.h"
#include "util/json.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace pelko::transfer {

namespace {

std::string os_error(int err) { return std::system_category().message(err); }

// Replaces the file's whole content in place (no temporary file). With `private_file`
// the file is created 0600, and an existing file is cut to 0600 before it is emptied and
// gets the text, so a file whose mode cannot be changed keeps its old content.
Status write_export(const fs::path& path, std::string_view content, bool private_file) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (private_file ? 0 : O_TRUNC);
  int fd = ::open(path.c_str(), flags, private_file ? 0600 : 0666);
  if (fd < 0) return Err(os_error(errno));
  auto fail = [&](int err) {
    ::close(fd);
    return Status(Err(os_error(err)));
  };
  if (private_file) {
    if (::fchmod(fd, 0600) != 0) return fail(errno);
    struct stat st{};
    if (::fstat(fd, &st) != 0) return fail(errno);
    if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) return fail(errno);
  }
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return Err(os_error(errno));
  return Status::Ok();
}

}  // namespace

ExportProfile profile_to_export(const Profile& profile, const std::map<std::string, std::string>& secrets) {
  ExportProfile e;
  static_cast<ConnectionFields&>(e) = profile;
  if (auto it = secrets.find(profile.id); it != secrets.end()) e.password = it->second;
  return e;
}

Result<uint64_t> export_sessions(Store& store, std::string_view path, const std::optional<std::vector<std::string>>& ids,
                                 bool includeSecret, std::string_view format) {
  std::vector<Profile> chosen;
  for (Profile& p : store.profiles_snapshot()) {
    bool wanted = !ids;
    if (ids)
      for (const std::string& id : *ids) wanted = wanted || id == p.id;
    if (wanted) chosen.push_back(std::move(p));
  }
  if (chosen.empty()) return Err("没有可导出的会话");

  std::string content;
  bool has_password = false;
  if (format == "openssh") {
    auto text = export_openssh_config(chosen);
    if (!text) return std::move(text).take_error();
    content = std::move(text).value();
  } else {
    // Secrets asked for are all written, or the export fails saying which cannot be read.
    std::map<std::string, std::string> secrets;
    if (includeSecret) {
      auto read = store.read_credentials_all(chosen);
      if (!read.ok()) return std::move(read).take_error();
      secrets = std::move(read).value();
    }
    ExportFile file;
    file.exportedAt = unix_millis();
    for (const Profile& p : chosen) file.profiles.push_back(profile_to_export(p, secrets));
    has_password = !secrets.empty();
    try {
      content = json::dump_pretty(export_file_to_value(file));
    } catch (const std::exception& e) {
      return Err(fill("生成 JSON 失败: {}", e.what()));
    }
  }

  const fs::path target(path);
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);  // a failure shows up as the write's failure
  }
  if (Status s = write_export(target, content, has_password); !s) return Err(fill("写入失败: {}", s.error()));
  return static_cast<uint64_t>(chosen.size());
}

}  // namespace pelko::transfer
