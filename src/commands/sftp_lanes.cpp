// Extra SFTP sessions of a session's connection (see sftp_lanes.h).
#include "commands/sftp_lanes.h"

#include <mutex>

#include "engine/session/session_manager.h"

namespace pelko::commands {

std::vector<std::future<std::optional<UploadLane>>> open_lanes(Call& c, const std::string& id, size_t count,
                                                               LaneCheck check) {
  std::vector<std::future<std::optional<UploadLane>>> opening;
  auto handle = c.ctx.manager.handle(id);
  // With no session, or no connection of its own, the vector comes back empty, which callers read
  // as no lanes.
  if (!handle || !(*handle)->connection) return opening;
  // One copy of the check is shared by all count jobs, since each job calls it after this function
  // returns.
  auto shared_check = std::make_shared<LaneCheck>(std::move(check));
  for (size_t k = 0; k < count; ++k) {
    // The packaged_task sits behind a shared_ptr because it is move-only and the pool takes a
    // copyable std::function. Its future is taken before posting.
    auto job = std::make_shared<std::packaged_task<std::optional<UploadLane>()>>(
        [conn = (*handle)->connection, shared_check]() -> std::optional<UploadLane> {
          UploadLane lane{engine::make_remote_fs(conn), nullptr};
          // A failed check leaves the lane out. A successful check with no file, such as a folder
          // stat, keeps the lane with a null file.
          auto file = (*shared_check)(*lane.fs);
          if (!file) return std::nullopt;
          lane.file = std::move(*file);
          return lane;
        });
    opening.push_back(job->get_future());
    c.pools.blocking.post([job] { (*job)(); });
  }
  return opening;
}

std::future<std::optional<UploadLane>> open_file_lane(Call& c, const std::string& id, const std::string& remote) {
  auto opening = open_lanes(c, id, 1, [remote](engine::RemoteFs& lane) { return lane.open_write(remote); });
  // When no future was started, this hands back one that already holds nullopt, so the caller
  // waits the same way in both cases.
  if (!opening.empty()) return std::move(opening.front());
  std::promise<std::optional<UploadLane>> none;
  none.set_value(std::nullopt);
  return none.get_future();
}

namespace {
// A process-wide policy guarded by a mutex. Readers get a copy, so a later set does not change a
// policy already read.
std::mutex g_policy_mu;
StripePolicy g_policy;
}  // namespace

StripePolicy stripe_policy() {
  std::lock_guard<std::mutex> lock(g_policy_mu);
  return g_policy;
}

void set_stripe_policy(const StripePolicy& policy) {
  std::lock_guard<std::mutex> lock(g_policy_mu);
  g_policy = policy;
}

}  // namespace pelko::commands
