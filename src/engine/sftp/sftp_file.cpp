// RemoteFile over an SFTP session (see sftp_file.h).
#include "engine/sftp/sftp_file.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace pelko::sftp {

using engine::RemoteFile;

namespace {

// Shared between the file and the callbacks of its requests, which may outlive it.
struct FileState {
  std::mutex mu;
  std::condition_variable cv;
  int writes_in_flight = 0;
  int reads_in_flight = 0;
  std::optional<std::string> write_error;  // first failed write; sticky
};

class SftpFile final : public RemoteFile {
 public:
  SftpFile(std::shared_ptr<Session> s, std::string handle)
      : session_(std::move(s)), handle_(std::move(handle)), state_(std::make_shared<FileState>()) {}

  ~SftpFile() override {
    if (closed_) return;
    // Not closed by the caller: release the handle without waiting for the answer.
    session_->submit([h = handle_](Core* c, const std::string&) {
      if (c) c->close(h, [](Status) {});
    });
  }

  std::future<Result<std::string>> read_async(uint64_t offset, uint32_t len) override {
    auto p = std::make_shared<std::promise<Result<std::string>>>();
    auto f = p->get_future();
    if (closed_) {
      p->set_value(Err("文件已关闭"));
      return f;
    }
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      ++state_->reads_in_flight;
    }
    session_->submit([p, st = state_, h = handle_, offset, len](Core* c, const std::string& err) {
      auto done = [p, st](Result<std::string> r) {
        {
          std::lock_guard<std::mutex> lock(st->mu);
          --st->reads_in_flight;
        }
        st->cv.notify_all();
        p->set_value(std::move(r));
      };
      if (!c) { done(Err(err)); return; }
      c->read(h, offset, len, std::move(done));
    });
    return f;
  }

  std::future<Status> write_async(uint64_t offset, std::string data) override {
    auto p = std::make_shared<std::promise<Status>>();
    auto f = p->get_future();
    if (closed_) {
      p->set_value(Err("文件已关闭"));
      return f;
    }
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      ++state_->writes_in_flight;
    }
    session_->submit([p, st = state_, h = handle_, offset, data = std::move(data)](
                         Core* c, const std::string& err) mutable {
      auto done = [p, st](Status s) {
        {
          std::lock_guard<std::mutex> lock(st->mu);
          --st->writes_in_flight;
          if (!s.ok() && !st->write_error) st->write_error = s.error();
        }
        st->cv.notify_all();
        p->set_value(std::move(s));
      };
      if (!c) { done(Err(err)); return; }
      c->write(h, offset, std::move(data), std::move(done));
    });
    return f;
  }

  std::future<Status> truncate_async(uint64_t size) override {
    auto p = std::make_shared<std::promise<Status>>();
    auto f = p->get_future();
    if (closed_) {
      p->set_value(Err("文件已关闭"));
      return f;
    }
    session_->submit([p, h = handle_, size](Core* c, const std::string& err) {
      if (!c) { p->set_value(Err(err)); return; }
      c->set_size(h, size, [p](Status s) { p->set_value(std::move(s)); });
    });
    return f;
  }

  // The fsync goes out behind the writes already sent, without waiting for their
  // acknowledgements: the server handles one handle's requests in order, so its answer
  // still comes after every write has reached the file.
  Status flush() override {
    if (closed_) return close_result_;
    std::optional<std::future<Status>> synced = send_fsync();
    if (Status w = wait_writes(); !w) {
      if (synced) (void)synced->get();
      return w;
    }
    return synced ? synced->get() : Status::Ok();
  }

  // The fsync and the CLOSE both go out at once, behind the writes.
  Status finish() override {
    if (closed_) return close_result_;
    closed_ = true;
    std::optional<std::future<Status>> synced = send_fsync();
    {
      std::unique_lock<std::mutex> lock(state_->mu);
      state_->cv.wait(lock, [&] { return state_->reads_in_flight == 0; });
    }
    std::future<Status> closing = session_->close_handle(handle_);
    Status w = wait_writes();
    Status f = synced ? synced->get() : Status::Ok();
    Status c = closing.get();
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      // close() reports a failed write like this too.
      close_result_ = !w ? std::move(w) : (!f ? std::move(f) : std::move(c));
    }
    return close_result_;
  }

  std::future<Status> finish_async() override {
    auto p = std::make_shared<std::promise<Status>>();
    auto f = p->get_future();
    if (closed_) {
      p->set_value(close_result_);
      return f;
    }
    closed_ = true;
    // The answers of the fsync (when offered) and the CLOSE, the first failure winning;
    // the promise is kept once both are in.
    struct Outcome {
      std::mutex mu;
      int pending = 1;
      Status fsync;
      Status close;
    };
    auto out = std::make_shared<Outcome>();
    const bool sync = session_->has_fsync();
    if (sync) out->pending = 2;
    auto settle = [p, out, st = state_](bool is_close, Status s) {
      std::lock_guard<std::mutex> lock(out->mu);
      (is_close ? out->close : out->fsync) = std::move(s);
      if (--out->pending > 0) return;
      std::optional<std::string> write_error;
      {
        std::lock_guard<std::mutex> l(st->mu);
        write_error = st->write_error;
      }
      if (write_error) p->set_value(Err(*write_error));
      else if (!out->fsync) p->set_value(out->fsync);
      else p->set_value(out->close);
    };
    session_->submit([settle, sync, h = handle_](Core* c, const std::string& err) {
      if (!c) {
        if (sync) settle(false, Err(err));
        settle(true, Err(err));
        return;
      }
      if (sync) c->fsync(h, [settle](Status s) { settle(false, std::move(s)); });
      c->close(h, [settle](Status s) { settle(true, std::move(s)); });
    });
    return f;
  }

  Status close() override {
    if (closed_) return close_result_;
    closed_ = true;
    {
      std::unique_lock<std::mutex> lock(state_->mu);
      state_->cv.wait(lock, [&] { return state_->writes_in_flight == 0 && state_->reads_in_flight == 0; });
    }
    Status closed = session_->close_handle(handle_).get();
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      if (state_->write_error) close_result_ = Err(*state_->write_error);
      else close_result_ = std::move(closed);
    }
    return close_result_;
  }

 private:
  std::optional<std::future<Status>> send_fsync() {
    if (!session_->has_fsync()) return std::nullopt;
    auto p = std::make_shared<std::promise<Status>>();
    auto f = p->get_future();
    session_->submit([p, h = handle_](Core* c, const std::string& err) {
      if (!c) { p->set_value(Err(err)); return; }
      c->fsync(h, [p](Status s) { p->set_value(std::move(s)); });
    });
    return f;
  }

  // Waits until every write sent so far is answered; the first failed write's text.
  Status wait_writes() {
    std::unique_lock<std::mutex> lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->writes_in_flight == 0; });
    if (state_->write_error) return Err(*state_->write_error);
    return Status::Ok();
  }

  std::shared_ptr<Session> session_;
  std::string handle_;
  std::shared_ptr<FileState> state_;
  std::atomic<bool> closed_{false};  // one caller closes; the flag only guards reuse
  Status close_result_;
};

}  // namespace

std::unique_ptr<RemoteFile> make_remote_file(std::shared_ptr<Session> session, std::string handle) {
  return std::make_unique<SftpFile>(std::move(session), std::move(handle));
}

}  // namespace pelko::sftp
