/*
 * Runs ArbitrateWebSeeds over a table of traffic rates and checks its three answers, then checks
 * which bucket WebSeedBucket gives each seed type. The rows hold two different comparisons apart:
 * blocking needs the total strictly above the limit, while dropping a connection needs the non-web
 * remainder only to reach it. Each row carries its own earlier block state, so rows can be added
 * or reordered freely.
 */
#include "web_arbitration.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace TQ::engine_ext {
namespace {

constexpr std::uint32_t kKiB = 1024;
constexpr std::uint32_t kDefaultLimit = 200 * kKiB;

struct ArbitrationCase {
    const char* name;
    // Filled by position, so reordering the rate fields of WebArbitrationInput could still compile
    // while changing what the rows test.
    WebArbitrationInput in;
    bool blocked;
    // True only on the change from unblocked to blocked; a row that was blocked before and stays
    // above the limit expects false.
    bool newly_blocked;
    // Expected only while blocked, when the total less all three web rates is at least the limit:
    // 204900 - 100 = 204800 drops one, 204900 - 101 = 204799 does not. With a zero limit, 1 - 1 =
    // 0 still reaches it.
    bool disconnect_one;
};

// Rates: total download, then URL/HTTP, VIP and super-VIP web seeds; limit; blocked before.
const ArbitrationCase kCases[] = {
    {"idle", {0, 0, 0, 0, kDefaultLimit, false}, false, false, false},
    {"exactly the limit is not above it",
     {kDefaultLimit, 0, 0, 0, kDefaultLimit, false},
     false,
     false,
     false},
    {"exactly the limit clears an earlier block",
     {kDefaultLimit, 0, 0, 0, kDefaultLimit, true},
     false,
     false,
     false},
    {"one byte above the limit, all of it BitTorrent",
     {kDefaultLimit + 1, 0, 0, 0, kDefaultLimit, false},
     true,
     true,
     true},
    {"BitTorrent part exactly the limit drops one",
     {kDefaultLimit + 100, 100, 0, 0, kDefaultLimit, false},
     true,
     true,
     true},
    {"BitTorrent part one byte short keeps them",
     {kDefaultLimit + 100, 101, 0, 0, kDefaultLimit, false},
     true,
     true,
     false},
    {"external seeds count as BitTorrent",
     {400 * kKiB, 0, 0, 0, kDefaultLimit, false},
     true,
     true,
     true},
    {"half peers, half url seed: blocked, nothing dropped",
     {300 * kKiB, 150 * kKiB, 0, 0, kDefaultLimit, false},
     true,
     true,
     false},
    {"vip and svip traffic is web traffic",
     {300 * kKiB, 0, 60 * kKiB, 50 * kKiB, kDefaultLimit, false},
     true,
     true,
     false},
    {"all three web kinds subtracted",
     {500 * kKiB, 100 * kKiB, 100 * kKiB, 100 * kKiB, kDefaultLimit, false},
     true,
     true,
     true},
    {"already blocked is not newly blocked",
     {300 * kKiB, 150 * kKiB, 0, 0, kDefaultLimit, true},
     true,
     false,
     false},
    {"limit from a tracker", {600 * kKiB, 0, 0, 0, 512 * kKiB, false}, true, true, true},
    {"zero limit blocks any traffic", {1, 1, 0, 0, 0, false}, true, true, true},
};

TEST(WebArbitration, LimitModeTick) {
    for (const auto& c : kCases) {
        // EXPECT failures don't stop the loop, so the trace tells which row failed.
        SCOPED_TRACE(c.name);
        const WebArbitrationResult r = ArbitrateWebSeeds(c.in);
        EXPECT_EQ(r.blocked, c.blocked);
        EXPECT_EQ(r.newly_blocked, c.newly_blocked);
        EXPECT_EQ(r.disconnect_one, c.disconnect_one);
    }
}

TEST(WebArbitration, BucketOfEachType) {
    const struct {
        // Values outside the named kinds, negative ones included, must map to kNoBucket.
        int type;
        WebBucket bucket;
    } cases[] = {
        {kUrlSeed, kWebBucket}, {kHttpSeed, kWebBucket},  {kExternalSeed, kExternalBucket},
        {kVipSeed, kVipBucket}, {kSvipSeed, kSvipBucket}, {5, kNoBucket},
        {255, kNoBucket},       {-1, kNoBucket},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(WebSeedBucket(c.type), c.bucket);
    }
}

}  // namespace
}  // namespace TQ::engine_ext
