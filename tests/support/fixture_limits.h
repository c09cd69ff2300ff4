// Time limits for connections that fixtures open when the test is not about the limit.
//
// The user's handshake limit (15 s) is meant for a person waiting at a window; under
// sanitizers on a loaded machine a sound handshake to a fixture server can take longer.
// Tests that check the limit itself set their own.
#pragma once

#include <chrono>

namespace pelko::test {

inline constexpr std::chrono::milliseconds kFixtureConnectLimit{std::chrono::minutes(2)};

}  // namespace pelko::test
