// The framework calls ("plugin:<service>|<command>") that the window serves to the page.
//
// The list itself is src/app/framework_calls.json, shared with the browser-test harness;
// CMake turns it into kFrameworkCalls (framework_calls_table.h) with one FrameworkOp per call
// the host acts on, so the bridge's switch over FrameworkOp must handle each of them. Which
// calls the page may make at all is the permission list (acl.h); every served call is on
// it. Pure data, any thread.
#pragma once

#include <string_view>

#include "framework_calls_table.h"

namespace pelko::app {

// The served call of that exact name, or null.
const FrameworkCall* find_framework_call(std::string_view name);

}  // namespace pelko::app
