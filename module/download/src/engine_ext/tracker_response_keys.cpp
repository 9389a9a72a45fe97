/*
 * Turns two optional numbers from a tracker's response into int settings, applies those to a
 * torrent's speed limit and seeding policy, and decides how many resolved addresses stay. Reading
 * fills in defaults, so an absent speed, once applied, sets 200 KiB/s, which is 204800 bytes per
 * second.
 */
#include "tracker_response_keys.h"

#include <algorithm>
#include <limits>

namespace TQ::engine_ext {
namespace {

int ClampToInt(std::int64_t v) {
    // Clamping before the cast keeps a huge positive value positive.
    return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

}  // namespace

TrackerSpeedKeys ReadTrackerSpeedKeys(std::optional<std::int64_t> pure_bt_speed,
                                      std::optional<std::int64_t> seed_speed_policy) {
    TrackerSpeedKeys keys;
    if (pure_bt_speed)
        keys.pure_bt_speed = ClampToInt(*pure_bt_speed);
    if (seed_speed_policy)
        keys.seed_speed_policy = ClampToInt(*seed_speed_policy);
    return keys;
}

void ApplyTrackerSpeedKeys(const TrackerSpeedKeys& keys, std::uint32_t& bt_speed_limit,
                           int& seed_speed_policy) {
    if (keys.pure_bt_speed > 0) {
        // A tracker's speed above 4 GiB/s would wrap to a small limit: hold it at the maximum.
        const std::uint64_t bytes = static_cast<std::uint64_t>(keys.pure_bt_speed) * 1024;
        bt_speed_limit = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(bytes, std::numeric_limits<std::uint32_t>::max()));
    }
    if (keys.seed_speed_policy >= 0)
        seed_speed_policy = keys.seed_speed_policy;
}

std::size_t TrackerAddressesToKeep(bool random_ip, std::size_t count) {
    return random_ip ? count : std::min<std::size_t>(count, 1);
}

}  // namespace TQ::engine_ext
