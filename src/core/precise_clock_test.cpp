#include "core/precise_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <thread>
#include <vector>

namespace precise_clock_test {

TEST(PreciseClockTest, RealClockIsNearTheWallClockAndMovesForward)
{
    const uint64_t wall = RealClockSource().WallTicks();
    const uint64_t t1 = GetPreciseTime();
    // The reference may be older than this test; the clocks agree within a second.
    EXPECT_LT(t1 > wall ? t1 - wall : wall - t1, kTicksPerSecond);
    uint64_t t2 = GetPreciseTime();
    while (t2 == t1)  // a few hundred nanoseconds at most
        t2 = GetPreciseTime();
    EXPECT_GT(t2, t1);
    EXPECT_GT(t1, kUnixEpochTicks + 1'600'000'000ULL * kTicksPerSecond);  // after September 2020
}

TEST(PreciseClockTest, FakeClockDrivesPreciseTimeAndMilliseconds)
{
    ScopedFakeClock clock;
    EXPECT_EQ(GetPreciseTime(), FakeClockSource::kDefaultWallTicks);
    const uint64_t ms = GetTimeMs64();
    EXPECT_EQ(ms, FakeClockSource::kDefaultMonotonicTicks / kTicksPerMillisecond);

    clock.Advance(1500);
    EXPECT_EQ(GetPreciseTime(), FakeClockSource::kDefaultWallTicks + 1500 * kTicksPerMillisecond);
    EXPECT_EQ(clock.Now(), GetPreciseTime());
    EXPECT_EQ(GetTimeMs64(), ms + 1500);

    clock.AdvanceTicks(3);
    EXPECT_EQ(GetPreciseTime(), FakeClockSource::kDefaultWallTicks + 1500 * kTicksPerMillisecond + 3);
}

TEST(PreciseClockTest, AWallClockStepMovesNothingAtOnce)
{
    ScopedFakeClock clock;
    const uint64_t start = GetPreciseTime();
    clock.Source().SetWallTicks(start - 3600 * kTicksPerSecond);  // set back one hour
    clock.Advance(10);
    EXPECT_EQ(GetPreciseTime(), start + 10 * kTicksPerMillisecond);
    clock.Source().SetWallTicks(start + 7200 * kTicksPerSecond);  // set forward two hours
    clock.Advance(10);
    EXPECT_EQ(GetPreciseTime(), start + 20 * kTicksPerMillisecond);
}

// The clock follows an adjustment of the system clock within 30 s, by slewing: every reading is
// later than the one before, forward and back.
struct SAdjustCase
{
    const char* name;
    int64_t stepMs;       // the adjustment
    int64_t leftAfter30s;  // what remains between the clock and the wall clock 30 s later (ms)
};

class PreciseClockAdjustment : public ::testing::TestWithParam<SAdjustCase>
{
};

TEST_P(PreciseClockAdjustment, IsFollowedWithin30sWithoutGoingBack)
{
    const SAdjustCase& c = GetParam();
    ScopedFakeClock clock;
    GetPreciseTime();
    clock.Advance(2500);
    FakeClockSource& source = clock.Source();
    source.SetWallTicks(source.WallTicks() + static_cast<uint64_t>(c.stepMs * static_cast<int64_t>(kTicksPerMillisecond)));
    uint64_t last = GetPreciseTime();
    for (int step = 0; step < 300; ++step)  // 30 s in 100 ms steps
    {
        clock.Advance(100);
        const uint64_t now = GetPreciseTime();
        ASSERT_GT(now, last) << c.name << " at step " << step;
        EXPECT_GE(now - last, 50 * kTicksPerMillisecond) << "slower than half speed";
        last = now;
    }
    const int64_t left = static_cast<int64_t>(source.WallTicks() - GetPreciseTime()) / static_cast<int64_t>(kTicksPerMillisecond);
    EXPECT_EQ(left, c.leftAfter30s) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Steps, PreciseClockAdjustment,
                         ::testing::Values(SAdjustCase{"an hour forward", 3600 * 1000, 0},
                                           SAdjustCase{"a few ms forward", 7, 0},
                                           SAdjustCase{"100 ms back", -100, 0},
                                           // 14.5 s taken back in the first slew, a part of the
                                           // rest in the second one
                                           SAdjustCase{"an hour back", -3600 * 1000, -3600 * 1000 + 14500 + 500}),
                         [](const ::testing::TestParamInfo<SAdjustCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(PreciseClockTest, SourceThatJumpsBackIsHeldAtItsHighestReading)
{
    ScopedFakeClock clock;
    clock.Advance(5000);
    const uint64_t high = GetPreciseTime();
    const uint64_t highMs = GetTimeMs64();

    FakeClockSource& source = clock.Source();
    source.SetMonotonicTicks(source.MonotonicTicks() - 4000 * kTicksPerMillisecond);
    EXPECT_EQ(GetPreciseTime(), high);
    EXPECT_EQ(GetTimeMs64(), highMs);

    // Time resumes only once the source has passed its highest reading again.
    clock.Advance(3000);
    EXPECT_EQ(GetPreciseTime(), high);
    clock.Advance(2000);
    EXPECT_EQ(GetPreciseTime(), high + 1000 * kTicksPerMillisecond);
    EXPECT_EQ(GetTimeMs64(), highMs + 1000);
}

TEST(PreciseClockTest, HasElapsedSinceIsStrictlyMore)
{
    ScopedFakeClock clock;
    EXPECT_FALSE(HasElapsedSince(0, 0));
    const uint64_t start = GetPreciseTime();
    clock.Advance(1000);
    EXPECT_FALSE(HasElapsedSince(start, 1000));
    EXPECT_TRUE(HasElapsedSince(start, 999));
    clock.AdvanceTicks(1);
    EXPECT_TRUE(HasElapsedSince(start, 1000));
    EXPECT_FALSE(HasElapsedSince(start, UINT64_MAX));  // product beyond 64 bits: never
    // A time later than now gives a wrapped difference and counts as passed.
    EXPECT_TRUE(HasElapsedSince(GetPreciseTime() + kTicksPerSecond, 1000));
}

TEST(PreciseClockTest, MillisecondClockCrossesThe32BitWrap)
{
    ScopedFakeClock clock;
    const uint64_t before = GetTimeMs64();
    clock.Advance(50ULL * 24 * 3600 * 1000);  // 50 days, past 2^32 ms
    EXPECT_EQ(GetTimeMs64(), before + 50ULL * 24 * 3600 * 1000);
    EXPECT_GT(GetTimeMs64(), uint64_t{UINT32_MAX});
}

TEST(PreciseClockTest, ScopesNestAndRestore)
{
    {
        ScopedFakeClock outer(1000 * kTicksPerSecond);
        outer.Advance(1);
        {
            ScopedFakeClock inner(5000 * kTicksPerSecond);
            EXPECT_EQ(GetPreciseTime(), 5000 * kTicksPerSecond);
        }
        // Back on the outer source, which takes a new reference at its own wall time.
        EXPECT_EQ(GetPreciseTime(), 1000 * kTicksPerSecond + kTicksPerMillisecond);
    }
    const uint64_t wall = RealClockSource().WallTicks();
    const uint64_t now = GetPreciseTime();
    EXPECT_LT(now > wall ? now - wall : wall - now, kTicksPerSecond);
}

TEST(PreciseClockTest, ConcurrentReadersNeverSeeTimeGoBack)
{
    ScopedFakeClock clock;
    std::atomic<bool> stop{false};
    std::atomic<int> regressions{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            uint64_t last = 0, lastMs = 0;
            while (!stop.load()) {
                const uint64_t t = GetPreciseTime();
                const uint64_t ms = GetTimeMs64();
                if (t < last || ms < lastMs)
                    regressions.fetch_add(1);
                last = t;
                lastMs = ms;
            }
        });
    }
    FakeClockSource& source = clock.Source();
    for (int i = 0; i < 2000; ++i) {
        clock.Advance(1);
        if (i % 10 == 0)  // a faulty source stepping back now and then
            source.SetMonotonicTicks(source.MonotonicTicks() - 5 * kTicksPerMillisecond);
    }
    stop.store(true);
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(regressions.load(), 0);
}

// The real clock is read without its lock between two comparisons with the wall clock: a reading
// taken after another thread's reading was handed out is never below it, also across the
// comparison that falls inside the run.
TEST(PreciseClockTest, ConcurrentRealClockReadersNeverSeeTimeGoBack)
{
    std::atomic<uint64_t> latest{GetPreciseTime()};
    std::atomic<uint64_t> latestMs{GetTimeMs64()};
    std::atomic<int> regressions{0};
    const uint64_t endMs = latestMs.load() + 1100;  // at least one comparison inside
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            for (;;) {
                const uint64_t before = latest.load();
                const uint64_t beforeMs = latestMs.load();
                const uint64_t t = GetPreciseTime();
                const uint64_t ms = GetTimeMs64();
                if (t < before || ms < beforeMs)
                    regressions.fetch_add(1);
                for (uint64_t seen = before; t > seen && !latest.compare_exchange_weak(seen, t);) {
                }
                for (uint64_t seen = beforeMs; ms > seen && !latestMs.compare_exchange_weak(seen, ms);) {
                }
                if (ms >= endMs)
                    break;
            }
        });
    }
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(regressions.load(), 0);
}

}  // namespace
