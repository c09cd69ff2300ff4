/*
 * Builds the engine's transfer context for a session from the call's manager, event sink and
 * pools, and decodes a transfer call's arguments into that context plus a request.
 */
#include "commands/transfer.h"

#include "engine/session/session_manager.h"

namespace pelko::commands {

Result<xfer::TransferContext> transfer_context(Call& c, const std::string& id) {
  auto fs = c.ctx.manager.session_sftp(id);
  if (!fs) return std::move(fs).take_error();
  TaskPool& blocking = c.pools.blocking;
  SessionLanes& lanes = c.pools.lanes;
  // Both posting functions hold references to the call's pools, so the context must not outlive
  // them. Parallel jobs go to the lane of this id, which is captured by value.
  return xfer::TransferContext{
      std::move(*fs),
      c.ctx.manager.transfer_link(id),
      c.ctx.manager.transfers(),
      c.ctx.events,
      [&blocking](std::function<void()> job) { blocking.post(std::move(job)); },
      [&lanes, id](std::function<void()> job) { lanes.post_parallel(id, std::move(job)); },
  };
}

Result<TransferCall> transfer_call(Call& c, const char* first_key, const char* second_key) {
  PELKO_TRY(id, c.args.text("id"));
  PELKO_TRY(first, c.args.text(first_key));
  PELKO_TRY(second, c.args.text(second_key));
  PELKO_TRY(task, c.args.text("task"));
  PELKO_TRY(ctx, transfer_context(c, id));
  // E.g. keys ("remote","local") give first=remote and second=local, so the request always holds
  // local, remote, task in that order.
  bool local_first = std::string_view(first_key) == "local";
  return TransferCall{std::move(ctx), {local_first ? first : second, local_first ? second : first, task}};
}

Outcome transfer_answer(Status s) {
  if (!s) return std::move(s).take_error();
  return json_null();
}

}  // namespace pelko::commands
