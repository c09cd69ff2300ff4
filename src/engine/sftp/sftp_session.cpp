// SFTP session over an owner-thread byte channel (see sftp_session.h).
#include "engine/sftp/sftp_session.h"

#include <cassert>
#include <utility>

namespace pelko::sftp {

namespace {
// Failure text given to every queued op when the owner thread can no longer take a drain task.
const char kGone[] = "连接已断开";

// std::function needs a copyable callable and a promise is move-only, so the promise sits behind a
// shared_ptr. The Op lambda and the core's reply callback can then each carry a copy while the
// caller keeps the future.
template <typename T>
struct Call {
  std::shared_ptr<std::promise<T>> p = std::make_shared<std::promise<T>>();
  std::future<T> future() { return p->get_future(); }
};
}  // namespace

std::shared_ptr<Session> Session::create() {
  // The constructor is private, so the session is built with new rather than make_shared.
  auto s = std::shared_ptr<Session>(new Session());
  // The future is taken once here and shared, so wait_ready can call get() from any thread, and
  // more than once.
  s->ready_ = s->ready_promise_.get_future().share();
  return s;
}

Session::~Session() {
  // The posted task captures only the port, since the session is being destroyed and must not be
  // reached from the owner thread afterwards.
  if (port_ && !closed_) {
    auto port = port_;
    port->post([port] { port->close(); });
  }
}

void Session::attach(std::shared_ptr<Port> port) { port_ = std::move(port); }

void Session::set_ready(Status s) {
  // The first outcome wins. A channel that closes after the version exchange must not set the
  // promise a second time, because a second set_value throws.
  if (ready_set_) return;
  ready_set_ = true;
  // Copied before the promise is set, so a thread that returns from wait_ready sees the final
  // value.
  has_fsync_ = core_.has_fsync();
  ready_promise_.set_value(std::move(s));
}

void Session::start_on_owner() {
  // Held weakly, so the core's callback does not keep the session alive.
  std::weak_ptr<Session> weak = weak_from_this();
  core_.start([weak](Status s) {
    if (auto self = weak.lock()) self->set_ready(std::move(s));
  });
  // Sends the INIT bytes that start() left in the core's output.
  flush();
}

void Session::on_data(std::string_view bytes) {
  core_.feed(bytes);
  flush();
}

void Session::on_closed(std::string reason) {
  // Set before the core fails, so closed() already reports the end while pending callbacks run.
  closed_ = true;
  core_.fail(reason);
  // Resolves wait_ready with the core's failure only if the version exchange had not finished yet.
  set_ready(Err(core_.failure()));
}

void Session::on_open_refused(std::string text) {
  {
    // Guarded by its own mutex because refused_text() is read from the opener's thread while this
    // runs on the owner thread.
    std::lock_guard<std::mutex> lock(refused_mu_);
    refused_ = text;
  }
  on_closed(std::move(text));
}

std::optional<std::string> Session::refused_text() {
  std::lock_guard<std::mutex> lock(refused_mu_);
  return refused_;
}

std::optional<Status> Session::wait_ready(std::chrono::steady_clock::time_point deadline) {
  if (ready_.wait_until(deadline) != std::future_status::ready) {
    // On timeout the channel is closed and nullopt is returned.
    shutdown();
    return std::nullopt;
  }
  return ready_.get();
}

void Session::shutdown() {
  std::weak_ptr<Session> weak = weak_from_this();
  auto port = port_;
  // If post fails or there is no port, no on_closed will ever arrive, so closed_ is set here
  // directly.
  bool posted = port && port->post([weak, port] {
    port->close();
    if (auto self = weak.lock()) self->on_closed(kChannelClosed);
  });
  if (!posted) closed_ = true;
}

void Session::submit(Op op) {
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(op));
    // Only the first submit after a drain posts a task. Three submits before the owner thread runs
    // lead to one drain that handles all three.
    if (!drain_posted_) drain_posted_ = post = true;
  }
  if (!post) return;
  std::weak_ptr<Session> weak = weak_from_this();
  // If the task is posted, the owner thread answers; otherwise the queue is failed on the caller's
  // thread.
  if (port_ && port_->post([weak] { if (auto self = weak.lock()) self->drain(); })) return;
  // The owner thread is gone: nothing will ever answer, so fail what is queued here.
  std::vector<Op> ops;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ops.swap(queue_);
    drain_posted_ = false;
  }
  closed_ = true;
  // Runs outside the lock, so an op that calls submit again cannot deadlock.
  for (auto& o : ops) o(nullptr, kGone);
}

void Session::drain() {
  std::vector<Op> ops;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ops.swap(queue_);
    // Cleared before the ops run, so a submit made from inside an op posts a new drain.
    drain_posted_ = false;
  }
  for (auto& o : ops) o(&core_, std::string());
  // Every request encoded in this batch goes to the channel in one pass.
  flush();
}

void Session::flush() {
  // Owner thread only, because it writes to the port directly.
  if (!core_.has_output()) return;
  for (auto& piece : core_.take_output()) port_->write(std::move(piece));
}

// ---- future-returning requests ----

std::future<Result<std::string>> Session::open(std::string path, uint32_t pflags) {
  Call<Result<std::string>> c;
  auto f = c.future();
  // The op only encodes the request; the core's callback completes the future when the reply is
  // decoded.
  submit([p = c.p, path = std::move(path), pflags](Core* core, const std::string& err) {
    if (!core) { p->set_value(Err(err)); return; }
    core->open(path, pflags, [p](Result<std::string> r) { p->set_value(std::move(r)); });
  });
  return f;
}

