// Engine trace lines: "[ssh] ..." / "[sysinfo] ..." on standard error, written only while
// the environment variable VORNET_DEBUG is present (any value, even empty). The variable
// is looked up on every line. Any thread. Never pass secrets.
#pragma once

#include <string_view>

namespace pelko {

bool engine_debug_enabled();
void trace_ssh(std::string_view line);
void trace_sysinfo(std::string_view line);

}  // namespace pelko
