#include "commands/transfer.h"

#include "engine/session/session_manager.h"

namespace pelko::commands {

Result<xfer::TransferContext> transfer_context(Call& c, const std::string& id) {
  auto fs = c.ctx.manager.session_sftp(id);
  if (!fs) return std::move(fs).take_error();
  TaskPool& blocking = c.pools.blocking;
  SessionLanes& lanes = c.pools.lanes;
  return xfer::TransferContext{
      std::move(*fs),
      c.ctx.manager.transfer_link(id),
      c.ctx.manager.transfers(),
      c.ctx.events,
      [&blocking](std::function<void()> job) { blocking.post(std::move(job)); },
      [&lanes, id](std::function<void()> job) { lanes.post_parallel(id, std::move(job)); },
  };
}

Outcome transfer_answer(Status s) {
  if (!s) return std::move(s).take_error();
  return json_null();
}

}  // namespace pelko::commands
