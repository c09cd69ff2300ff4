// What the transfer commands (sftp_upload, sftp_download, sftp_upload_dir) share: the
// engine's transfer context for one call on a session, and the answer of a transfer.
// The transfers themselves live in engine/transfer. Internal to src/commands.
#pragma once

#include <string>
#include <string_view>

#include "commands/command.h"
#include "engine/transfer/transfer_context.h"

namespace pelko::commands {

// The context of a transfer on session `id`: the session's SFTP and link, the
// manager's transfer registry, the call's event sink, the blocking pool for local work and
// the session's own lane for work that waits on its server. Fails with "会话不存在: {id}"
// when no such session is registered.
Result<xfer::TransferContext> transfer_context(Call& c, const std::string& id);

// One transfer call decoded: its context and what it copies.
struct TransferCall {
  xfer::TransferContext ctx;
  xfer::TransferRequest req;
};

// Reads "id", then the two paths under `first_key` and `second_key` (each "local" or
// "remote", in the order the command lists them), then "task"; and makes the context.
Result<TransferCall> transfer_call(Call& c, const char* first_key, const char* second_key);

// A transfer's answer to the page: null, or its failure text.
Outcome transfer_answer(Status s);

}  // namespace pelko::commands
