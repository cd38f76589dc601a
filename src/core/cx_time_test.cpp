/*
 * Checks the time stamp's set and unset states, its elapsed and within tests, and its calendar and
 * Unix conversions. Tests that depend on the current time run under a fake clock, so their
 * boundaries can be hit to the millisecond. The conversion tests use fixed tick values and mostly
 * go both ways, so an error in one direction cannot hide behind the same error in the other.
 */
#include "core/cx_time.h"

#include <gtest/gtest.h>

namespace cx_time_test {

TEST(CxTimeTest, ValueAndNow)
{
    ScopedFakeClock clock;
    CxTime t;
    EXPECT_TRUE(t.IsNull());
    t.SetNow();
    EXPECT_TRUE(t.IsSet());
    // Equality holds only because the fake clock stands still between the two reads.
    EXPECT_EQ(t.GetValue(), CxTime::GetCurrentTime());
    EXPECT_EQ(t.GetValue(), FakeClockSource::kDefaultWallTicks);
    t.SetValue(0);
    EXPECT_TRUE(t.IsNull());
    EXPECT_LT(CxTime(1), CxTime(2));
}

// Both comparisons are strict, so with exactly 1000 ms passed neither HasElapsed(1000) nor
// IsWithin(1000) is true; code that treats them as opposites would go wrong there.
TEST(CxTimeTest, HasElapsedAndIsWithinAroundTheBoundary)
{
    ScopedFakeClock clock;
    // An unset time answers false to both questions, even for a delay of 0.
    EXPECT_FALSE(CxTime().HasElapsed(0));
    EXPECT_FALSE(CxTime().IsWithin(1000));

    CxTime t;
    t.SetNow();
    clock.Advance(1000);
    struct Case
    {
        uint64_t ms;
        bool elapsed;
        bool within;
    };
    // Exactly 1000 ms passed.
    const Case cases[] = {{999, true, false}, {1000, false, false}, {1001, false, true}, {0, true, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(t.HasElapsed(c.ms), c.elapsed) << c.ms;
        EXPECT_EQ(t.IsWithin(c.ms), c.within) << c.ms;
    }
    // Takes the early return in IsWithin, as this many milliseconds cannot be turned into ticks
    // without overflow.
    EXPECT_TRUE(t.IsWithin(UINT64_MAX));

    // A time later than now: the unsigned difference wraps, so it has "elapsed" and is not within.
    const CxTime future(CxTime::GetCurrentTime() + kTicksPerSecond);
    EXPECT_TRUE(future.HasElapsed(5000));
    EXPECT_FALSE(future.IsWithin(5000));
}

TEST(CxTimeTest, CalendarFieldsTable)
{
    struct Case
    {
        uint64_t ticks;
        CxTimeFields fields;
    };
    // The first row is 1 ms after the start of the scale, since a value of 0 means unset. The 1900
    // and 2000 rows sit at the end of February in a century year without and with a leap day.
    const Case cases[] = {
        {10000, {1601, 1, 1, 0, 0, 0, 1, 1}},
        {94405824000010000ULL, {1900, 3, 1, 0, 0, 0, 1, 4}},
        {kUnixEpochTicks, {1970, 1, 1, 0, 0, 0, 0, 4}},
        {125963012967890000ULL, {2000, 2, 29, 12, 34, 56, 789, 2}},
        {133801631999990000ULL, {2024, 12, 31, 23, 59, 59, 999, 2}},
    };
    for (const Case& c : cases) {
        // Equality covers dayOfWeek as well, so the weekday formula is tested in each row.
        EXPECT_EQ(CxTime(c.ticks).ToFields(), c.fields) << c.ticks;
        // The way back is exact because the ticks in each row are whole milliseconds, multiples of
        // 10000.
        const auto back = CxTime::FromFields(c.fields);
        ASSERT_TRUE(back.has_value()) << c.ticks;
        EXPECT_EQ(back->GetValue(), c.ticks);
    }
}

TEST(CxTimeTest, ToFieldsDropsSubMillisecondsAndCoversTheWholeScale)
{
    // The two values differ by 9999 ticks, one short of a millisecond.
    EXPECT_EQ(CxTime(125963012967899999ULL).ToFields(), CxTime(125963012967890000ULL).ToFields());
    // The largest 64-bit value lies far beyond kMaxYear, so ToFields can produce fields that
    // FromFields refuses.
    const CxTimeFields last{60056, 5, 28, 5, 36, 10, 955, 0};
    EXPECT_EQ(CxTime(UINT64_MAX).ToFields(), last);
}

TEST(CxTimeTest, FromFieldsRefusesFieldsOutOfRange)
{
    const CxTimeFields good{2023, 6, 15, 10, 20, 30, 400};
    ASSERT_TRUE(CxTime::FromFields(good).has_value());
    // Each call changes a fresh copy of a valid time, so a refusal can only come from the fields
    // changed in that call.
    const auto with = [&](auto change) {
        CxTimeFields f = good;
        change(f);
        return CxTime::FromFields(f).has_value();
    };
    EXPECT_FALSE(with([](CxTimeFields& f) { f.year = 1600; }));
    EXPECT_FALSE(with([](CxTimeFields& f) { f.year = CxTime::kMaxYear + 1; }));
    EXPECT_FALSE(with([](CxTimeFields& f) { f.month = 0; }));
    EXPECT_FALSE(with([](CxTimeFields& f) { f.month = 13; }));
    EXPECT_FALSE(with([](CxTimeFields& f) { f.day = 0; }));
    EXPECT_FALSE(with([](CxTimeFields& f) { f.month = 2, f.day = 29; }));  // 2023 is no leap year
    EXPECT_TRUE(with([](CxTimeFields& f) { f.year = 2024, f.month = 2, f.day = 29; }));
    // 1900 is divisible by 100 but not by 400, hence no leap year.
    EXPECT_FALSE(with([](CxTimeFields& f) { f.year = 1900, f.month = 2, f.day = 29; }));
    EXPECT_FALSE(with([](CxTimeFields& f) { f.month = 4, f.day = 31; }));
    EXPECT_FALSE(with([](CxTimeFields& f) { f.hour = 24; }));
    EXPECT_FALSE(with([](CxTimeFields& f) { f.minute = -1; }));
    EXPECT_FALSE(with([](CxTimeFields& f) { f.second = 60; }));
    EXPECT_FALSE(with([](CxTimeFields& f) { f.millisecond = 1000; }));
    EXPECT_TRUE(with([](CxTimeFields& f) { f.dayOfWeek = 99; }));  // output only
    // The upper bounds are inclusive: the last millisecond of kMaxYear is still accepted.
    EXPECT_TRUE(CxTime::FromFields({CxTime::kMaxYear, 12, 31, 23, 59, 59, 999}).has_value());
}

TEST(CxTimeTest, UnixConversions)
{
    auto t = CxTime::FromUnix(951827696, 789'000'050);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->GetValue(), 125963012967890000ULL);  // the 50 ns are below the scale's unit

    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    // One tick more than the value above must come back as 100 ns more.
    CxTime(125963012967890001ULL).ToUnix(seconds, nanoseconds);
    EXPECT_EQ(seconds, 951827696);
    EXPECT_EQ(nanoseconds, 789'000'100u);

    CxTime(0).ToUnix(seconds, nanoseconds);
    // The start of the scale is the lowest second FromUnix accepts; one second earlier is refused
    // below.
    EXPECT_EQ(seconds, -11644473600);
    EXPECT_EQ(CxTime::FromUnix(-11644473600)->GetValue(), 0u);
    EXPECT_FALSE(CxTime::FromUnix(-11644473601).has_value());
    // Must be refused before the epoch is added, since that sum would overflow.
    EXPECT_FALSE(CxTime::FromUnix(INT64_MAX).has_value());
    EXPECT_FALSE(CxTime::FromUnix(0, 1'000'000'000).has_value());
}

}  // namespace
