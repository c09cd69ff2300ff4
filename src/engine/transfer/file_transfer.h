// One file between the local disk and a session: the work of sftp_upload and
// sftp_download. Each registers its transfer id for its copy, sends "sftp_progress" events
// at most every 120 ms plus a final one, and blocks its caller (a worker thread, never a
// connection's owner thread) until the copy has ended. Failure texts are the page's.
#pragma once

#include <string>
#include <string_view>

#include "engine/transfer/transfer_context.h"
#include "util/result.h"

namespace pelko::xfer {

// Uploads req.local (a regular file, checked before anything is created on the server)
// into req.remote, created or truncated; a large file on a long link goes over a second
// SFTP session of the connection as well (the registry's StripePolicy).
Status upload(const TransferContext& ctx, const TransferRequest& req);

// Downloads req.remote (not a folder) into req.local, created or truncated.
Status download(const TransferContext& ctx, const TransferRequest& req);

// The text after the last "/" of a remote path (all of it without "/"; empty after a final "/").
std::string remote_name(std::string_view remote);

}  // namespace pelko::xfer
