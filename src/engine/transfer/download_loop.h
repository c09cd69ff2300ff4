// The copy loop of one file's download: many 64 KiB reads in flight through RemoteFile,
// written to the local file in order, the cancel flag checked before every chunk and while
// waiting for the server. Runs on the calling (worker) thread and blocks until the copy has
// ended. Used by this module's download, and by tests and benchmarks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "engine/remote.h"
#include "engine/transfer/copy_limits.h"
#include "util/result.h"

namespace pelko::xfer {

// Downloads `src` from its start into the open local file `fd` (written sequentially).
// on_progress gets the bytes written so far. Fails with "已取消" or a CopyTexts text (a
// failure seen once the cancel flag is set answers "已取消": failure_seen); the local file
// keeps what was written. Does not close `fd` or `src`; after a failure, reads
// may still be unanswered, so release `src` rather than close it.
// A cancel ends the wait for the server within about half a second. `unanswered`, when
// given, is set when reads were left unanswered (then give up the session's channel:
// RemoteFs::reopen_channel).
Status download_file(engine::RemoteFile& src, int fd, const std::atomic<bool>& cancel, const CopyTexts& texts,
                     const std::function<void(uint64_t done)>& on_progress, bool* unanswered = nullptr);

}  // namespace pelko::xfer
