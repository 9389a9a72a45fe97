#pragma once

#include <cstdint>

namespace TQ::engine_ext {

// Web seed types as the engine stores them in a web seed entry.
enum WebSeedType : int {
    kUrlSeed = 0,
    kHttpSeed = 1,
    kExternalSeed = 2,
    kVipSeed = 3,
    kSvipSeed = 4
};

// Statistics buckets of web seed traffic.
enum WebBucket : int { kNoBucket = -1, kWebBucket = 0, kExternalBucket, kVipBucket, kSvipBucket };

// The bucket a type's traffic is counted in; kNoBucket for unknown types, which never connect.
WebBucket WebSeedBucket(int type);

struct WebArbitrationInput {
    // Five-second download averages in bytes per second: the whole torrent, and its URL/HTTP,
    // VIP and super-VIP web seeds. External seeds are not listed: they count as BitTorrent.
    std::uint32_t download_rate = 0;
    std::uint32_t web_rate = 0;
    std::uint32_t vip_rate = 0;
    std::uint32_t svip_rate = 0;
    std::uint32_t bt_speed_limit = 0;
    bool blocked = false;  // new web connections were blocked in the previous tick
};

struct WebArbitrationResult {
    bool blocked = false;
    bool newly_blocked = false;
    bool disconnect_one = false;  // drop the first web connection of this tick
};

// One second of limit speed mode: block new web connections while the torrent is faster than
// its limit, and drop one while the BitTorrent part alone reaches it.
WebArbitrationResult ArbitrateWebSeeds(const WebArbitrationInput& in);

}  // namespace TQ::engine_ext
