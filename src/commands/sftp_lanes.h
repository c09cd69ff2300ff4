// Extra SFTP sessions ("lanes") of a session's connection, for transfers that go faster
// over several: a folder of many small files (each server process commits its own files
// to the disk) and one large file on a long link (each channel has a window of its own).
// A lane is a RemoteFs of its own on the session's connection; it closes when released.
// Also the policy that decides when one file's upload takes a second lane. Internal to
// src/commands; any worker thread.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "commands/transfer.h"
#include "engine/remote.h"
#include "util/result.h"

namespace pelko::commands {

// Proves a fresh lane works (it opens the lane's channel): a stat of the target folder, or
// the open of the file the lane is to write (returned; null when there is none).
using LaneCheck = std::function<Result<std::unique_ptr<engine::RemoteFile>>(engine::RemoteFs& lane)>;

// Starts opening `count` lanes of session `id` side by side on the blocking pool, each
// checked by `check` there. A lane the server refuses (a limit on sessions) or whose check
// fails comes out empty and is simply left out. No futures when the session has no
// connection of its own to open lanes on.
std::vector<std::future<std::optional<UploadLane>>> open_lanes(Call& c, const std::string& id, size_t count,
                                                               LaneCheck check);

// The second lane of one file's upload: `remote` (already created by the first lane)
// opened for writing on a fresh lane. Empty when there is no lane to be had.
std::future<std::optional<UploadLane>> open_file_lane(Call& c, const std::string& id, const std::string& remote);

// When single-file uploads take a second lane; tests lower the limits to force it.
StripePolicy stripe_policy();
void set_stripe_policy(const StripePolicy& policy);

}  // namespace pelko::commands
