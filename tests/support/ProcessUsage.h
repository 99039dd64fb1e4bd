#pragma once
// What this process holds right now, for tests that check nothing is left behind.

#include <cstdint>

namespace support {

// Descriptors open in this process (the entries of /proc/self/fd).
int OpenDescriptors();

// Resident memory in KiB (VmRSS), or -1 when it cannot be read.
std::int64_t ResidentKiB();

}  // namespace support
