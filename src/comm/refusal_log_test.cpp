#include "comm/refusal_log.h"

#include <gtest/gtest.h>

#include <string>

#include "core/precise_clock.h"

namespace refusal_log_test {

TEST(RefusalLog, TheFirstOfAMinuteIsSaidAndTheRestCountedPerAddress)
{
    ScopedFakeClock clock;
    CRefusalLog log;
    EXPECT_TRUE(log.Note(1, "one", "others"));
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(log.Note(1, "one again", "others"));
    EXPECT_TRUE(log.Note(2, "two", "others")) << "each address has its own minute";
    clock.Advance(CRefusalLog::kIntervalMs - 1);
    EXPECT_TRUE(log.TakeDue(false).empty());
    clock.Advance(2);  // the minute is over
    const std::vector<CRefusalLog::SCount> due = log.TakeDue(false);
    ASSERT_EQ(due.size(), 1u) << "an address without further refusals has no count line";
    EXPECT_EQ(due[0].name, "one");
    EXPECT_EQ(due[0].counted, 5u);
    EXPECT_TRUE(log.IsEmpty());
    EXPECT_TRUE(log.Note(1, "one", "others")) << "a new minute";
}

TEST(RefusalLog, AddressesBeyondTheBoundCountTogether)
{
    ScopedFakeClock clock;
    CRefusalLog log;
    for (uint32_t address = 1; address <= CRefusalLog::kMaxAddresses; ++address)
        ASSERT_TRUE(log.Note(address, std::to_string(address), "others"));
    EXPECT_TRUE(log.Note(5000, "5000", "others"));
    EXPECT_FALSE(log.Note(5001, "5001", "others"));
    EXPECT_FALSE(log.Note(7, "7", "others")) << "a counted address stays its own";
    const std::vector<CRefusalLog::SCount> all = log.TakeDue(true);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "others");
    EXPECT_EQ(all[0].counted, 1u);
    EXPECT_EQ(all[1].name, "7");
}

}  // namespace refusal_log_test