std::future<Status> Session::close_handle(std::string handle) {
  Call<Status> c;
  auto f = c.future();
  submit([p = c.p, handle = std::move(handle)](Core* core, const std::string& err) {
    if (!core) { p->set_value(Err(err)); return; }
    core->close(handle, [p](Status s) { p->set_value(std::move(s)); });
  });
  return f;
}

namespace {
// Reads a folder to its end on the owner thread, then closes the handle; the first
// failure wins, and the handle is closed on failure too.
struct Lister : std::enable_shared_from_this<Lister> {
  Core* core;
  std::string handle;
  std::vector<Name> names;
  size_t bytes = 0;  // name text kept so far
  std::shared_ptr<std::promise<Result<std::vector<Name>>>> p;
  std::shared_ptr<std::atomic<uint64_t>> progress;  // may be null

  // The next readdir is issued from inside the reply callback, and capturing self keeps the Lister
  // alive between replies.
  void next() {
    auto self = shared_from_this();
    core->readdir(handle, [self](Result<std::vector<Name>> r) {
      if (self->progress) self->progress->fetch_add(1);
      if (!r.ok()) { self->finish(Err(r.error())); return; }
      // An empty batch ends the listing as a success.
      if (r->empty()) { self->finish(Status::Ok()); return; }
      for (auto& n : *r) {
        n.longname.clear();  // never shown; only the name and attributes are kept
        self->bytes += n.filename.size();
        self->names.push_back(std::move(n));
      }
      // The limits are checked after a whole batch is appended. For example, 199990 names plus a
      // batch of 100 gives 200090, which fails and frees the names.
      if (self->names.size() > kMaxListEntries || self->bytes > kMaxListBytes) {
        self->names = {};
        self->finish(Err(kListTooLongText));
        return;
      }
      self->next();
    });
  }
  // The handle is always closed. The listing's own failure outranks a close failure, and names
  // reach the promise only when both succeed.
  void finish(Status s) {
    auto self = shared_from_this();
    core->close(handle, [self, s = std::move(s)](Status closed) mutable {
      if (!s.ok()) { self->p->set_value(Err(s.error())); return; }
      if (!closed.ok()) { self->p->set_value(Err(closed.error())); return; }
      self->p->set_value(std::move(self->names));
    });
  }
};
}  // namespace

std::future<Result<std::vector<Name>>> Session::list_dir(std::string path,
                                                         std::shared_ptr<std::atomic<uint64_t>> progress) {
  Call<Result<std::vector<Name>>> c;
  auto f = c.future();
  submit([p = c.p, path = std::move(path), progress](Core* core, const std::string& err) {
    if (!core) { p->set_value(Err(err)); return; }
    core->opendir(path, [p, core, progress](Result<std::string> h) {
      if (!h.ok()) { p->set_value(Err(h.error())); return; }
      // Counts the opendir reply; the Lister then adds one for each readdir reply.
      if (progress) progress->fetch_add(1);
      auto l = std::make_shared<Lister>();
      l->core = core;
      l->handle = std::move(h.value());
      l->p = p;
      l->progress = progress;
      l->next();
    });
  });
  return f;
}

std::future<Result<Attrs>> Session::stat(std::string path) {
  Call<Result<Attrs>> c;
  auto f = c.future();
  submit([p = c.p, path = std::move(path)](Core* core, const std::string& err) {
    if (!core) { p->set_value(Err(err)); return; }
    core->stat(path, [p](Result<Attrs> r) { p->set_value(std::move(r)); });
  });
  return f;
}

namespace {
// Shared path for requests answered only by a Status; fn gets the core and a callback that
// completes the promise.
template <typename Fn>
std::future<Status> status_call(Session& s, Fn fn) {
  Call<Status> c;
  auto f = c.future();
  s.submit([p = c.p, fn = std::move(fn)](Core* core, const std::string& err) {
    if (!core) { p->set_value(Err(err)); return; }
    fn(*core, [p](Status st) { p->set_value(std::move(st)); });
  });
  return f;
}
}  // namespace

std::future<Status> Session::remove(std::string path) {
  return status_call(*this, [path = std::move(path)](Core& c, Core::StatusCb cb) { c.remove(path, std::move(cb)); });
}
std::future<Status> Session::mkdir(std::string path) {
  return status_call(*this, [path = std::move(path)](Core& c, Core::StatusCb cb) { c.mkdir(path, std::move(cb)); });
}
std::future<Status> Session::rmdir(std::string path) {
  return status_call(*this, [path = std::move(path)](Core& c, Core::StatusCb cb) { c.rmdir(path, std::move(cb)); });
}
std::future<Status> Session::rename(std::string from, std::string to) {
  return status_call(*this, [from = std::move(from), to = std::move(to)](Core& c, Core::StatusCb cb) {
    c.rename(from, to, std::move(cb));
  });
}

std::future<Result<std::vector<Name>>> Session::realpath(std::string path) {
  Call<Result<std::vector<Name>>> c;
  auto f = c.future();
  submit([p = c.p, path = std::move(path)](Core* core, const std::string& err) {
    if (!core) { p->set_value(Err(err)); return; }
    core->realpath(path, [p](Result<std::vector<Name>> r) { p->set_value(std::move(r)); });
  });
  return f;
}

}  // namespace pelko::sftp
