// The free loopback ports tests give their programs: a test picks several before its program
// binds any, so one process never hands out one port twice in a row of picks.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "app/app_test_support.h"

namespace free_loopback_port_test {

TEST(FreeLoopbackPort, ManyPicksBeforeAnyIsBoundAreAllDifferentAndBelowTheEphemeralRange)
{
    // 200 random picks out of 12,000 ports would repeat one most of the time.
    std::set<uint16_t> picked;
    for (int i = 0; i < 200; ++i)
    {
        const uint16_t port = app_test::FreeLoopbackPort();
        ASSERT_NE(port, 0);
        EXPECT_GE(port, 20000);
        EXPECT_LT(port, 32768);
        EXPECT_TRUE(picked.insert(port).second) << "port " << port << " handed out twice";
    }
}

}  // namespace free_loopback_port_test
