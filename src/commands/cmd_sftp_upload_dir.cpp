// sftp_upload_dir: a whole local folder tree into a new remote folder, as one transfer
// (engine/transfer/folder_upload.h does the work).
#include "commands/handlers.h"
#include "commands/transfer.h"
#include "engine/transfer/folder_upload.h"

namespace pelko::commands {

Outcome sftp_upload_dir(Call& c) {
  PELKO_TRY(id, c.args.text("id"));
  PELKO_TRY(local, c.args.text("local"));
  PELKO_TRY(remote, c.args.text("remote"));
  PELKO_TRY(task, c.args.text("task"));
  PELKO_TRY(ctx, transfer_context(c, id));
  return transfer_answer(xfer::FolderUpload(ctx, {local, remote, task}).run());
}

}  // namespace pelko::commands
