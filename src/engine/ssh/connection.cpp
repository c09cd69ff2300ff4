// The owner loop of a Connection: posted work, timers, keep-alive and the end; the channels
// it steps are in channel_state.cpp. Everything here runs on the owner thread except
// post(), close(), wait_closed() and alive().
#include <libssh/server.h>  // ssh_send_keepalive

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <utility>

#include "engine/ssh/connection_impl.h"
#include "util/log.h"
#include "util/text.h"

namespace pelko::ssh {
namespace {

int on_wake(socket_t fd, int, void* ud) {
  uint64_t v;
  while (::read(fd, &v, sizeof v) > 0) {
  }
  auto* impl = static_cast<Connection::Impl*>(ud);
  impl->assert_owner();
  impl->dirty = true;
  return 0;
}

}  // namespace

// Reads and drops what still comes on `fd` until the peer closes it or `limit` passes.
static void drain_until_closed(int fd, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  char sink[16384];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    struct pollfd p {fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    ssize_t got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
  }
}

void Connection::Impl::disconnect(bool linger) {
  if (session && !disconnected) {
    // libssh closes its socket as it disconnects: a second handle keeps the connection
    // open for the server's last output and its own close.
    int kept = -1;
    if (linger && sock_fd >= 0 && ssh_is_connected(session)) kept = ::fcntl(sock_fd, F_DUPFD_CLOEXEC, 0);
    ssh_disconnect(session);
    if (kept >= 0) {
      ::shutdown(kept, SHUT_WR);
      drain_until_closed(kept, kCloseLinger);
      ::close(kept);
    }
  }
  disconnected = true;
}

void Connection::Impl::free_session() {
  for (auto& [id, c] : channels) c->ch.end(false);
  if (session) {
    disconnect();
    ssh_free(session);
    session = nullptr;
  }
  if (sock_fd >= 0) {
    struct stat st {};
    if (::fstat(sock_fd, &st) == 0 && st.st_ino == sock_ino && S_ISSOCK(st.st_mode)) ::close(sock_fd);
    sock_fd = -1;
  }
}

void Connection::Impl::wake() {
  uint64_t one = 1;
  if (wake_fd) {
    ssize_t r = ::write(wake_fd.get(), &one, sizeof one);
    (void)r;
  }
}

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Connection::~Connection() {
  if (impl_->thread.joinable()) {
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
      impl_->thread.detach();
    } else {
      impl_->close_requested = true;
      impl_->wake();
      impl_->thread.join();
    }
  }
}

bool Connection::post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    if (!impl_->accepting) return false;
    impl_->posted.push_back(std::move(fn));
  }
  impl_->wake();
  return true;
}

bool Connection::post_urgent(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    if (!impl_->accepting) return false;
    impl_->urgent.push_back(std::move(fn));
    impl_->urgent_waiting.store(true, std::memory_order_release);
  }
  impl_->wake();
  return true;
}

bool Connection::on_owner_thread() const { return impl_->owner_id.load() == std::this_thread::get_id(); }

void Connection::assert_owner_thread() const { assert(on_owner_thread()); }

void Connection::close() {
  impl_->close_requested = true;
  impl_->wake();
}

void Connection::wait_closed() {
  std::unique_lock<std::mutex> l(impl_->mu);
  impl_->exited_cv.wait(l, [&] { return impl_->exited; });
}

bool Connection::alive() const { return impl_->alive.load(); }

int Connection::keepalive_probes() const { return impl_->keepalive_probes.load(std::memory_order_relaxed); }

std::chrono::microseconds Connection::round_trip() const {
  return std::chrono::microseconds(impl_->round_trip_us.load(std::memory_order_relaxed));
}

void Connection::Impl::confirmed_in(Clock::duration took) {
  int64_t us = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(took).count());
  int64_t seen = round_trip_us.load(std::memory_order_relaxed);
  if (seen == 0 || us < seen) round_trip_us.store(us, std::memory_order_relaxed);
}

std::string Connection::end_reason() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->end_reason;
}

TimerId Connection::add_timer(std::chrono::milliseconds after, std::function<void()> fn) {
  impl_->assert_owner();
  TimerId id = impl_->next_timer++;
  auto due = Clock::now() + after;
  impl_->timers.emplace(id, Impl::Timer{due, std::move(fn)});
  impl_->timer_order.emplace(due, id);
  return id;
}

void Connection::cancel_timer(TimerId id) {
  impl_->assert_owner();
  auto it = impl_->timers.find(id);
  if (it == impl_->timers.end()) return;
  auto range = impl_->timer_order.equal_range(it->second.due);
  for (auto o = range.first; o != range.second; ++o) {
    if (o->second == id) {
      impl_->timer_order.erase(o);
      break;
    }
  }
  impl_->timers.erase(it);
}

void Connection::set_on_end(std::function<void(const std::string&)> fn) {
  impl_->assert_owner();
  impl_->on_end = std::move(fn);
}

// ---- the loop ----

