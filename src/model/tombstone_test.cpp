/*
 * Checks the age limit, the rule for newer times and the exact stored bytes of a tombstone. Times
 * are fixed values or come from a fake clock, so no expected result depends on when the tests run.
 */
#include "model/tombstone.h"

#include <gtest/gtest.h>

#include "core/precise_clock.h"
#include "core/test_support.h"
#include "model/archive_round_trip_test_support.h"

namespace tombstone_test {

// One day in 100-ns units: 86,400 s times 10,000,000. Sixty of them give kLifetime.
constexpr uint64_t kDay = 864'000'000'000ULL;

TEST(TombstoneTest, AliveWhilePersistentAndYoungerThanSixtyDays)
{
    // Day 1000 leaves room to subtract 61 days without wrapping below zero.
    const uint64_t now = 1000 * kDay;
    struct SCase
    {
        bool persistent;
        uint64_t time;
        bool alive;
        const char* why;
    };
    const SCase cases[] = {
        {true, now - 59 * kDay, true, "59 days"},
        {true, now - 61 * kDay, false, "61 days"},
        {true, now - 60 * kDay, false, "exactly 60 days"},
        {true, 0, true, "time 0 never ages"},
        {true, now + kDay, true, "a clock ahead of ours: age 0"},
        {false, now, false, "not persistent"},
    };
    for (const SCase& c : cases)
    {
        CTombstone tombstone(RSN(5), c.persistent);
        tombstone.SetTime(c.time);
        EXPECT_EQ(tombstone.IsAliveAndPersistent(now), c.alive) << c.why;
    }
}

TEST(TombstoneTest, TouchTakesOnlyANewerTime)
{
    CTombstone tombstone(RSN(5), true);
    EXPECT_TRUE(tombstone.Touch(10));
    EXPECT_FALSE(tombstone.Touch(10));
    EXPECT_FALSE(tombstone.Touch(9));
    EXPECT_EQ(tombstone.GetTime(), 10u);
}

TEST(TombstoneTest, StoredFormAndTheCreationTimeOfALoadedOne)
{
    ScopedFakeClock clock;
    CTombstone tombstone(RSN(0x1234), true);
    tombstone.SetTime(0x0102030405060708ULL);
    const std::string bytes = archive_test::Build([&](CxArchive& ar) { tombstone.Serialize(ar); });
    // One schema byte, four for the RSN, eight for the time, both low byte first, and one for the
    // flag: 14 bytes.
    EXPECT_EQ(test_support::Hex(bytes), "01 34 12 00 00 08 07 06 05 04 03 02 01 01");

    // The clock moves before the second object is made, so a creation time carried over from the
    // first would fail the last check.
    clock.Advance(5000);
    CTombstone loaded;
    archive_test::Load(test_support::Bytes("07 34 12 00 00 08 07 06 05 04 03 02 01 00"),
                       [&](CxArchive& ar) { loaded.Serialize(ar); });
    EXPECT_EQ(loaded.GetRsn(), RSN(0x1234)) << "the schema byte is not interpreted";
    EXPECT_EQ(loaded.GetTime(), 0x0102030405060708ULL);
    EXPECT_FALSE(loaded.IsPersistent());
    EXPECT_EQ(loaded.GetCreationTime(), clock.Now());
}

}  // namespace
