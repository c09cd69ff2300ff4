#include "engine/transfer/striped_upload.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "engine/transfer/copy_wait.h"
#include "engine/transfer/local_file.h"
#include "engine/transfer/pipeline_depth.h"
#include "util/job_outcome.h"

namespace pelko::xfer {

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
struct Writer {
  explicit Writer(engine::RemoteFile* f) : file(f) {}
  engine::RemoteFile* file;
  std::deque<UploadWrite> flight;  // in the order sent; the server answers in that order
  PipelineDepth depth{kMinWritesInFlight, kInFlight, kChunk, kMinWritesInFlight};
  bool abandoned = false;  // requests left unanswered after a cancel
};

}  // namespace

// One thread sends every chunk and settles every answer, so the writers share the next
// offset without a lock.
class StripedUpload::Loop {
 public:
  Loop(int fd, engine::RemoteFile& dst, const std::atomic<bool>& cancel, const CopyTexts& texts,
       std::function<void(uint64_t)> on_progress, const Striping* striping)
      : fd_(fd), cancel_(cancel), texts_(texts), on_progress_(std::move(on_progress)), striping_(striping) {
    writers_.emplace_back(&dst);
  }

  Status run() {
    while (failure_.empty() && !at_end_) {
      if (cancelled()) {
        failure_ = kCancelled;
        break;
      }
      consider_second();
      if (!failure_.empty()) break;
      // Keep every writer's pipeline full; settle whatever has already been answered
      // without waiting, and wait only when no writer has room.
      if (Writer* w = roomiest()) {
        send(*w);
        settle_answered();
        continue;
      }
      settle_front(*oldest());
    }
    while (Writer* w = oldest()) settle_front(*w);
    return end();
  }

  bool left_unanswered() const { return writers_.front().abandoned; }

 private:
  enum class Second { Undecided, Opening, Joined, Off };

  bool cancelled() const { return cancel_.load(std::memory_order_relaxed); }

  // Keeps the first failure, as the transfer answers it (failure_seen).
  void fail(std::string text) {
    if (failure_.empty()) failure_ = failure_seen(cancel_, std::move(text));
  }

  // Reads the next chunk at the shared offset and writes it through `w`.
  void send(Writer& w) {
    std::string chunk(kChunk, '\0');
    ssize_t n = pread_full(fd_, chunk.data(), kChunk, offset_);
    if (n < 0) {
      fail(texts_.read_failed(os_error_text(static_cast<int>(-n))));
      return;
    }
    if (n == 0) {
      at_end_ = true;
      return;
    }
    if (static_cast<size_t>(n) < kChunk) at_end_ = true;  // a regular file: nothing follows
    chunk.resize(static_cast<size_t>(n));
    auto len = static_cast<uint64_t>(n);
    w.flight.push_back({w.file->write_async(offset_, std::move(chunk)), offset_, len, PipelineDepth::Clock::now()});
    offset_ += len;
  }

  void settle_answered() {
    for (auto& w : writers_) {
      while (!w.flight.empty() && w.flight.front().ack.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        settle_front(w);
    }
  }

  // Waits for the answer to the writer's oldest request (see `settled`) and takes it in.
  void settle_front(Writer& writer) {
    UploadWrite w = std::move(writer.flight.front());
    writer.flight.pop_front();
    if (!settled(w.ack, cancel_, grace_until_)) {
      writer.abandoned = true;
      if (failure_.empty()) failure_ = kCancelled;
      return;
    }
    if (grace_until_ && failure_.empty()) failure_ = kCancelled;
    Status s = w.ack.get();
    auto now = PipelineDepth::Clock::now();
    writer.depth.answered(w.sent, now, w.len);
    if (&writer == &writers_.front() && probed_ < probe_answers()) {
      fastest_ = probed_ == 0 ? now - w.sent : std::min(fastest_, now - w.sent);
      ++probed_;
    }
    if (!s) {
      fail(texts_.write_failed(s.error()));
      return;
    }
    uint64_t before = acked_.prefix();
    acked_.add(w.offset, w.len);
    if (failure_.empty() && acked_.prefix() != before && on_progress_) on_progress_(acked_.prefix());
  }

  // The writer with the fewest requests in flight among those with room; null when all are full.
  Writer* roomiest() {
    Writer* best = nullptr;
    for (auto& w : writers_) {
      if (w.flight.size() >= w.depth.depth()) continue;
      if (!best || w.flight.size() < best->flight.size()) best = &w;
    }
    return best;
  }

  // The writer whose unanswered request was sent first; null when nothing is in flight.
  Writer* oldest() {
    Writer* best = nullptr;
    for (auto& w : writers_) {
      if (w.flight.empty()) continue;
      if (!best || w.flight.front().sent < best->flight.front().sent) best = &w;
    }
    return best;
  }

  size_t probe_answers() const { return striping_ ? striping_->policy.probe_answers : 0; }

  // Brings in the second writer when the file is large and the link long: decided once
  // the first writer's first answers are in, then opened while the first goes on.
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
          failure_ = kCancelled;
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
    std::optional<ExtraWriter> extra = opened_writer(opening_);
    if (!extra || !extra->file) {
      second_ = Second::Off;
      return;
    }
    extra_ = std::move(*extra);
    writers_.emplace_back(extra_.file.get());
    second_ = Second::Joined;
  }

