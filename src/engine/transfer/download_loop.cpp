/*
 * Copies one remote file into a local descriptor. Reads of kChunk bytes are queued against
 * RemoteFile and taken from the front, so bytes are written in offset order. A PipelineDepth sizes
 * the queue from measured answers, and the cancel flag is checked before each chunk and while
 * waiting. Afterwards every request still out is awaited.
 */
#include "engine/transfer/download_loop.h"

#include <deque>
#include <future>
#include <optional>
#include <string>

#include "engine/transfer/copy_wait.h"
#include "engine/transfer/local_file.h"
#include "engine/transfer/pipeline_depth.h"

namespace pelko::xfer {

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
    // New reads go out at successive offsets until a short answer sets at_end or the queue reaches
    // the depth allowed now.
    while (!at_end && flight.size() < depth.depth()) {
      flight.push_back({src.read_async(next, kChunk), PipelineDepth::Clock::now()});
      next += kChunk;
    }
  };

  for (;;) {
    if (cancel.load(std::memory_order_relaxed)) {
      failure = kCancelled;
      break;
    }
    top_up();
    if (flight.empty()) break;
    if (!ready_or_cancelled(flight.front().data, cancel)) {
      failure = kCancelled;
      break;
    }
    Result<std::string> r = flight.front().data.get();
    // Only successful answers feed the measurement, timed from when each request was sent.
    if (r) depth.answered(flight.front().sent, PipelineDepth::Clock::now(), r->size());
    flight.pop_front();
    if (!r) {
      failure = failure_seen(cancel, texts.read_failed(r.error()));
      break;
    }
    const std::string& data = *r;
    // Example: a 150000-byte file answers 65536, 65536, then 18928 bytes. The third sets at_end,
    // so no more reads are sent, but reads already queued are still taken in turn.
    if (data.size() < kChunk) at_end = true;  // the end lies inside this range
    if (data.empty()) continue;
    if (int err = write_full(fd, data.data(), data.size()); err != 0) {
      failure = failure_seen(cancel, texts.write_failed(os_error_text(err)));
      break;
    }
    done += data.size();
    on_progress(done);
  }
  // Requests still out are answered before the file is handed back; after a cancel, a
  // server that does not answer them is not waited for.
  std::optional<std::chrono::steady_clock::time_point> grace_until;
  for (auto& f : flight) {
    // grace_until is shared across the loop, so after a cancel the remaining requests together get
    // one 400 ms window, not one each.
    if (!settled(f.data, cancel, grace_until)) {
      if (unanswered) *unanswered = true;
      break;
    }
  }
  if (!failure.empty()) return Err(failure);
  return Status::Ok();
}

}  // namespace pelko::xfer
