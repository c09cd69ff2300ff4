// Which framework commands ("plugin:<service>|<command>") the page may call.
//
// The program's own commands (no "plugin:" prefix) need no grant. Every grant is for the
// window "main" and the page's own origin; the host checks the origin before it gets
// here. A refused call fails with "Command {} not allowed by ACL". Pure data, any thread.
#pragma once

#include <string>
#include <string_view>

namespace pelko::app {

inline constexpr std::string_view kMainWindowLabel = "main";

// True when `command` (the full name) is on the permission list for window `label`.
bool command_allowed(std::string_view command, std::string_view label = kMainWindowLabel);

// The number of allowed framework commands (for the test of the list itself).
size_t allowed_command_count();

// "Command {} not allowed by ACL" for `command`.
std::string acl_refusal(std::string_view command);

}  // namespace pelko::app
