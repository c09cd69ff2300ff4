// An SFTP session over the standard input and output of a local program (OpenSSH's
// sftp-server), driven by a small owner thread of its own. Used by the tests, the fuzz
// harness and the benchmarks to run the client without SSH; the program itself always
// uses the libssh channel of a connection.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/sftp/sftp_session.h"
#include "util/result.h"

namespace pelko::sftp {

// Starts argv (argv[0] a path; no shell) with pipes as the channel and runs the version
// exchange within limit. Failure: "SFTP 协商失败: {}" (the program ended or spoke
// nonsense), "SFTP 子系统无响应（服务端可能未启用 sftp）" (limit), or the start error.
Result<std::shared_ptr<Session>> open_pipe_session(const std::vector<std::string>& argv,
                                                   std::chrono::milliseconds limit);

}  // namespace pelko::sftp
