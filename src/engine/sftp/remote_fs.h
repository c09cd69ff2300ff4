// RemoteFs over a session's one SFTP session, with the SftpSlot that opens it on first
// use, replays a failed opening for a while, and opens a fresh one when the channel of
// the previous one has closed. Also the opener over a connection's "sftp" subsystem.
//
// make_remote_fs is make_remote_fs_with(connection_opener(conn)); tests use
// make_remote_fs_with over pipes to sftp-server, a fake clock and a shorter request limit.
// The RemoteFs calls block; any thread except a connection's owner thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "engine/remote.h"
#include "engine/sftp/sftp_session.h"

namespace pelko::ssh {
class Connection;
}

namespace pelko::sftp {

using Clock = std::chrono::steady_clock;
// Opens and starts an SFTP session by the deadline. The failure text carries no kind
// prefix ("SFTP 协商失败: ...", "SFTP 子系统无响应（服务端可能未启用 sftp）", ...).
using Opener = std::function<Result<std::shared_ptr<Session>>(Clock::time_point deadline)>;

// How long a remote-file request (list, stat, mkdir, remove, rename, home, and the OPEN
// of a transfer) may go unanswered. Then the call fails with kRequestTimedOut and the
// session is taken out of the slot, so the next call opens a fresh channel; the old one
// is closed once nothing uses it any more (a running transfer keeps it).
inline constexpr std::chrono::milliseconds kRequestLimit{30000};
// Filled with the limit ("30 秒").
inline constexpr char kRequestTimedOut[] = "服务器 {}内没有回应，已放弃该请求（SFTP 通道将在下次操作时重新打开）";

struct SlotOptions {
  std::chrono::milliseconds open_limit{12000};
  // A listing counts from its last answered READDIR, so a long folder is not cut short.
  std::chrono::milliseconds request_limit = kRequestLimit;
  std::chrono::milliseconds replay_for{60000};  // a failed opening is answered from memory
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

std::shared_ptr<engine::RemoteFs> make_remote_fs_with(Opener opener, SlotOptions options = {});

// Receive window of an SFTP channel: room for every request a transfer keeps in flight.
inline constexpr uint32_t kSftpWindow = 16u << 20;

// Opens the "sftp" subsystem on a new channel of the connection.
Opener connection_opener(std::shared_ptr<ssh::Connection> conn);

// The RemoteFs of a session's SessionHandle (and of a transfer's extra SFTP sessions); it
// keeps the connection alive while it lives.
std::shared_ptr<engine::RemoteFs> make_remote_fs(std::shared_ptr<ssh::Connection> conn);

// One remote entry from SFTP attributes. In listings perms is null when the mode bits
// are zero or absent; from stat it is always text.
engine::RemoteEntry entry_from_attrs(std::string name, std::string path, const Attrs& a, bool listing);

}  // namespace pelko::sftp

namespace pelko::sftp {
// "30 秒" for whole seconds, else "1500 毫秒": the limit as the failure text names it.
std::string limit_text(std::chrono::milliseconds limit);
}  // namespace pelko::sftp
