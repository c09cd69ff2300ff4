/*
 * Writes each trace line to standard error with its prefix, only while VORNET_DEBUG is present;
 * both trace functions go through one shared helper.
 */
#include "engine/trace.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pelko {

bool engine_debug_enabled() { return std::getenv("VORNET_DEBUG") != nullptr; }

static void write_line(std::string_view prefix, std::string_view line) {
  if (!engine_debug_enabled()) return;
  std::string out;
  out.reserve(prefix.size() + line.size() + 1);
  out.append(prefix).append(line).push_back('\n');
  // A single fwrite carries the prefix, the text and the newline together.
  std::fwrite(out.data(), 1, out.size(), stderr);
}

void trace_ssh(std::string_view line) { write_line("[ssh] ", line); }
void trace_sysinfo(std::string_view line) { write_line("[sysinfo] ", line); }

}  // namespace pelko
