/*
 * Checks that NormalizeVipLevel turns a negative level into 0 and keeps 0 and 2.
 */
#include "speed_mode.h"

#include <gtest/gtest.h>

namespace TQ::engine_ext {
namespace {

TEST(SpeedMode, NegativeVipLevelIsNone) {
    EXPECT_EQ(NormalizeVipLevel(-3), 0);
    EXPECT_EQ(NormalizeVipLevel(0), 0);
    EXPECT_EQ(NormalizeVipLevel(2), 2);
}

}  // namespace
}  // namespace TQ::engine_ext
