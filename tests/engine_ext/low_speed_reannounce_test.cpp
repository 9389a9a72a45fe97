/*
 * Checks the two halves of the low-speed reannounce: the tick countdown that paces it and the
 * conditions that make it due. The conditions are tested by starting from a state that is due and
 * changing it one case at a time.
 */
#include "low_speed_reannounce.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace TQ::engine_ext {
namespace {

// The countdown is passed by reference and drops by one a call: 119 calls return false, the 120th
// returns true and reloads it to 120, so each round starts alike.
TEST(LowSpeedReannounce, CountdownRunsOutEvery120Ticks) {
    std::uint32_t countdown = 120;
    for (int round = 0; round < 3; ++round) {
        for (int tick = 1; tick < 120; ++tick) {
            ASSERT_FALSE(ReannounceCountdownExpired(countdown, 120)) << round << "/" << tick;
        }
        ASSERT_TRUE(ReannounceCountdownExpired(countdown, 120)) << round;
        EXPECT_EQ(countdown, 120u);
    }
}

// The cut and the tick happen in the same call: 5000 becomes 120, then 119.
TEST(LowSpeedReannounce, CountdownAboveTheIntervalIsCutToIt) {
    std::uint32_t countdown = 5000;
    EXPECT_FALSE(ReannounceCountdownExpired(countdown, 120));
    EXPECT_EQ(countdown, 119u);
    countdown = 1;
    EXPECT_TRUE(ReannounceCountdownExpired(countdown, 120));
}

// Meets every condition, so a row that expects false fails through its own change. The rate of
// 51200 is under half of 204800, and -1 means no limit of the torrent's own.
LowSpeedState Slow() {
    LowSpeedState s;
    s.below_connection_limit = true;
    s.download_rate = 50 * 1024;
    s.bt_speed_limit = 204800;
    s.download_limit = -1;
    s.has_peer_list = true;
    s.connect_candidates = 10;
    return s;
}

TEST(LowSpeedReannounce, Conditions) {
    const struct {
        const char* name;
        void (*change)(LowSpeedState&);
        bool due;
    } cases[] = {
        {"slow with few candidates", [](LowSpeedState&) {}, true},
        {"15 candidates", [](LowSpeedState& s) { s.connect_candidates = 15; }, true},
        {"16 candidates", [](LowSpeedState& s) { s.connect_candidates = 16; }, false},
        {"no peer list", [](LowSpeedState& s) { s.has_peer_list = false; }, false},
        {"at the connection limit", [](LowSpeedState& s) { s.below_connection_limit = false; },
         false},
        {"checking", [](LowSpeedState& s) { s.checking = true; }, false},
        {"aborting", [](LowSpeedState& s) { s.aborting = true; }, false},
        {"seeding or finished", [](LowSpeedState& s) { s.seeding_or_finished = true; }, false},
        {"just under half the limit", [](LowSpeedState& s) { s.download_rate = 102399; }, true},
        {"half the limit", [](LowSpeedState& s) { s.download_rate = 102400; }, false},
        {"odd limit halves down",
         [](LowSpeedState& s) {
             // Integer division gives 1001 / 2 = 500, and 500 is not below 500; a threshold of
             // 500.5 would make this due.
             s.bt_speed_limit = 1001;
             s.download_rate = 500;
         },
         false},
        {"own limit: just under half",
         [](LowSpeedState& s) {
             s.download_limit = 60000;
             s.download_rate = 29999;
         },
         true},
        {"own limit: half",
         [](LowSpeedState& s) {
             s.download_limit = 60000;
             s.download_rate = 30000;
         },
         false},
        {"own limit wins over a low bt limit",
         [](LowSpeedState& s) {
             // Half the torrent's own limit is 30000, so 20000 is slow; half of 1024 would say it
             // is not.
             s.download_limit = 60000;
             s.bt_speed_limit = 1024;
             s.download_rate = 20000;
         },
         true},
        {"own limit wins over a high bt limit",
         [](LowSpeedState& s) {
             // Here half the bt limit, 5000000, would call 40000 slow, but 30000 decides.
             s.download_limit = 60000;
             s.bt_speed_limit = 10000000;
             s.download_rate = 40000;
         },
         false},
        {"zero own limit means none",
         [](LowSpeedState& s) {
             // The threshold falls back to 204800 / 2 = 102400, which 90000 is under.
             s.download_limit = 0;
             s.download_rate = 90000;
         },
         true},
        {"stalled at zero limit is never slow",
         [](LowSpeedState& s) {
             // Half of zero is zero, and the rate must be strictly below it.
             s.bt_speed_limit = 0;
             s.download_rate = 0;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state for each row keeps one change from leaking into the next.
        LowSpeedState s = Slow();
        c.change(s);
        EXPECT_EQ(LowSpeedReannounceDue(s), c.due);
    }
}

}  // namespace
}  // namespace TQ::engine_ext
