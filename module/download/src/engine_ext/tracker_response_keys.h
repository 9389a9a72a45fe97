#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace TQ::engine_ext {

// The two keys a tracker may add to a successful HTTP announce response.
struct TrackerSpeedKeys {
    int pure_bt_speed = 200;  // KiB/s
    int seed_speed_policy = 0;
};

// The keys' values, or their defaults when the response lacks them.
TrackerSpeedKeys ReadTrackerSpeedKeys(std::optional<std::int64_t> pure_bt_speed,
                                      std::optional<std::int64_t> seed_speed_policy);

// Applies a successful response: a positive speed becomes the torrent's limit in bytes per second
// and a non-negative policy its policy; other values leave them alone.
void ApplyTrackerSpeedKeys(const TrackerSpeedKeys& keys, std::uint32_t& bt_speed_limit,
                           int& seed_speed_policy);

// How many of a tracker's resolved addresses to keep: all of them when the engine may pick
// one at random, else the first only.
std::size_t TrackerAddressesToKeep(bool random_ip, std::size_t count);

}  // namespace TQ::engine_ext
