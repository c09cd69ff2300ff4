// The program's version, as the build gives it (CMake's project version): what
// app_version answers, what the update check compares and sends, what an export file
// names. Nothing else in the tree writes the number.
#pragma once

#include <string_view>

#ifndef PELKO_VERSION
#error "PELKO_VERSION must be defined by the build (the CMake project version)"
#endif

namespace pelko {

inline constexpr std::string_view kVersion = PELKO_VERSION;

}  // namespace pelko
