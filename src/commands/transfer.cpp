#include "commands/transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <optional>

#include "commands/command.h"
#include "commands/pipeline_depth.h"
#include "util/text.h"

namespace pelko::commands {

unique_fd open_local_file(const std::string& path, int flags, mode_t mode) {
  unique_fd file(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode));
  if (file.get() >= 0) ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  return file;
}

std::string os_error_text(int err) { return fill("{} (os error {})", std::strerror(err), err); }

std::string remote_name(std::string_view remote) {
  auto slash = remote.rfind('/');
  return std::string(slash == std::string_view::npos ? remote : remote.substr(slash + 1));
}

ProgressClock::ProgressClock(EventSink& events, std::string task, std::string name, std::string_view dir,
                             uint64_t total, Now now)
    : events_(events),
      task_(std::move(task)),
      name_(std::move(name)),
      dir_(dir),
      total_(total),
      now_(std::move(now)),
      last_(now_()) {}

void ProgressClock::tick(uint64_t done) {
  auto now = now_();
  if (now - last_ < kReportInterval) return;  // steady_clock never goes backwards
  last_ = now;
  send(done, total_);
}

void ProgressClock::finish(uint64_t done) { send(done, std::max(total_, done)); }

void ProgressClock::send(uint64_t done, uint64_t total) {
  std::string payload = "{\"task\":" + json_string(task_) + ",\"name\":" + json_string(name_) +
                        ",\"dir\":" + json_string(dir_) + ",\"done\":" + std::to_string(done) +
                        ",\"total\":" + std::to_string(total) + "}";
  events_.emit("sftp_progress", std::move(payload));
}

