// sftp_upload / sftp_download: one file between the local disk and an open session
// (engine/transfer/file_transfer.h does the work).
#include "commands/handlers.h"
#include "commands/transfer.h"
#include "engine/transfer/file_transfer.h"

namespace pelko::commands {

Outcome sftp_upload(Call& c) {
  PELKO_TRY(id, c.args.text("id"));
  PELKO_TRY(local, c.args.text("local"));
  PELKO_TRY(remote, c.args.text("remote"));
  PELKO_TRY(task, c.args.text("task"));
  PELKO_TRY(ctx, transfer_context(c, id));
  return transfer_answer(xfer::upload(ctx, {local, remote, task}));
}

Outcome sftp_download(Call& c) {
  PELKO_TRY(id, c.args.text("id"));
  PELKO_TRY(remote, c.args.text("remote"));
  PELKO_TRY(local, c.args.text("local"));
  PELKO_TRY(task, c.args.text("task"));
  PELKO_TRY(ctx, transfer_context(c, id));
  return transfer_answer(xfer::download(ctx, {local, remote, task}));
}

}  // namespace pelko::commands
