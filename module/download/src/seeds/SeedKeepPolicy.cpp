#include "SeedKeepPolicy.h"

#include <initializer_list>

#include "KeeperThresholds.h"

namespace TQ {

namespace {
// Stands in for the ratio when nothing is wanted: counts as well shared.
constexpr std::int64_t kRatioWithoutWanted = 10;
}  // namespace

SeedKeepMode ChooseSeedKeepMode(const SeedKeepInputs& in) {
    if (in.seed_speed_policy >= KeepUnlimited && in.seed_speed_policy <= Release) {
        return static_cast<SeedKeepMode>(in.seed_speed_policy);
    }
    if (in.seeding_time > kLongSeedingSeconds)
        return Release;
    const std::int64_t ratio =
        in.total_wanted > 0 ? in.all_time_upload / in.total_wanted : kRatioWithoutWanted;
    if (in.seeding_time <= kShortSeedingSeconds)
        return KeepUnlimited;
    if (ratio > 2)
        return Release;
    if (ratio > 1)
        return in.has_duplicates ? Release : KeepUnlimited;
    return KeepUnlimited;
}

std::int64_t SecondsUntilNextThreshold(std::int64_t seeding_time) {
    // the rule compares with ">", so the threshold is passed at threshold + 1
    for (const std::int64_t threshold : {kShortSeedingSeconds, kLongSeedingSeconds}) {
        if (seeding_time <= threshold)
            return threshold + 1 - seeding_time;
    }
    return -1;
}

}  // namespace TQ
