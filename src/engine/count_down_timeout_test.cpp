/*
 * Checks CountDownTimeout with a table of counter and elapsed pairs, then calls it twice on one
 * counter to see that it fires once.
 */
#include "engine/count_down_timeout.h"

#include <gtest/gtest.h>

namespace count_down_timeout_test {

TEST(CountDownTimeout, FiresOnceWhenElapsedReachesCounter)
{
    struct Case
    {
        uint32_t counter;
        uint32_t elapsed;
        bool fired;
        uint32_t left;
    };
    const Case cases[] = {
        {0, 10, false, 0},   // idle stays idle
        {5, 5, true, 0},     // exactly due
        {5, 7, true, 0},     // overdue
        {10, 3, false, 7},   // counts down
        {10, 0, false, 10},  // a tick without time
    };
    for (const Case& c : cases) {
        // Counts on a copy, because the function changes its argument through a reference and the
        // table is const.
        uint32_t counter = c.counter;
        EXPECT_EQ(CountDownTimeout(counter, c.elapsed), c.fired) << c.counter << "/" << c.elapsed;
        EXPECT_EQ(counter, c.left) << c.counter << "/" << c.elapsed;
    }
    // The first call leaves 0, which means idle, so the second has nothing to fire.
    uint32_t counter = 5;
    ASSERT_TRUE(CountDownTimeout(counter, 5));
    EXPECT_FALSE(CountDownTimeout(counter, 5)) << "a fired time-out does not fire again";
}

}  // namespace count_down_timeout_test
