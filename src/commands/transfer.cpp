#include "commands/transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <map>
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

// Reads up to len bytes at offset (the file's position is left alone), repeating short
// reads. Returns the count (0 at the end), or -errno.
ssize_t pread_full(int fd, char* buf, size_t len, uint64_t offset) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = ::pread(fd, buf + got, len - got, static_cast<off_t>(offset + got));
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

namespace {

// The acknowledged chunks of an upload: how far the file is whole from its start, and
// whether anything was acknowledged beyond the first chunk still missing.
class AckedPrefix {
 public:
  void add(uint64_t offset, uint64_t len) {
    if (offset != prefix_) {
      beyond_.emplace(offset, len);
      return;
    }
    prefix_ += len;
    for (auto it = beyond_.begin(); it != beyond_.end() && it->first == prefix_; it = beyond_.erase(it)) {
      prefix_ += it->second;
    }
  }
  uint64_t prefix() const { return prefix_; }
  bool beyond() const { return !beyond_.empty(); }

 private:
  uint64_t prefix_ = 0;
  std::map<uint64_t, uint64_t> beyond_;  // offset -> length
};

struct UploadWrite {
  std::future<Status> ack;
  uint64_t offset;
  uint64_t len;
  PipelineDepth::Clock::time_point sent;
};

// One destination file of an upload with its own requests in flight.
struct WriteLane {
  explicit WriteLane(engine::RemoteFile* f) : file(f) {}
  engine::RemoteFile* file;
  std::deque<UploadWrite> flight;  // in the order sent; the server answers in that order
  PipelineDepth depth{kMinWritesInFlight, kInFlight, kChunk, kMinWritesInFlight};
  bool abandoned = false;  // requests left unanswered after a cancel
};

// The copy loop of one upload: one thread sends every chunk and settles every answer, so
// the lanes share the next offset without a lock.
class Uploader {
 public:
  Uploader(int fd, engine::RemoteFile& dst, const std::atomic<bool>& cancel, const CopyTexts& texts,
           const std::function<void(uint64_t)>& on_progress, const Striping* striping)
      : fd_(fd), cancel_(cancel), texts_(texts), on_progress_(on_progress), striping_(striping) {
    lanes_.emplace_back(&dst);
  }

  Status run(bool* unanswered) {
    while (failure_.empty() && !at_end_) {
      if (cancelled()) {
        failure_ = "已取消";
        break;
      }
      consider_second();
      if (!failure_.empty()) break;
      // Keep every lane's pipeline full; settle whatever has already been answered
      // without waiting, and wait only when no lane has room.
      if (WriteLane* lane = roomiest()) {
        send(*lane);
        settle_answered();
        continue;
      }
      settle_front(*oldest());
    }
    while (WriteLane* lane = oldest()) settle_front(*lane);
    return end(unanswered);
  }

 private:
  enum class Second { Undecided, Opening, Joined, Off };

  bool cancelled() const { return cancel_.load(std::memory_order_relaxed); }

  // Reads the next chunk at the shared offset and writes it on `lane`.
  void send(WriteLane& lane) {
    std::string chunk(kChunk, '\0');
    ssize_t n = pread_full(fd_, chunk.data(), kChunk, offset_);
    if (n < 0) {
      failure_ = texts_.read_failed(os_error_text(static_cast<int>(-n)));
      return;
    }
    if (n == 0) {
      at_end_ = true;
      return;
    }
    if (static_cast<size_t>(n) < kChunk) at_end_ = true;  // a regular file: nothing follows
    chunk.resize(static_cast<size_t>(n));
    auto len = static_cast<uint64_t>(n);
    lane.flight.push_back({lane.file->write_async(offset_, std::move(chunk)), offset_, len, PipelineDepth::Clock::now()});
    offset_ += len;
  }

