#include "speed_mode.h"

#include <gtest/gtest.h>

namespace TQ::engine_ext {
namespace {

TEST(SpeedMode, NegativeVipLevelIsNone) {
    EXPECT_EQ(NormalizeVipLevel(-3), 0);
    EXPECT_EQ(NormalizeVipLevel(0), 0);
    EXPECT_EQ(NormalizeVipLevel(2), 2);
}

TEST(SpeedMode, WhatFollowsAModeChange) {
    const struct {
        const char* name;
        bool full, paused, seed, downloading;
        bool reannounce, rearm;
    } cases[] = {
        {"full while downloading tells the trackers", true, false, false, true, true, true},
        {"limit while downloading only re-arms", false, false, false, true, false, true},
        {"full while checking only re-arms", true, false, false, false, false, true},
        {"paused torrent is left alone", true, true, false, true, false, false},
        {"seed is left alone", true, false, true, false, false, false},
        {"paused seed is left alone", false, true, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SpeedModeChange r = OnSpeedModeChange(c.full, c.paused, c.seed, c.downloading);
        EXPECT_EQ(r.reannounce_verified, c.reannounce);
        EXPECT_EQ(r.rearm_tracker_timer, c.rearm);
    }
}

}  // namespace
}  // namespace TQ::engine_ext
