/*
 * Opens extra SFTP sessions on the context's link. Each session is built by a packaged task handed
 * to the blocking runner, and the futures are returned at once. A task yields the session and the
 * file its check returned, or empty when the open or the check fails.
 */
#include "engine/transfer/extra_sessions.h"

namespace pelko::xfer {

std::vector<std::future<std::optional<ExtraWriter>>> open_extra_sessions(const TransferContext& ctx, size_t count,
                                                                         SessionCheck check) {
  std::vector<std::future<std::optional<ExtraWriter>>> opening;
  if (!ctx.link) return opening;
  // The check moves into one shared object, so every task calls the same instance.
  auto shared_check = std::make_shared<SessionCheck>(std::move(check));
  for (size_t k = 0; k < count; ++k) {
    auto job = std::make_shared<std::packaged_task<std::optional<ExtraWriter>()>>(
        [link = ctx.link, shared_check]() -> std::optional<ExtraWriter> {
          ExtraWriter extra{link->open_sftp(), nullptr};
          if (!extra.fs) return std::nullopt;
          auto file = (*shared_check)(*extra.fs);
          if (!file) return std::nullopt;
          extra.file = std::move(*file);
          return extra;
        });
    opening.push_back(job->get_future());
    ctx.blocking([job] { (*job)(); });
  }
  return opening;
}

std::future<std::optional<ExtraWriter>> open_second_writer(const TransferContext& ctx, const std::string& remote) {
  auto opening =
      open_extra_sessions(ctx, 1, [remote](engine::RemoteFs& fs) { return fs.open_write(remote); });
  if (!opening.empty()) return std::move(opening.front());
  // Without a link no task was started, so an already-set empty future answers instead.
  std::promise<std::optional<ExtraWriter>> none;
  none.set_value(std::nullopt);
  return none.get_future();
}

}  // namespace pelko::xfer