  void settle_answered() {
    for (auto& lane : lanes_) {
      while (!lane.flight.empty() && lane.flight.front().ack.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        settle_front(lane);
    }
  }

  // Waits for the answer to the lane's oldest request (see `settled`) and takes it in.
  void settle_front(WriteLane& lane) {
    UploadWrite w = std::move(lane.flight.front());
    lane.flight.pop_front();
    if (!settled(w.ack, cancel_, grace_until_)) {
      lane.abandoned = true;
      if (failure_.empty()) failure_ = "已取消";
      return;
    }
    if (grace_until_ && failure_.empty()) failure_ = "已取消";
    Status s = w.ack.get();
    auto now = PipelineDepth::Clock::now();
    lane.depth.answered(w.sent, now, w.len);
    if (&lane == &lanes_.front() && probed_ < probe_answers()) {
      fastest_ = probed_ == 0 ? now - w.sent : std::min(fastest_, now - w.sent);
      ++probed_;
    }
    if (!s) {
      if (failure_.empty()) failure_ = texts_.write_failed(s.error());
      return;
    }
    uint64_t before = acked_.prefix();
    acked_.add(w.offset, w.len);
    if (failure_.empty() && acked_.prefix() != before) on_progress_(acked_.prefix());
  }

  // The lane with the fewest requests in flight among those with room; null when all are full.
  WriteLane* roomiest() {
    WriteLane* best = nullptr;
    for (auto& lane : lanes_) {
      if (lane.flight.size() >= lane.depth.depth()) continue;
      if (!best || lane.flight.size() < best->flight.size()) best = &lane;
    }
    return best;
  }

  // The lane whose unanswered request was sent first; null when nothing is in flight.
  WriteLane* oldest() {
    WriteLane* best = nullptr;
    for (auto& lane : lanes_) {
      if (lane.flight.empty()) continue;
      if (!best || lane.flight.front().sent < best->flight.front().sent) best = &lane;
    }
    return best;
  }

  size_t probe_answers() const { return striping_ ? striping_->policy.probe_answers : 0; }

  // Brings in the second lane when the file is large and the link long: decided once the
  // first lane's first answers are in, then opened while the first lane goes on.
  void consider_second() {
    if (second_ == Second::Off || second_ == Second::Joined) return;
    if (second_ == Second::Undecided) {
      if (!striping_ || !striping_->open_second || striping_->total < striping_->policy.min_size) {
        second_ = Second::Off;
        return;
      }
      const StripePolicy& policy = striping_->policy;
      if (policy.probe_answers == 0) {
        opening_ = striping_->open_second();
        second_ = Second::Opening;
        if (!ready_or_cancelled(opening_, cancel_)) {
          failure_ = "已取消";
          return;
        }
      } else {
        if (probed_ < policy.probe_answers) return;
        const auto link = striping_->link_round_trip;
        if (fastest_ < policy.min_round_trip || (link.count() > 0 && link < policy.min_round_trip)) {
          second_ = Second::Off;
          return;
        }
        opening_ = striping_->open_second();
        second_ = Second::Opening;
      }
    }
    if (opening_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    std::optional<UploadLane> lane = opening_.get();
    if (!lane || !lane->file) {
      second_ = Second::Off;
      return;
    }
    extra_ = std::move(*lane);
    lanes_.emplace_back(extra_.file.get());
    second_ = Second::Joined;
  }

  // After a failure or cancel: acknowledged data beyond the first missing chunk would
  // leave a gap (zeros) in the remote file, so the file is cut back to its whole part.
  void cut_gap() {
    if (!acked_.beyond()) return;
    for (auto& lane : lanes_) {
      if (lane.abandoned) continue;
      std::future<Status> cut = lane.file->truncate_async(acked_.prefix());
      std::optional<std::chrono::steady_clock::time_point> grace;
      if (!settled(cut, cancel_, grace)) lane.abandoned = true;
      else (void)cut.get();
      return;
    }
  }

  Status end(bool* unanswered) {
    if (!failure_.empty()) {
      cut_gap();
      // Keep what was written; the answer is the first failure. A cancelled upload does
      // not wait for the CLOSE (the release of the file sends it): on a server stalled by
      // another file of the same channel it would never be answered.
      for (auto& lane : lanes_) {
        if (!lane.abandoned && !cancelled()) (void)lane.file->close();
      }
      report(unanswered);
      return Err(failure_);
    }
    // Every write of every lane is answered (waited for with an eye on the cancel flag);
    // each file's fsync and CLOSE then go out together, all lanes at once, and are
    // answered in one round trip. An fsync covers the file whichever lane wrote it. A
    // cancel while they are unanswered leaves them to the server, as above; once every
    // lane has answered, the file is complete.
    std::vector<std::future<Status>> finishing;
    for (auto& lane : lanes_) finishing.push_back(lane.file->finish_async());
    Status result = Status::Ok();
    for (size_t i = 0; i < lanes_.size(); ++i) {
      if (!settled(finishing[i], cancel_, grace_until_)) {
        lanes_[i].abandoned = true;
        result = Err("已取消");
        continue;
      }
      Status f = finishing[i].get();
      if (!f && result) result = Err(texts_.write_failed(f.error()));
    }
    report(unanswered);
    return result;
  }

  // Tells the caller whether the first lane left requests unanswered; a second lane that
  // did gives up its channel here (it is this upload's own).
  void report(bool* unanswered) {
    if (unanswered) *unanswered = lanes_.front().abandoned;
    if (lanes_.size() > 1 && lanes_[1].abandoned && extra_.fs) extra_.fs->reopen_channel();
  }

  const int fd_;
  const std::atomic<bool>& cancel_;
  const CopyTexts& texts_;
  const std::function<void(uint64_t)>& on_progress_;
  const Striping* striping_;

  std::deque<WriteLane> lanes_;  // the first is dst; references stay valid as lanes join
  uint64_t offset_ = 0;          // bytes read and sent
  bool at_end_ = false;
  AckedPrefix acked_;
  std::string failure_;  // first failure; stops sending more
  // Set when a cancel was seen while waiting: requests still unanswered by then are left
  // to the server, so a stalled server cannot hold the cancel.
  std::optional<std::chrono::steady_clock::time_point> grace_until_;

  Second second_ = Second::Undecided;
  std::future<std::optional<UploadLane>> opening_;
  UploadLane extra_;  // the second lane's file system and file, once joined
  size_t probed_ = 0;  // the first lane's answers seen so far (up to probe_answers)
  PipelineDepth::Clock::duration fastest_{};
};

}  // namespace

Status upload_file(int fd, engine::RemoteFile& dst, const std::atomic<bool>& cancel, const CopyTexts& texts,
                   const std::function<void(uint64_t)>& on_progress, bool* unanswered, const Striping* striping) {
  return Uploader(fd, dst, cancel, texts, on_progress, striping).run(unanswered);
}

Status download_file(engine::RemoteFile& src, int fd, const std::atomic<bool>& cancel, const CopyTexts& texts,
                     const std::function<void(uint64_t)>& on_progress, bool* unanswered) {
  struct InFlight {
    std::future<Result<std::string>> data;
    PipelineDepth::Clock::time_point sent;
  };
  std::deque<InFlight> flight;
  PipelineDepth depth(kMinInFlight, kInFlight, kChunk, kMinInFlight);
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
