#include "ui/dialogs/app/life_cycle_countdowns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace life_cycle_countdowns_test {

using namespace life_cycle;

TEST(LiveCloseTicks, OkWaitsForTheHundredthTickAndTheBarShowsTheTicksMeanwhile)
{
    CLiveCloseTicks ticks;
    EXPECT_FALSE(ticks.IsOkEnabled());
    EXPECT_EQ(ticks.Progress(), 0);
    for (int tick = 1; tick < 100; ++tick)
    {
        ASSERT_FALSE(ticks.OnTick()) << "tick " << tick;
        ASSERT_FALSE(ticks.IsOkEnabled()) << "tick " << tick;
        ASSERT_EQ(ticks.Progress(), tick);
    }
    EXPECT_TRUE(ticks.OnTick());  // 10 s after opening
    EXPECT_TRUE(ticks.IsOkEnabled());
    // Later ticks change nothing and do not enable it "again".
    EXPECT_FALSE(ticks.OnTick());
    EXPECT_TRUE(ticks.IsOkEnabled());
    EXPECT_EQ(ticks.Progress(), 100);
}

struct SRun
{
    EDialogEnd end = EDialogEnd::Cancel;
    uint64_t endedAtMs = 0;
    std::vector<std::string> texts;
    int lockTries = 0;
};

/// Updates every 100 ms on a fake clock (start 5000 ms) as the dialog's timer would, with the
/// instance lock coming free `lockFreeAfterMs` after the start (0: never), until it ends.
SRun RunCountdown(ECountdown kind, uint64_t lockFreeAfterMs)
{
    constexpr uint64_t kStart = 5000;
    SRun run;
    CSecondsCountdown countdown(kind, kStart);
    for (uint64_t elapsed = 0; elapsed <= 60'000; elapsed += CSecondsCountdown::kTickMs)
    {
        const auto tryLock = [&] {
            ++run.lockTries;
            return lockFreeAfterMs != 0 && elapsed >= lockFreeAfterMs;
        };
        const CSecondsCountdown::SStep step = countdown.Update(kStart + elapsed, tryLock);
        if (step.text)
            run.texts.push_back(*step.text);
        if (step.end)
        {
            run.end = *step.end;
            run.endedAtMs = elapsed;
            return run;
        }
    }
    ADD_FAILURE() << "the countdown never ended";
    return run;
}

TEST(SecondsCountdown, EachCountdownEndsWithItsResultAtItsTime)
{
    struct SCase
    {
        const char* what;
        ECountdown kind;
        uint64_t lockFreeAfterMs;
        EDialogEnd end;
        uint64_t endedAtMs;
        const char* firstText;
        size_t texts;
    };
    const SCase cases[] = {
        // The first instance ends after 12 s: the next try gets the lock and this one starts.
        {"instance, lock freed", ECountdown::InstanceRunning, 12'000, EDialogEnd::Ok, 12'000,
         "Application will close in 30 seconds...", 13},
        {"instance, lock free at once", ECountdown::InstanceRunning, 100, EDialogEnd::Ok, 100,
         "Application will close in 30 seconds...", 1},
        // Held all along: 0 is shown for a second, the next update ends with Cancel.
        {"instance, lock held", ECountdown::InstanceRunning, 0, EDialogEnd::Cancel, 30'100,
         "Application will close in 30 seconds...", 31},
        {"restart", ECountdown::InstanceMonitoring, 0, EDialogEnd::Ok, 10'100,
         "Application will restart in 10 seconds...", 11},
        {"shut-down warning", ECountdown::ShutdownWhileRunning, 0, EDialogEnd::Cancel, 10'100,
         "This message will close in 10 seconds...", 11},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const SRun run = RunCountdown(c.kind, c.lockFreeAfterMs);
        EXPECT_EQ(run.end, c.end);
        EXPECT_EQ(run.endedAtMs, c.endedAtMs);
        ASSERT_EQ(run.texts.size(), c.texts) << "each value is shown once";
        EXPECT_EQ(run.texts.front(), c.firstText);
    }
}

TEST(SecondsCountdown, OnlyTheInstanceCountdownTriesTheLockAndTheLastValueShownIsZero)
{
    const SRun held = RunCountdown(ECountdown::InstanceRunning, 0);
    EXPECT_EQ(held.texts.back(), "Application will close in 0 seconds...");
    EXPECT_EQ(held.lockTries, 301);  // every update up to 30 s; not the one that ends it
    const SRun restart = RunCountdown(ECountdown::InstanceMonitoring, 100);
    EXPECT_EQ(restart.lockTries, 0);
    EXPECT_EQ(restart.end, EDialogEnd::Ok) << "a restart never waits for a lock";
    EXPECT_EQ(restart.endedAtMs, 10'100u);
}

TEST(SecondsCountdown, ALateTimerOrAClockBehindTheStartNeverShowsWrongValues)
{
    CSecondsCountdown countdown(ECountdown::ShutdownWhileRunning, 10'000);
    // The clock read on another core a moment behind the start: no time has gone.
    CSecondsCountdown::SStep step = countdown.Update(9'990);
    ASSERT_TRUE(step.text);
    EXPECT_EQ(*step.text, "This message will close in 10 seconds...");
    EXPECT_FALSE(step.end);
    // The loop was busy for a minute: the value shown is 0 (never negative), then it ends.
    step = countdown.Update(70'000);
    ASSERT_TRUE(step.text);
    EXPECT_EQ(*step.text, "This message will close in 0 seconds...");
    EXPECT_FALSE(step.end);
    step = countdown.Update(70'100);
    ASSERT_TRUE(step.end);
    EXPECT_EQ(*step.end, EDialogEnd::Cancel);
    EXPECT_FALSE(step.text);
}

}  // namespace life_cycle_countdowns_test
