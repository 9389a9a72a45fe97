// The keep policy of the seed keeper: what to do with a started seed given its engine status.
// Plain function on plain inputs so that the table can be checked without an engine.
#pragma once

#include <cstdint>

namespace TQ {

enum SeedKeepMode : std::int32_t {
    kSeedModeNone = 0,  // nothing applied yet
    KeepUnlimited = 1,
    KeepThrottled = 2,
    Release = 3,
};

// Upload limit of a throttled seed, bytes per second.
inline constexpr std::int32_t kThrottledUploadLimit = 51200;

struct SeedKeepInputs {
    std::int32_t seed_speed_policy = 0;  // last value sent by a tracker, 0 when none
    std::int64_t seeding_time = 0;       // seconds
    std::int64_t all_time_upload = 0;    // bytes
    std::int64_t total_wanted = 0;       // bytes
    bool has_duplicates = false;         // the store's duplicate list is not empty
};

// A tracker's policy (1 to 3) wins; otherwise seeds older than 72 hours are released, those
// younger than 6 hours kept, and in between the upload ratio decides.
SeedKeepMode ChooseSeedKeepMode(const SeedKeepInputs& in);

// Seconds from a status showing `seeding_time` until the seeding time can first pass the next
// threshold of the local rule (it grows by at most a second a second); -1 once past them all.
std::int64_t SecondsUntilNextThreshold(std::int64_t seeding_time);

// Upload limit a kept seed should have: 0 (unlimited) or the throttled rate.
inline std::int32_t WantedUploadLimit(SeedKeepMode mode) {
    return mode == KeepThrottled ? kThrottledUploadLimit : 0;
}

}  // namespace TQ
