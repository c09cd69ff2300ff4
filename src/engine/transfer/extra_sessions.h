// Extra SFTP sessions of a session's connection (SessionLink::open_sftp), for transfers
// that go faster over several: a folder of many small files (each server process commits
// its own files to the disk) and one large file on a long link (each channel has a window
// of its own). An extra session closes when released.
// Any worker thread; the opening runs on the context's blocking runner.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/remote.h"
#include "engine/transfer/striped_upload.h"
#include "engine/transfer/transfer_context.h"
#include "util/result.h"

namespace pelko::xfer {

// Proves a fresh session works (it opens the session's channel): a stat of the target
// folder, or the open of the file the session is to write (returned; null when there is none).
using SessionCheck = std::function<Result<std::unique_ptr<engine::RemoteFile>>(engine::RemoteFs& fs)>;

// Starts opening `count` extra sessions side by side, each checked by `check` where it is
// opened. A session the server refuses (a limit on sessions) or whose check fails comes
// out empty and is simply left out. No futures when the context has no link. A future whose
// opening the runner dropped (it was shutting down) holds no value: read each one with
// opened_writer.
std::vector<std::future<std::optional<ExtraWriter>>> open_extra_sessions(const TransferContext& ctx, size_t count,
                                                                         SessionCheck check);

// The second writer of one file's upload: `remote` (already created by the first writer)
// opened for writing on a fresh session. Empty when there is no session to be had; read
// with opened_writer.
std::future<std::optional<ExtraWriter>> open_second_writer(const TransferContext& ctx, const std::string& remote);

}  // namespace pelko::xfer
