// RemoteFs over the session's SFTP slot (see remote_fs.h).
#include "engine/sftp/remote_fs.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "engine/engine_error.h"
#include "engine/sftp/sftp_file.h"
#include "util/log.h"
#include "util/text.h"
#include "util/thread_annotations.h"

namespace pelko::sftp {

RemoteEntry entry_from_attrs(std::string name, std::string path, const Attrs& a, bool listing) {
  RemoteEntry e;
  e.name = std::move(name);
  e.path = std::move(path);
  uint32_t perm = (a.flags & kAttrPermissions) ? a.permissions : 0;
  uint32_t type = perm & 0170000;
  e.is_dir = type == 0040000;
  e.is_symlink = type == 0120000;
  e.size = (a.flags & kAttrSize) ? a.size : 0;
  e.mtime = (a.flags & kAttrAcModTime) ? int64_t(a.mtime) : 0;
  uint32_t mode = perm & 0777;
  if (!listing || mode != 0) e.perms = perms_text(mode);
  return e;
}

namespace {

Error ssh_err(std::string_view tmpl, const std::string& cause) {
  return EngineError::ssh(fill(tmpl, cause)).to_error();
}

class SlotFs final : public RemoteFs {
 public:
  SlotFs(Opener opener, SlotOptions options) : opener_(std::move(opener)), opt_(std::move(options)) {}

  Result<std::vector<RemoteEntry>> list(const std::string& path) override {
    MutexLock lock(mu_);
    auto s = ensure();
    if (!s.ok()) return std::move(s).take_error();
    auto names = (*s)->list_dir(path).get();
    if (!names.ok()) return ssh_err("读取目录失败: {}", names.error());
    std::vector<RemoteEntry> out;
    out.reserve(names->size());
    for (auto& n : *names) {
      if (n.filename == "." || n.filename == "..") continue;
      std::string p;
      if (path.empty()) p = n.filename;
      else if (path.back() == '/') p = path + n.filename;
      else p = path + "/" + n.filename;
      out.push_back(entry_from_attrs(std::move(n.filename), std::move(p), n.attrs, true));
    }
    sort_remote_entries(out);
    return out;
  }

  Result<RemoteEntry> stat(const std::string& path) override {
    MutexLock lock(mu_);
    auto s = ensure();
    if (!s.ok()) return std::move(s).take_error();
    auto a = (*s)->stat(path).get();
    if (!a.ok()) return ssh_err("读取属性失败: {}", a.error());
    auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return entry_from_attrs(std::move(name), path, *a, false);
  }

  Status mkdir(const std::string& path) override {
    return simple([&](Session& s) { return s.mkdir(path).get(); }, "创建目录失败: {}");
  }

  Status remove(const std::string& path, bool is_dir) override {
    if (is_dir) return simple([&](Session& s) { return s.rmdir(path).get(); }, "删除目录失败: {}");
    return simple([&](Session& s) { return s.remove(path).get(); }, "删除文件失败: {}");
  }

  Status rename(const std::string& from, const std::string& to) override {
    return simple([&](Session& s) { return s.rename(from, to).get(); }, "重命名失败: {}");
  }

  Result<std::unique_ptr<RemoteFile>> open_read(const std::string& path) override {
    return open_file(path, kFxfRead, "打开远端文件失败: {}");
  }

  Result<std::unique_ptr<RemoteFile>> create(const std::string& path) override {
    return open_file(path, kFxfWrite | kFxfCreat | kFxfTrunc, "创建远端文件失败: {}");
  }

  Result<std::string> home() override {
    MutexLock lock(mu_);
    auto s = ensure();
    if (!s.ok()) return std::move(s).take_error();
    auto names = (*s)->realpath(".").get();
    if (!names.ok()) return ssh_err("解析登录目录失败: {}", names.error());
    if (names->empty()) return ssh_err("解析登录目录失败: {}", "服务器没有返回路径");
    return std::move(names->front().filename);
  }

 private:
  template <typename Fn>
  Status simple(Fn fn, std::string_view tmpl) {
    MutexLock lock(mu_);
    auto s = ensure();
    if (!s.ok()) return std::move(s).take_error();
    Status r = fn(**s);
    if (!r.ok()) return ssh_err(tmpl, r.error());
    return Status::Ok();
  }

  Result<std::unique_ptr<RemoteFile>> open_file(const std::string& path, uint32_t flags, std::string_view tmpl) {
    MutexLock lock(mu_);
    auto s = ensure();
    if (!s.ok()) return std::move(s).take_error();
    auto h = (*s)->open(path, flags).get();
    if (!h.ok()) return ssh_err(tmpl, h.error());
    return make_remote_file(*s, std::move(h.value()));
  }

  // The session to use, opening one when needed.
  Result<std::shared_ptr<Session>> ensure() REQUIRES(mu_) {
    // A session whose channel has closed (the server's sftp process ended, the channel
    // was closed) can never answer again: open a fresh one instead of failing forever.
    if (session_ && session_->closed()) session_.reset();
    if (session_) return session_;
    if (failure_) {
      auto now = opt_.now();
      if (now < failure_->at || now - failure_->at < opt_.replay_for)
        return EngineError::ssh(failure_->message).to_error();
      failure_.reset();
    }
    auto opened = opener_(Clock::now() + opt_.open_limit);
    if (!opened.ok()) {
      failure_ = Failure{opt_.now(), opened.error()};
      return EngineError::ssh(opened.error()).to_error();
    }
    trace("ssh", "sftp subsystem ready");
    session_ = std::move(opened.value());
    return session_;
  }

  struct Failure {
    Clock::time_point at;
    std::string message;
  };

  Opener opener_;
  SlotOptions opt_;
  Mutex mu_;  // the slot lock: one operation of this session at a time
  std::shared_ptr<Session> session_ GUARDED_BY(mu_);
  std::optional<Failure> failure_ GUARDED_BY(mu_);
};

}  // namespace

std::shared_ptr<RemoteFs> make_remote_fs_with(Opener opener, SlotOptions options) {
  return std::make_shared<SlotFs>(std::move(opener), std::move(options));
}

}  // namespace pelko::sftp
