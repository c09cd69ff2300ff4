// sftp_upload / sftp_download: one file between the local disk and an open session
// (engine/transfer/file_transfer.h does the work).
#include "commands/handlers.h"
#include "commands/transfer.h"
#include "engine/transfer/file_transfer.h"

namespace pelko::commands {

Outcome sftp_upload(Call& c) {
  PELKO_TRY(t, transfer_call(c, "local", "remote"));
  return transfer_answer(xfer::upload(t.ctx, t.req));
}

Outcome sftp_download(Call& c) {
  PELKO_TRY(t, transfer_call(c, "remote", "local"));
  return transfer_answer(xfer::download(t.ctx, t.req));
}

}  // namespace pelko::commands
