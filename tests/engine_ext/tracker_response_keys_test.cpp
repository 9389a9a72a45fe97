/*
 * Runs optional tracker values through ReadTrackerSpeedKeys and then ApplyTrackerSpeedKeys, and
 * checks the limit and policy that result. A missing key resets its setting to the default, while
 * a negative value, or a speed of zero, leaves the current setting alone.
 */
#include "tracker_response_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace TQ::engine_ext {
namespace {

constexpr std::uint32_t kStartLimit = 777777;
// Neither start value equals a default, so a kept setting can be told from a reset one.
constexpr int kStartPolicy = 3;

struct KeysCase {
    const char* name;
    std::optional<std::int64_t> pure_bt_speed;
    std::optional<std::int64_t> seed_speed_policy;
    std::uint32_t limit_after;
    int policy_after;
};

// Speeds are multiplied by 1024, so the default 200 becomes 204800. 4194303 gives 4294966272,
// which still fits 32 bits; 4194304 would give 4294967296 and is held at 4294967295 instead of
// wrapping to 0.
const KeysCase kCases[] = {
    {"both missing: back to the defaults", std::nullopt, std::nullopt, 204800, 0},
    {"512 KiB/s", 512, std::nullopt, 524288, 0},
    {"zero speed keeps the limit", 0, 2, kStartLimit, 2},
    {"negative speed keeps the limit", -5, 1, kStartLimit, 1},
    {"negative policy keeps the policy", 1, -1, 1024, kStartPolicy},
    {"zero policy is a value", 300, 0, 307200, 0},
    {"speed beyond 32 bits saturates", std::int64_t{1} << 40, std::nullopt,
     std::numeric_limits<std::uint32_t>::max(), 0},
    {"speed just below 4 GiB/s", 4194303, std::nullopt, 4294966272u, 0},
    {"speed of 4 GiB/s saturates", 4194304, std::nullopt, std::numeric_limits<std::uint32_t>::max(),
     0},
    {"hugely negative policy keeps the policy", std::nullopt,
     std::numeric_limits<std::int64_t>::min(), 204800, kStartPolicy},
};

TEST(TrackerResponseKeys, ReadAndApply) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::uint32_t limit = kStartLimit;
        int policy = kStartPolicy;
        ApplyTrackerSpeedKeys(ReadTrackerSpeedKeys(c.pure_bt_speed, c.seed_speed_policy), limit,
                              policy);
        EXPECT_EQ(limit, c.limit_after);
        EXPECT_EQ(policy, c.policy_after);
    }
}

TEST(TrackerResponseKeys, Defaults) {
    const TrackerSpeedKeys k = ReadTrackerSpeedKeys(std::nullopt, std::nullopt);
    EXPECT_EQ(k.pure_bt_speed, 200);
    EXPECT_EQ(k.seed_speed_policy, 0);
}

}  // namespace
}  // namespace TQ::engine_ext
