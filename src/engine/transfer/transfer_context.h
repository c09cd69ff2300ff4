// TransferContext: what a transfer takes from its session and from the program: the
// session's own SFTP, its link (for extra SFTP sessions), the registry its cancel flag
// lives in, the sink of its progress events, and where its side work runs. The caller
// (the command layer, or a test) builds it for one transfer and keeps it alive while it runs.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/remote.h"
#include "engine/transfer/session_link.h"
#include "engine/transfer/transfer_registry.h"
#include "util/event_sink.h"
#include "util/job_outcome.h"
#include "util/result.h"
#include "util/text.h"

namespace pelko::xfer {

// Runs a job on some thread, later. A runner that is shutting down may drop the job.
using Runner = std::function<void(std::function<void()> job)>;

struct TransferContext {
  std::shared_ptr<engine::RemoteFs> fs;  // the session's own SFTP
  std::shared_ptr<SessionLink> link;     // null: no SFTP sessions beyond fs, round trip unknown
  TransferRegistry& registry;
  EventSink& events;
  Runner blocking;  // local file work and the opening of extra SFTP sessions
  Runner session;   // work that waits on this session's server (the files of a folder)
};

// The paths and the transfer id of one transfer, as the page gave them.
struct TransferRequest {
  std::string local;
  std::string remote;
  std::string task;
};

// Waits for the outcome (a Result or Status) of a job already handed to a runner, by the
// future of its packaged_task. A job that cannot complete (it threw, or the runner dropped
// it while shutting down) gives failed(a description of what went wrong): a failure, never
// an exception.
template <typename R, typename Text>
R wait_job(std::future<R>& done, Text failed) {
  std::optional<R> got;
  Status waited = job_outcome(
      [&]() -> Status {
        got.emplace(done.get());
        return Status::Ok();
      },
      "{}");
  if (!waited) return Err(failed(waited.error()));
  return std::move(*got);
}

// Runs fn as one job on `runner` and waits for its outcome (a Result or Status). A job
// that cannot complete (it threw, or the runner dropped it while shutting down) gives
// `failed_template` ("...{}") filled with a description of what went wrong.
template <typename F>
auto run_and_wait(const Runner& runner, F fn, std::string_view failed_template) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  return job_outcome(
      [&] {
        auto job = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        auto done = job->get_future();
        runner([job] { (*job)(); });
        return done.get();
      },
      failed_template);
}

}  // namespace pelko::xfer