namespace {

// Reads up to len bytes at the file's current position, repeating short reads.
// Returns the count (0 at the end), or -errno.
ssize_t read_full(int fd, char* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = ::read(fd, buf + got, len - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

int write_full(int fd, const char* p, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

// How often a wait for the server looks at the cancel flag, and how long requests still
// in flight may take to be answered once a cancel was seen: a healthy server answers them
// well within it (so the destination keeps every chunk sent), a stalled one is left behind.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);
constexpr auto kCancelGrace = std::chrono::milliseconds(400);

// Waits for f until it is ready or the cancel flag is seen set; true when ready.
template <typename T>
bool ready_or_cancelled(std::future<T>& f, const std::atomic<bool>& cancel) {
  while (f.wait_for(kCancelPoll) != std::future_status::ready) {
    if (cancel.load(std::memory_order_relaxed)) return false;
  }
  return true;
}

// Waits for f while the transfer ends; once the cancel flag is seen, at most until the
// grace deadline (set then). True when ready.
template <typename T>
bool settled(std::future<T>& f, const std::atomic<bool>& cancel,
             std::optional<std::chrono::steady_clock::time_point>& grace_until) {
  if (!grace_until) {
    if (ready_or_cancelled(f, cancel)) return true;
    grace_until = std::chrono::steady_clock::now() + kCancelGrace;
  }
  return f.wait_until(*grace_until) == std::future_status::ready;
}

}  // namespace

Status upload_file(int fd, engine::RemoteFile& dst, const std::atomic<bool>& cancel, const CopyTexts& texts,
                   const std::function<void(uint64_t)>& on_progress, bool* unanswered) {
  struct InFlight {
    std::future<Status> ack;
    uint64_t len;
    PipelineDepth::Clock::time_point sent;
  };
  std::deque<InFlight> flight;
  PipelineDepth depth(kMinInFlight, kInFlight, kChunk);
  uint64_t offset = 0;  // bytes read and sent
  uint64_t done = 0;    // bytes acknowledged
  std::string failure;  // first failure; stops sending more
  // Set when a cancel was seen while waiting: requests still unanswered by then are left
  // to the server, and the file is not closed here (the caller's release sends CLOSE
  // without waiting), so a stalled server cannot hold the cancel.
  std::optional<std::chrono::steady_clock::time_point> grace_until;
  bool abandoned = false;

  auto settle_front = [&] {
    if (!settled(flight.front().ack, cancel, grace_until)) {
      abandoned = true;
      flight.pop_front();
      if (failure.empty()) failure = "已取消";
      return;
    }
    if (grace_until && failure.empty()) failure = "已取消";
    Status s = flight.front().ack.get();
    uint64_t len = flight.front().len;
    depth.answered(flight.front().sent, PipelineDepth::Clock::now(), len);
    flight.pop_front();
    if (!s) {
      if (failure.empty()) failure = texts.write_failed(s.error());
      return;
    }
    if (failure.empty()) {
      done += len;
      on_progress(done);
    }
  };

  bool at_end = false;
  while (failure.empty() && !at_end) {
    if (cancel.load(std::memory_order_relaxed)) {
      failure = "已取消";
      break;
    }
    std::string chunk(kChunk, '\0');
    ssize_t n = read_full(fd, chunk.data(), kChunk);
    if (n < 0) {
      failure = texts.read_failed(os_error_text(static_cast<int>(-n)));
      break;
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) < kChunk) at_end = true;  // a regular file: nothing follows
    chunk.resize(static_cast<size_t>(n));
    flight.push_back({dst.write_async(offset, std::move(chunk)), static_cast<uint64_t>(n), PipelineDepth::Clock::now()});
    offset += static_cast<uint64_t>(n);
    // Keep the pipeline full; settle whatever has already been answered without waiting.
    while (!flight.empty() &&
           (flight.size() >= depth.depth() ||
            flight.front().ack.wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
      settle_front();
      if (!failure.empty()) break;
    }
  }
  while (!flight.empty()) settle_front();

  if (unanswered) *unanswered = abandoned;
  if (!failure.empty()) {
    // Keep what was written; the answer is the first failure. A cancelled upload does not
    // wait for the CLOSE (the caller's release sends it): on a server stalled by another
    // file of the same channel it would never be answered.
    if (!abandoned && !cancel.load(std::memory_order_relaxed)) (void)dst.close();
    return Err(failure);
  }
  // Every write is answered (waited for with an eye on the cancel flag); the fsync and the
  // CLOSE then go out together and are answered in one round trip. A cancel while they are
  // unanswered leaves them to the server, as above; once answered, the file is complete.
  std::future<Status> finishing = dst.finish_async();
  if (!settled(finishing, cancel, grace_until)) {
    if (unanswered) *unanswered = true;
    return Err("已取消");
  }
  Status f = finishing.get();
  if (!f) return Err(texts.write_failed(f.error()));
  return Status::Ok();
}

Status download_file(engine::RemoteFile& src, int fd, const std::atomic<bool>& cancel, const CopyTexts& texts,
                     const std::function<void(uint64_t)>& on_progress, bool* unanswered) {
  struct InFlight {
    std::future<Result<std::string>> data;
    PipelineDepth::Clock::time_point sent;
  };
  std::deque<InFlight> flight;
  PipelineDepth depth(kMinInFlight, kInFlight, kChunk);
  uint64_t next = 0;  // offset of the next request
  uint64_t done = 0;
  bool at_end = false;
  std::string failure;

  auto top_up = [&] {
    while (!at_end && flight.size() < depth.depth()) {
      flight.push_back({src.read_async(next, kChunk), PipelineDepth::Clock::now()});
      next += kChunk;
    }
  };

  for (;;) {
    if (cancel.load(std::memory_order_relaxed)) {
      failure = "已取消";
      break;
    }
    top_up();
    if (flight.empty()) break;
    if (!ready_or_cancelled(flight.front().data, cancel)) {
      failure = "已取消";
      break;
    }
    Result<std::string> r = flight.front().data.get();
    if (r) depth.answered(flight.front().sent, PipelineDepth::Clock::now(), r->size());
    flight.pop_front();
    if (!r) {
      failure = texts.read_failed(r.error());
      break;
    }
    const std::string& data = *r;
    if (data.size() < kChunk) at_end = true;  // the end lies inside this range
    if (data.empty()) continue;
    if (int err = write_full(fd, data.data(), data.size()); err != 0) {
      failure = texts.write_failed(os_error_text(err));
      break;
    }
    done += data.size();
    on_progress(done);
  }
  // Requests still out are answered before the file is handed back; after a cancel, a
  // server that does not answer them is not waited for.
  std::optional<std::chrono::steady_clock::time_point> grace_until;
  for (auto& f : flight) {
    if (!settled(f.data, cancel, grace_until)) {
      if (unanswered) *unanswered = true;
      break;
    }
  }
  if (!failure.empty()) return Err(failure);
  return Status::Ok();
}

}  // namespace pelko::commands
