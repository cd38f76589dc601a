/*
 * Runs the countdown in simulated time, without a clock, and compares the moments at which saves
 * come due with worked-out values.
 */
#include "core/delayed_save.h"

#include <gtest/gtest.h>

#include <vector>

namespace delayed_save_test {

// The maximum delay is shared by the whole process, so the destructor restores the default and
// later tests do not inherit a changed value.
struct RestoreDelay
{
    ~RestoreDelay() { SetMaximumSaveDelay(0); }
};

// Ticks in 100 ms steps, re-arming every `changeEveryMs` until `changesUntilMs`; returns the
// times (ms since the first change) at which the save came due.
std::vector<uint32_t> DueTimes(uint32_t quietMs, uint32_t changeEveryMs, uint32_t changesUntilMs, uint32_t untilMs)
{
    CDelayedSave save;
    std::vector<uint32_t> due;
    for (uint32_t t = 0; t <= untilMs; t += 100) {
        // A change at time t is noted before the step from t to t + 100 is counted, so a due time
        // is the end of its step.
        if (t < changesUntilMs && t % changeEveryMs == 0)
            save.Arm(quietMs);
        if (save.Tick(100))
            due.push_back(t + 100);
    }
    return due;
}

TEST(DelayedSave, QuietPeriodUnderAMaximumDelay)
{
    RestoreDelay restore;
    struct Case
    {
        const char* what;
        uint32_t maximum, quiet, every, changesUntil, until;
        // In the steady case the first save comes at 10000; the change at 10500 leads to 20500,
        // and the last change at 28500 plus 2000 of quiet gives 30500.
        std::vector<uint32_t> due;
    } cases[] = {
        {"one change: the quiet period", 10000, 2000, 100000, 1, 5000, {2000}},
        {"a burst: quiet period after the last change", 10000, 2000, 500, 3000, 8000, {4500}},
        {"steady changes: bounded by the maximum, then again", 10000, 2000, 1500, 30000, 32000,
         {10000, 20500, 30500}},
        {"a maximum shorter than the quiet period wins", 1000, 2000, 100000, 1, 5000, {1000}},
        {"maximum 0 means the default", 0, 2000, 1000, 15000, 20000, {10000, 16000}},
    };
    for (const Case& c : cases) {
        SetMaximumSaveDelay(c.maximum);
        EXPECT_EQ(DueTimes(c.quiet, c.every, c.changesUntil, c.until), c.due) << c.what;
    }
}

TEST(DelayedSave, CancelLeavesItIdleAndTheNextChangeStartsAFreshMaximum)
{
    RestoreDelay restore;
    SetMaximumSaveDelay(5000);
    CDelayedSave save;
    save.Arm(2000);
    EXPECT_FALSE(save.Tick(1500));
    // The tick of 1500 also counts against the maximum: 5000 - 1500 = 3500.
    EXPECT_EQ(save.GetDeadline(), 3500u);
    save.Cancel();
    EXPECT_FALSE(save.IsArmed());
    EXPECT_FALSE(save.Tick(100000));
    save.Arm(2000);
    EXPECT_EQ(save.GetRemaining(), 2000u);
    EXPECT_EQ(save.GetDeadline(), 5000u);
}

}  // namespace delayed_save_test
