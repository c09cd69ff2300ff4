// RemoteExec over a connection's exec channels (see exec.h, remote.h).
#include "engine/ssh/exec.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "engine/engine_error.h"
#include "engine/remote.h"
#include "engine/ssh/connection.h"
#include "util/text.h"
#include "util/utf.h"

namespace pelko::ssh {

using engine::EngineError;
using engine::RemoteExec;

bool OutputCollector::add(std::string_view chunk, bool is_stderr) {
  if (is_stderr) {
    if (buf_.size() < kStderrLimit) buf_.append(chunk);
    return false;
  }
  buf_.append(chunk);
  return buf_.size() > kStdoutLimit;
}

std::string OutputCollector::text() const { return utf8_lossy(buf_); }

namespace {

// One run, shared by the caller and the owner thread's callbacks.
struct Run {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;                 // result decided; later callbacks change nothing
  std::optional<Error> failure;
  OutputCollector out;
  ChannelId id = 0;                  // owner thread
  bool closing = false;              // owner thread: channel_close already sent
  bool channel_opened = false;       // owner thread: the server confirmed the channel
};

class ConnectionExec final : public RemoteExec {
 public:
  explicit ConnectionExec(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}

  Result<std::string> exec(const std::string& command, std::chrono::nanoseconds limit) override {
    // The limit runs from here, so a slow channel opening counts against it too.
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto run = std::make_shared<Run>();
    std::weak_ptr<Connection> weak_conn = conn_;

    // Owner thread: closes the channel towards the server once the run is decided. A
    // channel the server has not confirmed yet is closed at once (the connection closes it
    // there when the confirmation comes, so the command never starts); one whose exec
    // request is still unanswered is closed by on_open when the answer arrives.
    auto give_up = [run, weak_conn] {
      auto conn = weak_conn.lock();
      if (!conn || !run->id || run->closing) return;
      conn->assert_owner_thread();
      if (run->channel_opened && !conn->channel_open(run->id)) return;
      run->closing = true;
      conn->channel_close(run->id);
    };
    // Owner thread: ends the run (first outcome wins) and gives the channel up.
    auto finish = [run, give_up](std::optional<Error> failure) {
      {
        std::lock_guard<std::mutex> lock(run->mu);
        if (!run->done) {
          run->done = true;
          run->failure = std::move(failure);
        }
      }
      run->cv.notify_all();
      give_up();
    };

    bool posted = conn_->post([conn = conn_.get(), run, command, finish, give_up] {
      ChannelCallbacks cb;
      cb.on_channel_opened = [run] { run->channel_opened = true; };
      cb.on_open = [run, finish](Status s) {
        bool given_up;
        {
          std::lock_guard<std::mutex> lock(run->mu);
          given_up = run->done;
        }
        if (given_up) { finish(std::nullopt); return; }  // the caller left: close it
        if (s.ok()) return;
        // Refused before the channel existed: the channel; after: the exec request.
        const char* tmpl = run->channel_opened ? "远端命令执行失败: {}" : "打开 exec 通道失败: {}";
        finish(EngineError::ssh(fill(tmpl, s.error())).to_error());
      };
      cb.on_data = [run, finish](std::string_view data, bool is_stderr) {
        bool stop;
        {
          std::lock_guard<std::mutex> lock(run->mu);
          if (run->done) return;
          stop = run->out.add(data, is_stderr);
        }
        if (stop) finish(std::nullopt);
      };
      cb.on_eof = [finish] { finish(std::nullopt); };
      cb.on_close = [run, finish](std::optional<int>) {
        run->closing = true;  // nothing left to close
        finish(std::nullopt);
      };
      conn->assert_owner_thread();
      run->id = conn->open_channel(ChannelSpec{ChannelSpec::Kind::Exec, command, 0}, std::move(cb));
      // The caller may have given up while the open was being sent.
      bool given_up;
      {
        std::lock_guard<std::mutex> lock(run->mu);
        given_up = run->done;
      }
      if (given_up) give_up();
    });
    if (!posted) return EngineError::ssh(fill("打开 exec 通道失败: {}", "连接已断开")).to_error();

    std::unique_lock<std::mutex> lock(run->mu);
    if (!run->cv.wait_until(lock, deadline, [&] { return run->done; })) {
      run->done = true;
      lock.unlock();
      // Give the channel up towards the server; a command still running is ended there.
      conn_->post([run, finish] { finish(std::nullopt); });
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
      return EngineError::internal(fill("远端命令超时（{} ms）", ms)).to_error();
    }
    if (run->failure) return std::move(*run->failure);
    return run->out.text();
  }

 private:
  std::shared_ptr<Connection> conn_;
};

}  // namespace

std::shared_ptr<engine::RemoteExec> make_remote_exec(std::shared_ptr<Connection> conn) {
  return std::make_shared<ConnectionExec>(std::move(conn));
}

}  // namespace pelko::ssh
