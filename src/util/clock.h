// Wall-clock readings as integers since the Unix epoch (0 before 1970). Any thread.
#pragma once

#include <cstdint>

namespace pelko {

uint64_t unix_millis();
uint64_t unix_nanos();

}  // namespace pelko
