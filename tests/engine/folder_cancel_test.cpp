// A folder upload cancelled while its files wait on a server that stopped answering (the
// scripted AsyncSSH fixture, which answers one request after another: a write it never
// answers holds up every request behind it on the channel). The files run side by side,
// each in a job of its own, and the one started first is not always the first to reach the
// server: the test sets which file gets there first, as a busy machine may.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/remote.h"
#include "engine/sftp/remote_fs.h"
#include "engine/ssh/connection.h"
#include "engine/transfer/folder_upload.h"
#include "engine/transfer/xfer_test_util.h"
#include "support/event_recorder.h"
#include "support/pattern_file.h"
#include "support/scripted_session.h"
#include "support/temp_dir.h"

namespace pelko::test {
namespace {

namespace stdfs = std::filesystem;
using engine::RemoteEntry;
using engine::RemoteFile;
using engine::RemoteFs;

// What happened on the way to the server, for the test thread to wait on.
class Milestones {
 public:
  void reach(const std::string& what) {
    std::lock_guard<std::mutex> l(mu_);
    reached_.insert(what);
    cv_.notify_all();
  }
  void wait(const std::string& what) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return reached_.count(what) > 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> reached_;
};

// Passes every call through; notes "wrote <path>" once its first write has gone out.
class NotingFile final : public RemoteFile {
 public:
  NotingFile(std::unique_ptr<RemoteFile> inner, std::string path, Milestones& log)
      : inner_(std::move(inner)), path_(std::move(path)), log_(log) {}
  std::future<Result<std::string>> read_async(uint64_t offset, uint32_t len) override {
    return inner_->read_async(offset, len);
  }
  std::future<Status> write_async(uint64_t offset, std::string data) override {
    auto f = inner_->write_async(offset, std::move(data));
    log_.reach("wrote " + path_);
    return f;
  }
  std::future<Status> truncate_async(uint64_t size) override { return inner_->truncate_async(size); }
  Status flush() override { return inner_->flush(); }
  Status close() override { return inner_->close(); }
  Status finish() override { return inner_->finish(); }
  std::future<Status> finish_async() override { return inner_->finish_async(); }

 private:
  std::unique_ptr<RemoteFile> inner_;
  std::string path_;
  Milestones& log_;
};

// The session's files, where the create of `held` is sent only once `gate` returns (the
// other file has reached the server). Notes "creating <path>" as a create is sent and
// "created <path>" once it was answered; the files it creates note their first write.
class GatedFs final : public RemoteFs {
 public:
  GatedFs(std::shared_ptr<RemoteFs> inner, std::string held, std::function<void()> gate, Milestones& log)
      : inner_(std::move(inner)), held_(std::move(held)), gate_(std::move(gate)), log_(log) {}

  Result<std::vector<RemoteEntry>> list(const std::string& path) override { return inner_->list(path); }
  Result<RemoteEntry> stat(const std::string& path) override { return inner_->stat(path); }
  Status mkdir(const std::string& path) override { return inner_->mkdir(path); }
  Status remove(const std::string& path, bool is_dir) override { return inner_->remove(path, is_dir); }
  Status rename(const std::string& from, const std::string& to) override { return inner_->rename(from, to); }
  Result<std::unique_ptr<RemoteFile>> open_read(const std::string& path) override { return inner_->open_read(path); }
  Result<std::unique_ptr<RemoteFile>> open_write(const std::string& path) override {
    return inner_->open_write(path);
  }
  Result<std::string> home() override { return inner_->home(); }
  void reopen_channel() override { inner_->reopen_channel(); }

  Result<std::unique_ptr<RemoteFile>> create(const std::string& path) override {
    if (path == held_) gate_();
    log_.reach("creating " + path);
    auto file = inner_->create(path);
    log_.reach("created " + path);
    if (!file) return file;
    return std::unique_ptr<RemoteFile>(std::make_unique<NotingFile>(std::move(*file), path, log_));
  }

 private:
  std::shared_ptr<RemoteFs> inner_;
  std::string held_;
  std::function<void()> gate_;
  Milestones& log_;
};

// Runs each job on a thread of its own and notes "job <k> ended" for the k-th job posted
// (a folder's small files are posted in list order).
class NumberedJobs {
 public:
  explicit NumberedJobs(Milestones& log) : log_(log) {}
  xfer::Runner runner() {
    return [this, run = threads_.runner()](std::function<void()> job) {
      run([this, job = std::move(job), k = posted_++] {
        job();
        log_.reach("job " + std::to_string(k) + " ended");
      });
    };
  }

 private:
  Milestones& log_;
  std::atomic<int> posted_{0};
  ThreadPerJob threads_;
};

// Fills `folder` with one 70000-byte file for each stem, named so that the file system
// lists them (the order a folder upload takes its files in) in the order of the stems: it
// lists by a hash of the name, so a numbered suffix is varied until it does. The names.
std::vector<std::string> files_listed_in_order(const std::string& folder, const std::vector<std::string>& stems) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    stdfs::remove_all(folder);
    stdfs::create_directories(folder);
    std::vector<std::string> names;
    for (const auto& stem : stems) names.push_back(stem + "-" + std::to_string(attempt));
    // Made forwards, then backwards, in turn: a file system may list in the order made.
    for (size_t k = 0; k < names.size(); ++k) {
      size_t i = attempt % 2 == 0 ? k : names.size() - 1 - k;
      write_pattern_file(folder + "/" + names[i], 70000, static_cast<uint32_t>(i + 1));
    }
    std::vector<std::string> listed;
    for (const auto& e : stdfs::directory_iterator(folder)) listed.push_back(e.path().filename().string());
    if (listed == names) return names;
  }
  ADD_FAILURE() << "the file system never listed the files in the order asked for";
  return stems;
}

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : stdfs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

