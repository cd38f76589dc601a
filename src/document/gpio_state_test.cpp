/*
 * Checks the request, undo and apply steps of a single entry, then the lookup, change polling and
 * first-use creation of the table. The table-driven tests run their rows in order against one
 * entry, so each row starts from the time and value that earlier rows left, and reordering them
 * changes the expected results.
 */
#include "document/gpio_state.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/precise_clock.h"

namespace gpio_state_test {

struct SRequestCase
{
    uint64_t time;
    int32_t value;
    bool accepted;
    const char* why;
};

// The request step of one entry, one request after the other.
TEST(GpioStateRequestTest, AcceptsOnlyNewerTimesWithAnotherValue)
{
    SGpioState entry(5);
    // The row at 11 fails on its value, as 1 is pending. The pulse at 12 makes 2 pending, and the
    // last row passes because 0 differs from that 2.
    const SRequestCase cases[] = {
        {10, 1, true, "first request"},
        {10, 0, false, "equal time"},
        {9, 0, false, "older time"},
        {11, 1, false, "the value already pending"},
        {12, 2, true, "pulse high differs from the pending 1"},
        {13, 0, true, "back to 0"},
    };
    for (const SRequestCase& c : cases)
    {
        uint64_t time = c.time;
        EXPECT_EQ(entry.Request(time, c.value), c.accepted) << c.why;
    }
    // A refused value still records its time, so 12 is no longer newer than what was asked.
    uint64_t again = 12;
    // 12 is below the 13 of the last row, so the time check refuses before the value 1 is compared
    // with the pending 0.
    EXPECT_FALSE(entry.Request(again, 1));
    EXPECT_EQ(entry.GetRequestTime(), 13u);
}

TEST(GpioStateRequestTest, TimeZeroStandsForNow)
{
    ScopedFakeClock clock;
    SGpioState entry(1);
    uint64_t time = 0;
    ASSERT_TRUE(entry.Request(time, 1));
    // The entry writes the time it chose back to the caller. Comparing for equality needs the fake
    // clock, as a running one could move on between the calls.
    EXPECT_EQ(time, clock.Now());
    EXPECT_EQ(entry.GetRequestTime(), clock.Now());
}

TEST(GpioStateRequestTest, UndoGivesBackTheStepUnlessANewerRequestCame)
{
    SGpioState entry(1);
    uint64_t time = 100;
    SGpioState::SRequestUndo undo;
    ASSERT_TRUE(entry.Request(time, 1, &undo));
    // The undo record holds time 0 and value 0, the state of a fresh entry. Without the restored
    // time, the repeat at 100 below would be refused as not newer.
    entry.UndoRequest(100, 1, undo);
    EXPECT_EQ(entry.GetRequestTime(), 0u);
    EXPECT_EQ(entry.GetPendingValue(), 0);
    uint64_t same = 100;
    EXPECT_TRUE(entry.Request(same, 1)) << "the same change is accepted again";

    uint64_t newer = 200;
    ASSERT_TRUE(entry.Request(newer, 0));
    entry.UndoRequest(100, 1, undo);  // the entry holds a newer request now
    EXPECT_EQ(entry.GetRequestTime(), 200u);
    EXPECT_EQ(entry.GetPendingValue(), 0);
}

struct SApplyCase
{
    int32_t value;
    uint64_t time;
    bool changed;
    int32_t level;
    const char* why;
};

TEST(GpioStateApplyTest, PulsesCountAsTheirLevelAndOlderChangesAreNotApplied)
{
    SGpioState entry(5);
    // The row at time 5 is dropped because 11 was applied before it, so the level stays 1. The
    // last two rows share time 12 and both take effect, since only a strictly older time is
    // refused.
    const SApplyCase cases[] = {
        {1, 10, true, 1, "0 to 1"},
        {2, 11, false, 1, "pulse high is on: no change"},
        {0, 5, false, 1, "older than the last applied change"},
        {3, 12, true, 0, "pulse low is off"},
        {1, 12, true, 1, "an equal time is not older"},
    };
    for (const SApplyCase& c : cases)
    {
        EXPECT_EQ(entry.Apply(c.value, c.time), c.changed) << c.why;
        EXPECT_EQ(entry.IsSet(), c.level) << c.why;
    }
    EXPECT_EQ(entry.GetAppliedTime(), 12u);
}

TEST(GpioStateApplyTest, AnApplyNewerThanTheRequestsSetsThePendingLevel)
{
    SGpioState entry(5);
    uint64_t time = 10;
    ASSERT_TRUE(entry.Request(time, 2));
    EXPECT_TRUE(entry.Apply(2, 10));
    EXPECT_EQ(entry.GetPendingValue(), 1) << "the level the pulse produced";
    uint64_t next = 11;
    // Time 11 is newer than 10, so this refusal comes from the value alone.
    EXPECT_FALSE(entry.Request(next, 1)) << "1 is what the last change produced";
}

TEST(GpioStateTableTest, NumbersWithoutEntryAndBeyondTheTableGiveTheDummy)
{
    CGpioStateTable table;
    SGpioState* dummy = CGpioStateTable::Dummy();
    // Must run before the entry for 7 is created; a lookup creates nothing.
    EXPECT_EQ(table.Lookup(7), dummy);
    EXPECT_EQ(table.GetOrCreate(70000), dummy);
    EXPECT_EQ(table.Lookup(65536), dummy);
    SGpioState* seven = table.GetOrCreate(7);
    EXPECT_NE(seven, dummy);
    EXPECT_EQ(table.GetOrCreate(7), seven);
    EXPECT_EQ(table.Lookup(7), seven);
    EXPECT_EQ(seven->GetIndex(), 7);

    uint64_t time = 5;
    EXPECT_FALSE(dummy->Request(time, 1));
    EXPECT_FALSE(dummy->Apply(1, 5));
    EXPECT_EQ(dummy->IsSet(), 0);
    dummy->Bind(reinterpret_cast<IGpi*>(0x10));  // compared only
    EXPECT_EQ(dummy->GetGpi(), nullptr);
    EXPECT_EQ(dummy->GetIndex(), -1);
}

TEST(GpioStateTableTest, PollingTheGenerationSeesEachChangeOnce)
{
    CGpioStateTable table;
    uint64_t copy = 0;
    EXPECT_FALSE(table.HasChangedSince(copy));
    table.NextGeneration();
    EXPECT_TRUE(table.HasChangedSince(copy));
    EXPECT_EQ(copy, 1u);
    EXPECT_FALSE(table.HasChangedSince(copy));
}

TEST(GpioStateTableTest, ConcurrentFirstUseMakesOneEntry)
{
    CGpioStateTable table;
    constexpr int kThreads = 8;
    std::vector<SGpioState*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // All threads walk the same numbers in the same order, so they are likely to meet on
            // empty slots. 1234 lies inside that range, so its entry exists by the time it is
            // stored in seen, and a slot overwritten by a losing thread could show up as a
            // different pointer.
            for (uint32_t n = 0; n < 2000; ++n)
                table.GetOrCreate(n);
            seen[i] = table.GetOrCreate(1234);
        });
    // Each thread writes only its own element of seen, which needs no lock as long as the reading
    // starts after the joins.
    for (std::thread& thread : threads)
        thread.join();
    for (SGpioState* entry : seen)
        EXPECT_EQ(entry, seen[0]);
}

}  // namespace
