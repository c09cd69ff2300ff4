// RemoteFile over an SFTP session: an open remote file handle whose reads and writes are
// queued to the session's owner thread without blocking, so one caller can keep many in
// flight. Made by RemoteFs (open_read, create); any thread except the owner thread.
#pragma once

#include <memory>
#include <string>

#include "engine/remote.h"
#include "engine/sftp/sftp_session.h"

namespace pelko::sftp {

std::unique_ptr<engine::RemoteFile> make_remote_file(std::shared_ptr<Session> session, std::string handle);

}  // namespace pelko::sftp
