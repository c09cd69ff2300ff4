// Helpers of the transfer tests: remote file systems served by OpenSSH's sftp-server over
// pipes, a SessionLink that opens more of them, and a runner with a thread per job.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/sftp/remote_fs.h"
#include "engine/sftp/sftp_pipe.h"
#include "engine/transfer/session_link.h"
#include "engine/transfer/transfer_context.h"

namespace pelko::test {

inline const std::vector<std::string> kSftpServer = {"/usr/lib/openssh/sftp-server"};

// A RemoteFs whose SFTP session is the program argv speaks over pipes.
inline std::shared_ptr<engine::RemoteFs> pipe_fs(std::vector<std::string> argv) {
  return sftp::make_remote_fs_with([argv](sftp::Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - sftp::Clock::now());
    return sftp::open_pipe_session(argv, left);
  });
}

// Each SFTP session it opens is a fresh sftp-server; it counts them.
class PipeLink final : public xfer::SessionLink {
 public:
  std::shared_ptr<engine::RemoteFs> open_sftp() override {
    ++opened;
    return pipe_fs(kSftpServer);
  }
  std::chrono::microseconds round_trip() const override { return std::chrono::microseconds(0); }
  std::atomic<int> opened{0};
};

// Runs each job on a thread of its own and joins them all when it goes.
class ThreadPerJob {
 public:
  ThreadPerJob() = default;
  ThreadPerJob(const ThreadPerJob&) = delete;
  ThreadPerJob& operator=(const ThreadPerJob&) = delete;
  ~ThreadPerJob() {
    std::lock_guard<std::mutex> l(mu_);
    for (auto& t : threads_) t.join();
  }
  xfer::Runner runner() {
    return [this](std::function<void()> job) {
      std::lock_guard<std::mutex> l(mu_);
      threads_.emplace_back(std::move(job));
    };
  }

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

}  // namespace pelko::test
