#include "web_arbitration.h"

namespace TQ::engine_ext {

WebBucket WebSeedBucket(int type) {
    switch (type) {
        case kUrlSeed:
        case kHttpSeed:
            return kWebBucket;
        case kExternalSeed:
            return kExternalBucket;
        case kVipSeed:
            return kVipBucket;
        case kSvipSeed:
            return kSvipBucket;
        default:
            return kNoBucket;
    }
}

WebArbitrationResult ArbitrateWebSeeds(const WebArbitrationInput& in) {
    WebArbitrationResult out;
    if (in.download_rate <= in.bt_speed_limit)
        return out;
    out.blocked = true;
    out.newly_blocked = !in.blocked;
    // The web buckets are fed from the same byte counts as the total, so the difference stays
    // in range; external seeds are left in, counting as BitTorrent.
    const std::uint32_t bt_rate = in.download_rate - in.web_rate - in.vip_rate - in.svip_rate;
    out.disconnect_one = bt_rate >= in.bt_speed_limit;
    return out;
}

}  // namespace TQ::engine_ext
