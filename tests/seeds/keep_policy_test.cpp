/*
 * Checks the rule that decides whether a finished download goes on seeding, unlimited or
 * throttled, or is released, and the wait until that decision may change. The table fixes the rule
 * at its edges; a second test then adds the computed wait to sample inputs and asks the rule
 * again, so the two functions cannot drift apart unnoticed. The last test covers the upload limit
 * that goes with a mode.
 */
#include <gtest/gtest.h>

#include <array>

#include "SeedKeepPolicy.h"

namespace TQ {
namespace {

struct PolicyCase {
    const char* name;
    SeedKeepInputs in;
    SeedKeepMode want;
};

// Uploads are written as multiples of this, so the factor is the share ratio. The ratio is a whole
// number rounded down: 2999 of 1000 counts as 2 and keeps the seed, 3000 counts as 3 and releases
// it.
constexpr std::int64_t kWanted = 1000;

// seed_speed_policy, seeding_time, all_time_upload, total_wanted, has_duplicates
const std::array<PolicyCase, 16> kCases{{
    {"six hours ratio five keeps", {0, 21600, 5 * kWanted, kWanted, false}, KeepUnlimited},
    {"just past six hours ratio three releases", {0, 21601, 3 * kWanted, kWanted, false}, Release},
    {"ratio two without duplicates keeps", {0, 21601, 2 * kWanted, kWanted, false}, KeepUnlimited},
    {"ratio two with duplicates releases", {0, 21601, 2 * kWanted, kWanted, true}, Release},
    {"ratio just under three is two", {0, 21601, 3 * kWanted - 1, kWanted, false}, KeepUnlimited},
    {"ratio one keeps even with duplicates", {0, 21601, kWanted, kWanted, true}, KeepUnlimited},
    {"ratio zero keeps", {0, 100000, 0, kWanted, true}, KeepUnlimited},
    {"nothing wanted counts as ratio ten", {0, 21601, 0, 0, false}, Release},
    {"negative wanted counts as ratio ten", {0, 21601, 0, -5, false}, Release},
    {"nothing wanted but young keeps", {0, 21600, 0, 0, false}, KeepUnlimited},
    {"past 72 hours releases whatever the ratio", {0, 259201, 0, kWanted, false}, Release},
    {"exactly 72 hours falls to the ratio", {0, 259200, 0, kWanted, false}, KeepUnlimited},
    {"tracker throttles", {2, 259201, 0, kWanted, false}, KeepThrottled},
    {"tracker keeps an old seed", {1, 259201, 50 * kWanted, kWanted, true}, KeepUnlimited},
    {"tracker releases a young seed", {3, 0, 0, kWanted, false}, Release},
    {"unknown tracker value falls back", {4, 21601, 3 * kWanted, kWanted, false}, Release},
}};

TEST(SeedKeepPolicy, ModeTable) {
    for (const auto& c : kCases) {
        EXPECT_EQ(ChooseSeedKeepMode(c.in), c.want) << c.name;
    }
}

// The keeper sleeps this long after reading a seeding time: never past the moment the rule's
// answer can change, never short of it.
TEST(SeedKeepPolicy, SecondsUntilNextThresholdMeetsTheRule) {
    // A want of -1 means that no threshold lies ahead.
    struct Case {
        std::int64_t seeding_time;
        std::int64_t want;
    };
    // Both limits must be exceeded, not just reached, so the answers change at 21601 and 259201.
    // At 21599 that leaves 2 seconds; at 21601 the first is past and 259201 - 21601 = 237600
    // remain.
    const std::array<Case, 6> cases{{
        {0, 21601},
        {21599, 2},
        {21600, 1},
        {21601, 237600},
        {259200, 1},
        {259201, -1},
    }};
    for (const auto& c : cases) {
        EXPECT_EQ(SecondsUntilNextThreshold(c.seeding_time), c.want) << c.seeding_time;
    }
    // Inputs whose answer each threshold changes: kept until the wait is over, then released.
    const std::array<SeedKeepInputs, 2> turning{{
        {0, 0, 3 * kWanted, kWanted, false},  // the short threshold, ratio three
        {0, 21601, 0, kWanted, false},        // the long one, nothing shared
    }};
    // Taken by value, because the loop moves the seeding time forward.
    for (SeedKeepInputs in : turning) {
        const std::int64_t wait = SecondsUntilNextThreshold(in.seeding_time);
        // One second short of the wait the seed must still be kept. The second row waits 237600 s,
        // so it is asked at 259200 and then at 259201.
        in.seeding_time += wait - 1;
        EXPECT_EQ(ChooseSeedKeepMode(in), KeepUnlimited) << in.seeding_time;
        in.seeding_time += 1;
        EXPECT_EQ(ChooseSeedKeepMode(in), Release) << in.seeding_time;
    }
}

TEST(SeedKeepPolicy, WantedLimitPerMode) {
    EXPECT_EQ(WantedUploadLimit(KeepUnlimited), 0);
    EXPECT_EQ(WantedUploadLimit(KeepThrottled), 51200);
}

}  // namespace
}  // namespace TQ
