// SFTP session over a local program's pipes (see sftp_pipe.h).
#include "engine/sftp/sftp_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "util/text.h"

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace pelko::sftp {

namespace {

// Sole owner of one descriptor: moving leaves the source at -1, and reset closes the held
// descriptor before taking the new one, so each descriptor is closed once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept { reset(o.release()); return *this; }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { int f = fd_; fd_ = -1; return f; }
  void reset(int f = -1) { if (fd_ >= 0) ::close(fd_); fd_ = f; }

 private:
  int fd_;
};

// The owner thread of one pipe pair. It keeps itself alive (shared_from_this) until the
// program's output has ended and the program is reaped.
class PipeLoop final : public Port, public std::enable_shared_from_this<PipeLoop> {
 public:
  PipeLoop(pid_t pid, Fd to_child, Fd from_child, Fd wake)
      : pid_(pid), to_(std::move(to_child)), from_(std::move(from_child)), wake_(std::move(wake)) {}

  // The detached thread holds a shared_ptr to this loop, so it lives until loop() returns; the
  // session is held only weakly. Requires that the object is already owned by a shared_ptr, which
  // shared_from_this needs.
  void run(std::weak_ptr<Session> session) {
    session_ = std::move(session);
    auto self = shared_from_this();
    std::thread([self] { self->loop(); }).detach();
  }

  // Returns false once the loop has ended. The eventfd counter adds up, so several posts before
  // one read still produce a single wake-up of poll.
  bool post(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (ended_) return false;
      tasks_.push_back(std::move(fn));
    }
    uint64_t one = 1;
    ssize_t n = ::write(wake_.get(), &one, sizeof one);
    (void)n;
    return true;
  }
  bool on_owner_thread() const override { return std::this_thread::get_id() == owner_; }

  // Runs on the owner thread, which alone touches out_. Bytes are dropped once the write end is
  // closed.
  void write(std::string bytes) override {
    if (to_.get() < 0 || bytes.empty()) return;
    out_.push_back(std::move(bytes));
    pump_out();
  }
  // Closing the write end gives the program end of input; the loop itself ends only when the
  // program's output ends.
  void close() override {
    out_.clear();
    to_.reset();  // end of input: sftp-server exits
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }

 private:
  // Writes until the pipe is full. On EAGAIN the rest stays queued and the loop watches POLLOUT.
  // out_off_ marks a partial write: a 100-byte piece with 60 bytes written leaves out_off_ at 60.
  // Any other error drops the queue and closes the pipe.
  void pump_out() {
    while (!out_.empty() && to_.get() >= 0) {
      std::string& s = out_.front();
      ssize_t n = ::write(to_.get(), s.data() + out_off_, s.size() - out_off_);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return;
        out_.clear();
        to_.reset();
        return;
      }
      out_off_ += size_t(n);
      if (out_off_ == s.size()) { out_.pop_front(); out_off_ = 0; }
    }
  }

  // The read resets the eventfd counter to zero. Tasks run after the swap, without mu_ held, so a
  // task can call post itself.
  void run_tasks() {
    uint64_t v;
    ssize_t n = ::read(wake_.get(), &v, sizeof v);
    (void)n;
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(mu_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t();
  }

  void loop() {
    owner_ = std::this_thread::get_id();
    std::string buf(256 * 1024, '\0');
    while (from_.get() >= 0) {
      // poll ignores the entry while its fd is -1, so POLLOUT is watched only while output is
      // queued.
      pollfd fds[3] = {{from_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}, {-1, POLLOUT, 0}};
      if (!out_.empty() && to_.get() >= 0) fds[2].fd = to_.get();
      int r = ::poll(fds, 3, -1);
      if (r < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) run_tasks();
      if (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) {
        if (fds[2].revents & (POLLERR | POLLHUP)) { out_.clear(); to_.reset(); }
        else pump_out();
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::read(from_.get(), buf.data(), buf.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero is end of file: the program closed its output or exited.
        if (n <= 0) break;
        if (auto s = session_.lock()) s->on_data(std::string_view(buf.data(), size_t(n)));
      }
    }
    from_.reset();
    to_.reset();
    if (auto s = session_.lock()) s->on_closed(kChannelClosed);
    // Posts that raced with the end still run, so nobody waits on them forever.
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ended_ = true;
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t();
    // Reaps the child after the session has been told and the raced tasks have run.
    if (pid_ > 0) {
      int st;
      while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {}
    }
  }

  pid_t pid_;
  Fd to_, from_, wake_;
  std::weak_ptr<Session> session_;
  std::thread::id owner_;
  std::mutex mu_;
  bool ended_ = false;
  std::deque<std::function<void()>> tasks_;
  std::deque<std::string> out_;  // owner thread only
  size_t out_off_ = 0;
};

// Both pipes are close-on-exec; the dup2 copies on 0 and 1 survive the exec, and stderr goes to
// /dev/null. On each early return the Fd wrappers close whatever was already opened.
Result<std::shared_ptr<PipeLoop>> spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return Err("没有要启动的程序");
  int in_p[2], out_p[2];
  if (::pipe2(in_p, O_CLOEXEC) != 0) return Err(std::strerror(errno));
  Fd in_r(in_p[0]), in_w(in_p[1]);
  if (::pipe2(out_p, O_CLOEXEC) != 0) return Err(std::strerror(errno));
  Fd out_r(out_p[0]), out_w(out_p[1]);
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return Err(std::strerror(errno));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_r.get(), 0);
  posix_spawn_file_actions_adddup2(&fa, out_w.get(), 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return Err(std::strerror(rc));
  // The parent drops the child's ends, so a read sees end of file once the program exits.
  in_r.reset();
  out_w.reset();
  ::fcntl(in_w.get(), F_SETFL, ::fcntl(in_w.get(), F_GETFL) | O_NONBLOCK);
  ::fcntl(out_r.get(), F_SETFL, ::fcntl(out_r.get(), F_GETFL) | O_NONBLOCK);
  return std::make_shared<PipeLoop>(pid, std::move(in_w), std::move(out_r), std::move(wake));
}

}  // namespace

// The deadline is fixed before the spawn, so limit covers the start and the version exchange
// together.
Result<std::shared_ptr<Session>> open_pipe_session(const std::vector<std::string>& argv,
                                                   std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // A writer to a program that has ended must not kill us with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  auto loop = spawn(argv);
  if (!loop.ok()) return Err(fill(kHandshakeFailed, loop.error()));
  auto session = Session::create();
  // The session is attached before the thread starts, so data arriving early has somewhere to go.
  session->attach(*loop);
  (*loop)->run(session);
  std::weak_ptr<Session> weak = session;
  (*loop)->post([weak] { if (auto s = weak.lock()) s->start_on_owner(); });
  // An empty result means nothing settled before the deadline.
  auto ready = session->wait_ready(deadline);
  if (!ready) return Err(kNoAnswer);
  if (!ready->ok()) return Err(fill(kHandshakeFailed, ready->error()));
  return session;
}

}  // namespace pelko::sftp