void Connection::Impl::run() {
  assert_owner();
  event = ssh_event_new();
  ssh_event_add_session(event, session);
  ssh_event_add_fd(event, wake_fd.get(), POLLIN, on_wake, this);

  if (opts.keepalive_interval.count() > 0) {
    keepalive_seen_bytes = counter.in_bytes;
    auto conn = self.lock();
    conn->assert_owner_thread();
    conn->add_timer(opts.keepalive_interval, [this] {
      assert_owner();
      keepalive_tick();
    });
  }

  for (;;) {
    if (close_requested) {
      shutdown("");
      break;
    }
    int timeout = next_timeout_ms();
    dirty = false;
    ssh_event_dopoll(event, timeout);
    // libssh takes at most 4 KiB from the socket per poll. While data keeps coming, take in
    // up to 64 KiB before handling it, so busy output costs a sixteenth of the passes; the
    // bound, and a keystroke waiting, keep urgent work from waiting behind more than a
    // few short polls.
    for (int extra = 0; extra < 15 && !urgent_waiting.load(std::memory_order_acquire); ++extra) {
      uint64_t before = counter.in_bytes;
      ssh_event_dopoll(event, 0);
      if (counter.in_bytes == before) break;
    }

    // Keystrokes first, and out on the wire before this pass's bulk work (an upload's
    // next half megabyte) is even handed to libssh.
    run_urgent();
    std::deque<std::function<void()>> work;
    {
      std::lock_guard<std::mutex> l(mu);
      work.swap(posted);
    }
    for (auto& fn : work) {
      fn();
      // A keystroke posted while bulk work runs goes before the rest of it.
      if (urgent_waiting.load(std::memory_order_acquire)) run_urgent();
    }
    run_timers();
    step_channels();

    if (!alive) break;  // keep-alive gave up
    if (ssh_is_connected(session) == 0) {
      std::string why = ssh_get_error(session);
      if (why.empty()) why = "connection closed by the server";
      shutdown(why);
      break;
    }
  }

  // Work posted before the end still runs, against a dead connection: channels opened now
  // fail at once, so nobody waits for an answer that cannot come.
  for (;;) {
    bool any = run_urgent();
    std::deque<std::function<void()>> work;
    {
      std::lock_guard<std::mutex> l(mu);
      work.swap(posted);
    }
    if (work.empty() && !any) break;
    for (auto& fn : work) fn();
    step_channels();
  }

  ssh_event_remove_fd(event, wake_fd.get());
  ssh_event_remove_session(event, session);
  ssh_event_free(event);
  event = nullptr;
  free_session();
  timers.clear();
  timer_order.clear();
  channels.clear();
}

bool Connection::Impl::run_urgent() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> l(mu);
    work.swap(urgent);
    urgent_waiting.store(false, std::memory_order_relaxed);
  }
  if (work.empty()) return false;
  for (auto& fn : work) fn();
  step_channels(true);
  return true;
}

int Connection::Impl::next_timeout_ms() {
  if (dirty) return 0;
  {
    std::lock_guard<std::mutex> l(mu);
    if (!posted.empty() || !urgent.empty() || close_requested) return 0;
  }
  if (timer_order.empty()) return -1;
  auto d = timer_order.begin()->first - Clock::now();
  if (d <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::min<int64_t>(ms, 60 * 60 * 1000));
}

void Connection::Impl::run_timers() {
  auto now = Clock::now();
  while (!timer_order.empty() && timer_order.begin()->first <= now) {
    TimerId id = timer_order.begin()->second;
    timer_order.erase(timer_order.begin());
    auto it = timers.find(id);
    if (it == timers.end()) continue;
    auto fn = std::move(it->second.fn);
    timers.erase(it);
    if (fn) fn();
    if (!alive) return;
  }
}

void Connection::Impl::keepalive_tick() {
  if (!alive) return;
  // Anything from the server since the last expiry answers the probes sent before it.
  if (counter.in_bytes != keepalive_seen_bytes) {
    keepalive_seen_bytes = counter.in_bytes;
    keepalive_missed = 0;
  }
  if (keepalive_missed >= opts.keepalive_max) {
    trace("ssh", "keep-alive: no answer, closing");
    shutdown(kKeepaliveTimeout);
    return;
  }
  ++keepalive_missed;  // this probe counts as unanswered until something arrives
  keepalive_probes.fetch_add(1, std::memory_order_relaxed);
  // The first call may only collect the answer to the previous request; the second then
  // sends a new one. While a request is unanswered both calls only look for its answer.
  ssh_send_keepalive(session);
  ssh_send_keepalive(session);
  if (auto conn = self.lock()) {
    conn->assert_owner_thread();
    conn->add_timer(opts.keepalive_interval, [this] {
      assert_owner();
      keepalive_tick();
    });
  }
}

void Connection::Impl::shutdown(const std::string& reason) {
  if (shut_down) return;
  shut_down = true;
  // Our own close of a connection that still works says goodbye and waits for the answer.
  const bool linger = reason.empty() && alive;
  alive = false;
  {
    std::lock_guard<std::mutex> l(mu);
    end_reason = reason;
  }
  for (auto& [id, c] : channels) {
    if (!has_ended(c->state)) {
      finish_channel(*c, std::nullopt);
    }
    c->ch.end(false);
  }
  disconnect(linger);
  if (on_end) {
    auto fn = std::move(on_end);
    fn(reason);
  }
  std::lock_guard<std::mutex> l(mu);
  accepting = false;
}

}  // namespace pelko::ssh
