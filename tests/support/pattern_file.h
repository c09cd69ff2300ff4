// Files with known content for the transfer tests: a repeatable pseudo-random pattern to
// send, and a digest to compare what arrived.
#pragma once

#include <cstdint>
#include <string>

namespace pelko::test {

// Writes `size` bytes of a repeatable pseudo-random pattern (seeded) to path.
void write_pattern_file(const std::string& path, uint64_t size, uint32_t seed);
// Lower-case hex SHA-256 of a file's content ("" when unreadable).
std::string file_sha256(const std::string& path);

}  // namespace pelko::test
