// The remote system summary behind session_sysinfo: a fixed POSIX shell probe script run
// over exec channels (first through printf | base64 -d, then as it is), its key=value
// output parsed into SysInfo, and the failure texts. Pure helpers on any thread;
// session_sysinfo blocks its caller (not a connection's owner thread) for up to two
// 5-second helper commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace pelko::engine {
class RemoteExec;
}

namespace pelko::session {

class SessionManager;

struct SysInfo {
  std::string os, os_id, os_ver, kernel, arch, hostname, user, home, shell, timezone, remote_time;
  std::optional<uint64_t> uptime_secs;
  std::optional<std::vector<float>> load;
  std::string cpu_model;
  std::optional<uint32_t> cpu_cores;
  std::optional<uint64_t> mem_total_kb, mem_avail_kb;
  std::optional<uint64_t> disk_total_kb, disk_used_kb, disk_free_kb;
  std::string ip;
  uint64_t elapsed_ms = 0;
};

inline constexpr std::chrono::nanoseconds kProbeLimit = std::chrono::seconds(5);

// Compact JSON with the 22 keys in their fixed order.
std::string sysinfo_to_json(const SysInfo& info);
// The probe script (16 lines, globbing off).
const std::string& probe_script();
// First command form: sh -c "$(printf %s <base64 of the script> | base64 -d)".
std::string sysinfo_probe_command();
// Never fails; unknown keys and lines without "=" are ignored.
SysInfo parse_sysinfo(std::string_view output);
// White-space runs to one blank, at most 240 characters plus "…".
std::string clip_text(std::string_view text);

// Runs the two forms in order through a fresh lookup each (lookup gives the session's
// RemoteExec or the display text of the lookup failure). The failure texts carry no prefix.
Result<SysInfo> run_sysinfo(const std::function<Result<std::shared_ptr<engine::RemoteExec>>()>& lookup);
// run_sysinfo on the manager's session `id`.
Result<SysInfo> session_sysinfo(SessionManager& manager, const std::string& id);

}  // namespace pelko::session
