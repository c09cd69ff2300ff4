// sftp_upload_dir: a whole local folder tree into a new remote folder, as one transfer
// (engine/transfer/folder_upload.h does the work).
#include "commands/handlers.h"
#include "commands/transfer.h"
#include "engine/transfer/folder_upload.h"

namespace pelko::commands {

Outcome sftp_upload_dir(Call& c) {
  PELKO_TRY(t, transfer_call(c, "local", "remote"));
  return transfer_answer(xfer::FolderUpload(t.ctx, t.req).run());
}

}  // namespace pelko::commands