class FolderCancel : public ScriptedSession {
 protected:
  void SetUp() override {
    ScriptedSession::SetUp();
    if (HasFatalFailure()) return;
    std::random_device rd;
    // The server's user makes the remote folders in /tmp; the test takes them away.
    remote_base = "/tmp/pelko-folder-cancel-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
  }
  void TearDown() override {
    ScriptedSession::TearDown();
    for (const auto& made : remotes) {
      std::error_code ec;
      stdfs::remove_all(made, ec);
    }
  }

  // Uploads `local` into `remote` over the session, with the create of `held` sent once
  // `gate` returns; `then` runs on the test thread meanwhile (the transfer id is "t").
  Status upload(const std::string& local, const std::string& remote, const std::string& held,
                const std::function<void(Milestones&)>& gate,
                const std::function<void(Milestones&, xfer::TransferRegistry&)>& then) {
    remotes.push_back(remote);
    Milestones log;
    xfer::TransferRegistry registry;
    EventRecorder events;
    ThreadPerJob blocking;
    NumberedJobs session(log);
    auto fs = std::make_shared<GatedFs>(session_fs, held, [&] { gate(log); }, log);
    xfer::TransferContext ctx{fs, nullptr, registry, events, blocking.runner(), session.runner()};
    auto run = std::async(std::launch::async, [&] { return xfer::FolderUpload(ctx, {local, remote, "t"}).run(); });
    then(log, registry);
    Status s = run.get();
    EXPECT_FALSE(registry.cancel("t")) << "the transfer id is gone once the upload ended";
    return s;
  }

  std::string remote_base;
  std::vector<std::string> remotes;
  TempDir dir{"pelko-folder-cancel"};
};

// Two files whose writes the server never answers. The second in list order reaches the
// server first; the create of the first waits behind its writes. The cancel gives that
// channel up and the create fails with it: a failure the cancel caused, so the upload
// answers "已取消". The first file was never created, so nothing after it stays.
TEST_F(FolderCancel, ACreateTheCancelsChannelEndsIsTheCancel) {
  const std::string local = (dir / "tree").string(), remote = remote_base + "-pelko-stuck";
  auto names = files_listed_in_order(local, {"first", "second"});
  const std::string first = remote + "/" + names[0], second = remote + "/" + names[1];
  Status s = upload(
      local, remote, first, [&](Milestones& log) { log.wait("wrote " + second); },
      [&](Milestones& log, xfer::TransferRegistry& registry) {
        log.wait("creating " + first);
        EXPECT_TRUE(registry.cancel("t"));
      });
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "已取消");
  EXPECT_TRUE(names_in(remote).empty());
  auto ls = session_fs->list(remote);
  EXPECT_TRUE(ls.ok()) << "the session goes on over a fresh channel: " << ls.error();
}

// A file the server refuses at once, and one whose writes it never answers; the refusal
// has been taken in before the cancel comes. The upload answers the refusal, whichever of
// the two comes first in list order; what stays is what the list order leaves: the stalled
// file when it comes first (without content: no write reached its file), nothing otherwise.
TEST_F(FolderCancel, AFailureBeforeTheCancelStaysTheAnswer) {
  auto refusal = session_fs->create(remote_base + "-pelko-refuse-probe");
  ASSERT_FALSE(refusal.ok());
  for (bool refused_first : {true, false}) {
    SCOPED_TRACE(refused_first ? "the refused file first in list order" : "the stalled file first in list order");
    const std::string tag = refused_first ? "a" : "b";
    const std::string local = (dir / ("tree-" + tag)).string(), remote = remote_base + "-" + tag;
    std::vector<std::string> stems = {"pelko-refuse", "pelko-stuck"};
    if (!refused_first) std::swap(stems[0], stems[1]);
    auto names = files_listed_in_order(local, stems);
    const size_t refused_at = refused_first ? 0 : 1;
    const std::string stalled = remote + "/" + names[1 - refused_at];
    Status s = upload(
        local, remote, stalled, [&](Milestones& log) { log.wait("job " + std::to_string(refused_at) + " ended"); },
        [&](Milestones& log, xfer::TransferRegistry& registry) {
          log.wait("wrote " + stalled);
          EXPECT_TRUE(registry.cancel("t"));
        });
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), refusal.error());
    if (refused_first) {
      EXPECT_TRUE(names_in(remote).empty());
    } else {
      EXPECT_EQ(names_in(remote), std::set<std::string>{names[0]});
      EXPECT_EQ(stdfs::file_size(stalled), 0u);
    }
  }
}

}  // namespace
}  // namespace pelko::test
