// Clocks.
#pragma once

#include <cstdint>

namespace TQ::KVTimeUtils {

// Wall-clock seconds since the Unix epoch.
uint64_t GetTimestamp();
// Monotonic milliseconds since an arbitrary start; for measuring intervals.
uint64_t GetTickCountMs();

}  // namespace TQ::KVTimeUtils
