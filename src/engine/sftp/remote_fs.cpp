// RemoteFs over the session's SFTP slot (see remote_fs.h).
#include "engine/sftp/remote_fs.h"

#include <algorithm>
#include <atomic>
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

using engine::EngineError;
using engine::RemoteEntry;
using engine::RemoteFile;
using engine::RemoteFs;
using engine::perms_text;
using engine::sort_remote_entries;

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

}  // namespace

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fill("{} 秒", limit.count() / 1000);
  return fill("{} 毫秒", limit.count());
}

namespace {

class SlotFs final : public RemoteFs {
 public:
  SlotFs(Opener opener, SlotOptions options) : opener_(std::move(opener)), opt_(std::move(options)) {}

  Result<std::vector<RemoteEntry>> list(const std::string& path) override {
    MutexLock lock(mu_);
    auto s = ensure();
    if (!s.ok()) return std::move(s).take_error();
    auto progress = std::make_shared<std::atomic<uint64_t>>(0);
    auto pending = (*s)->list_dir(path, progress);
    if (auto w = wait_answer(pending, progress.get()); w != Wait::Answered) return unanswered(w, "读取目录失败: {}");
    auto names = pending.get();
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
    auto pending = (*s)->stat(path);
    if (auto w = wait_answer(pending); w != Wait::Answered) return unanswered(w, "读取属性失败: {}");
    auto a = pending.get();
    if (!a.ok()) return ssh_err("读取属性失败: {}", a.error());
    auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return entry_from_attrs(std::move(name), path, *a, false);
  }

  Status mkdir(const std::string& path) override {
    return simple([&](Session& s) { return s.mkdir(path); }, "创建目录失败: {}");
  }

  Status remove(const std::string& path, bool is_dir) override {
    if (is_dir) return simple([&](Session& s) { return s.rmdir(path); }, "删除目录失败: {}");
    return simple([&](Session& s) { return s.remove(path); }, "删除文件失败: {}");
  }

  Status rename(const std::string& from, const std::string& to) override {
    return simple([&](Session& s) { return s.rename(from, to); }, "重命名失败: {}");
  }

  Result<std::unique_ptr<RemoteFile>> open_read(const std::string& path) override {
    return open_file(path, kFxfRead, "打开远端文件失败: {}");
  }

  Result<std::unique_ptr<RemoteFile>> create(const std::string& path) override {
    return open_file(path, kFxfWrite | kFxfCreat | kFxfTrunc, "创建远端文件失败: {}");
  }

  Result<std::unique_ptr<RemoteFile>> open_write(const std::string& path) override {
    return open_file(path, kFxfWrite, "打开远端文件失败: {}");
  }

  void reopen_channel() override {
    reopen_ = true;
    ++given_up_;
  }

  Result<std::string> home() override {
    MutexLock lock(mu_);
    auto s = ensure();
    if (!s.ok()) return std::move(s).take_error();
    auto pending = (*s)->realpath(".");
    if (auto w = wait_answer(pending); w != Wait::Answered) return unanswered(w, "解析登录目录失败: {}");
    auto names = pending.get();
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
    std::future<Status> pending = fn(**s);
    if (auto w = wait_answer(pending); w != Wait::Answered) return unanswered(w, tmpl);
    Status r = pending.get();
    if (!r.ok()) return ssh_err(tmpl, r.error());
    return Status::Ok();
  }

  Result<std::unique_ptr<RemoteFile>> open_file(const std::string& path, uint32_t flags, std::string_view tmpl) {
    MutexLock lock(mu_);
    auto s = ensure();
    if (!s.ok()) return std::move(s).take_error();
    auto pending = (*s)->open(path, flags);
    if (auto w = wait_answer(pending); w != Wait::Answered) return unanswered(w, tmpl);
    auto h = pending.get();
    if (!h.ok()) return ssh_err(tmpl, h.error());
    return make_remote_file(*s, std::move(h.value()));
  }

  enum class Wait { Answered, TimedOut, GivenUp };

  // Waits for a request's answer for at most the request limit, counted again from each
  // step of progress (a listing's READDIR answers), and no longer once the channel has
  // been given up (reopen_channel: a cancelled transfer left requests there unanswered,
  // and the server answers in order, so nothing queued behind them will come).
  template <typename T>
  Wait wait_answer(std::future<T>& f, const std::atomic<uint64_t>* progress = nullptr) {
    constexpr auto kSlice = std::chrono::milliseconds(100);
    const uint64_t generation = given_up_.load();
    uint64_t seen = progress ? progress->load() : 0;
    auto deadline = Clock::now() + opt_.request_limit;
    for (;;) {
      auto now = Clock::now();
      if (now >= deadline) {
        uint64_t moved = progress ? progress->load() : seen;
        if (moved == seen) return Wait::TimedOut;
        seen = moved;
        deadline = now + opt_.request_limit;
      }
      if (f.wait_for(std::min<Clock::duration>(kSlice, deadline - now)) == std::future_status::ready)
        return Wait::Answered;
      if (given_up_.load() != generation) return Wait::GivenUp;
    }
  }

  Error unanswered(Wait w, std::string_view tmpl) REQUIRES(mu_) {
    if (w == Wait::GivenUp) return ssh_err(tmpl, kChannelClosed);
    return timed_out(tmpl);
  }

  // A request the server left unanswered: the session goes out of the slot (whatever
  // else it still has in flight keeps it open until that ends) and the next call opens a
  // fresh channel, as after a closed one.
  Error timed_out(std::string_view tmpl) REQUIRES(mu_) {
    session_.reset();
    return ssh_err(tmpl, fill(kRequestTimedOut, limit_text(opt_.request_limit)));
  }

  // The session to use, opening one when needed.
  Result<std::shared_ptr<Session>> ensure() REQUIRES(mu_) {
    // A session whose channel has closed (the server's sftp process ended, the channel
    // was closed) can never answer again: open a fresh one instead of failing forever.
    if (session_ && session_->closed()) session_.reset();
    if (reopen_.exchange(false)) session_.reset();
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
  std::atomic<bool> reopen_{false};  // set without the lock: an operation may hold it
  std::atomic<uint64_t> given_up_{0};  // counts reopen_channel calls; read by waiting operations
  std::shared_ptr<Session> session_ GUARDED_BY(mu_);
  std::optional<Failure> failure_ GUARDED_BY(mu_);
};

}  // namespace

std::shared_ptr<RemoteFs> make_remote_fs_with(Opener opener, SlotOptions options) {
  return std::make_shared<SlotFs>(std::move(opener), std::move(options));
}

}  // namespace pelko::sftp
