#include "IdleClock.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace TQ {
namespace {

// The first tick on which the loop would leave on idleness (an idle tick that is a check tick),
// given the connection count of each tick; 0 when it stays for `limit` ticks.
uint64_t IdleExitTick(const std::function<std::size_t(uint64_t)>& connections_at,
                      uint64_t limit = 200) {
    IdleClock clock;
    for (uint64_t t = 1; t <= limit; ++t) {
        const bool idle = clock.Tick(connections_at(t));
        EXPECT_EQ(clock.tick(), t);
        if (idle && clock.IsCheckTick())
            return t;
    }
    return 0;
}

TEST(IdleClock, LeavesOnTheFirstCheckAfterMoreThanFifteenIdleTicks) {
    struct Case {
        const char* name;
        std::function<std::size_t(uint64_t)> connections_at;
        uint64_t exit_tick;
    };
    const std::array<Case, 6> cases{{
        {"never connected: idle from tick 17, checked at 20", [](uint64_t) { return 0; }, 20},
        {"always connected", [](uint64_t) { return 1; }, 0},
        {"first idle tick 5: idle from 21", [](uint64_t t) { return t < 5 ? 1 : 0; }, 30},
        {"first idle tick 4: idle from 20", [](uint64_t t) { return t < 4 ? 1 : 0; }, 20},
        {"first idle tick 3: idle from 19", [](uint64_t t) { return t < 3 ? 1 : 0; }, 20},
        {"a connection at tick 19 restarts the count", [](uint64_t t) { return t == 19 ? 1 : 0; },
         40},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IdleExitTick(c.connections_at), c.exit_tick);
    }
}

TEST(IdleClock, IdleOnlyAfterSixteenTicksWithoutConnection) {
    IdleClock clock;
    for (int t = 1; t <= 16; ++t)
        EXPECT_FALSE(clock.Tick(0)) << t;
    EXPECT_TRUE(clock.Tick(0));  // tick 17: 17 - 1 > 15
    EXPECT_FALSE(clock.Tick(2));
    EXPECT_FALSE(clock.Tick(0));  // a new run of idle ticks starts here
}

}  // namespace
}  // namespace TQ
