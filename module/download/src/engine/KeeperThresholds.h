// The seeding times at which the seed keeper's rules change: kept unlimited up to
// 6 hours, released after 72 hours. The keeper reads them, and the resume saves make sure a
// seed's seeding time on disk has crossed them when the engine's has.
#pragma once

#include <cstdint>

namespace TQ {

inline constexpr std::int64_t kShortSeedingSeconds = 6 * 3600;
inline constexpr std::int64_t kLongSeedingSeconds = 72 * 3600;

}  // namespace TQ