  // After a failure or cancel: acknowledged data beyond the first missing chunk would
  // leave a gap (zeros) in the remote file, so the file is cut back to its whole part.
  void cut_gap() {
    if (!acked_.beyond()) return;
    for (auto& w : writers_) {
      if (w.abandoned) continue;
      std::future<Status> cut = w.file->truncate_async(acked_.prefix());
      std::optional<std::chrono::steady_clock::time_point> grace;
      if (!settled(cut, cancel_, grace)) w.abandoned = true;
      else (void)cut.get();
      return;
    }
  }

  Status end() {
    if (!failure_.empty()) {
      cut_gap();
      // Keep what was written; the answer is the first failure. A cancelled upload does
      // not wait for the CLOSE (the release of the file sends it): on a server stalled by
      // another file of the same channel it would never be answered.
      for (auto& w : writers_) {
        if (!w.abandoned && !cancelled()) (void)w.file->close();
      }
      release_second();
      return Err(failure_);
    }
    // Every write of every writer is answered (waited for with an eye on the cancel flag);
    // each file's fsync and CLOSE then go out together, all writers at once, and are
    // answered in one round trip. An fsync covers the file whichever writer wrote it. A
    // cancel while they are unanswered leaves them to the server, as above; once every
    // writer has answered, the file is complete.
    std::vector<std::future<Status>> finishing;
    for (auto& w : writers_) finishing.push_back(w.file->finish_async());
    Status result = Status::Ok();
    for (size_t i = 0; i < writers_.size(); ++i) {
      if (!settled(finishing[i], cancel_, grace_until_)) {
        writers_[i].abandoned = true;
        result = Err(kCancelled);
        continue;
      }
      Status f = finishing[i].get();
      if (!f && result) result = Err(failure_seen(cancel_, texts_.write_failed(f.error())));
    }
    release_second();
    return result;
  }

  // A second writer that left requests unanswered gives up its channel here (the session
  // is this upload's own).
  void release_second() {
    if (writers_.size() > 1 && writers_[1].abandoned && extra_.fs) extra_.fs->reopen_channel();
  }

  const int fd_;
  const std::atomic<bool>& cancel_;
  const CopyTexts& texts_;
  const std::function<void(uint64_t)> on_progress_;
  const Striping* striping_;

  std::deque<Writer> writers_;  // the first is dst; references stay valid as one joins
  uint64_t offset_ = 0;         // bytes read and sent
  bool at_end_ = false;
  AckedPrefix acked_;
  std::string failure_;  // first failure; stops sending more
  // Set when a cancel was seen while waiting: requests still unanswered by then are left
  // to the server, so a stalled server cannot hold the cancel.
  std::optional<std::chrono::steady_clock::time_point> grace_until_;

  Second second_ = Second::Undecided;
  std::future<std::optional<ExtraWriter>> opening_;
  ExtraWriter extra_;  // the second writer's session and file, once joined
  size_t probed_ = 0;  // the first writer's answers seen so far (up to probe_answers)
  PipelineDepth::Clock::duration fastest_{};
};

std::optional<ExtraWriter> opened_writer(std::future<std::optional<ExtraWriter>>& opening) {
  std::optional<ExtraWriter> extra;
  (void)job_outcome(
      [&]() -> Status {
        extra = opening.get();
        return Status::Ok();
      },
      "{}");
  return extra;
}

StripedUpload::StripedUpload(int fd, engine::RemoteFile& dst, const std::atomic<bool>& cancel,
                             const CopyTexts& texts, std::function<void(uint64_t)> on_progress,
                             const Striping* striping)
    : loop_(std::make_unique<Loop>(fd, dst, cancel, texts, std::move(on_progress), striping)) {}

StripedUpload::~StripedUpload() = default;

Status StripedUpload::run() { return loop_->run(); }

bool StripedUpload::left_unanswered() const { return loop_->left_unanswered(); }

Status upload_file(int fd, engine::RemoteFile& dst, const std::atomic<bool>& cancel, const CopyTexts& texts,
                   const std::function<void(uint64_t)>& on_progress, bool* unanswered, const Striping* striping) {
  StripedUpload upload(fd, dst, cancel, texts, on_progress, striping);
  Status s = upload.run();
  if (unanswered) *unanswered = upload.left_unanswered();
  return s;
}

}  // namespace pelko::xfer
