// Placeholder factories until the SFTP session lands.
#include "engine/remote.h"

namespace pelko {
namespace {
const char kNotReady[] = "内部错误: SFTP 未就绪";
class NotReadyFs final : public RemoteFs {
 public:
  Result<std::vector<RemoteEntry>> list(const std::string&) override { return Err(kNotReady); }
  Result<RemoteEntry> stat(const std::string&) override { return Err(kNotReady); }
  Status mkdir(const std::string&) override { return Err(kNotReady); }
  Status remove(const std::string&, bool) override { return Err(kNotReady); }
  Status rename(const std::string&, const std::string&) override { return Err(kNotReady); }
  Result<std::unique_ptr<RemoteFile>> open_read(const std::string&) override { return Err(kNotReady); }
  Result<std::unique_ptr<RemoteFile>> create(const std::string&) override { return Err(kNotReady); }
  Result<std::string> home() override { return Err(kNotReady); }
};
class NotReadyExec final : public RemoteExec {
 public:
  Result<std::string> exec(const std::string&, std::chrono::nanoseconds) override { return Err(kNotReady); }
};
}  // namespace
std::shared_ptr<RemoteExec> make_remote_exec(std::shared_ptr<ssh::Connection>) { return std::make_shared<NotReadyExec>(); }
std::shared_ptr<RemoteFs> make_remote_fs(std::shared_ptr<ssh::Connection>) { return std::make_shared<NotReadyFs>(); }
}  // namespace pelko
