/*
 * Checks the name format and drives the learner tick by tick without a timer or dialog: each Tick
 * call counts as 100 ms, so the ten seconds pass in a loop.
 */
#include "ui/dialogs/objects/rfid_tags_rules.h"

#include <gtest/gtest.h>

namespace rfid_tags_rules_test {

// The learner hands this pointer through without dereferencing it, so any non-null value will do.
CSecurityTag* KnownTag() { return reinterpret_cast<CSecurityTag*>(static_cast<uintptr_t>(0x3000)); }

TEST(RfidTagRules, ANewTagIsNamedByItsFiveLowestBytesLowestFirst)
{
    // The sixth byte, 06, does not appear in the name.
    EXPECT_EQ(RfidTagName(0x060504030201ull), "01-02-03-04-05");
    EXPECT_EQ(RfidTagName(0xff), "ff-00-00-00-00");
}

TEST(RfidTagRules, AReadTagStaysAcceptableForTenSecondsAfterItsLastRead)
{
    constexpr uint64_t kNew = 0x1122334455ull;
    constexpr uint64_t kKnown = 0x99ull;
    const CRfidTagLearner::Lookup find = [](uint64_t id) { return id == kKnown ? KnownTag() : nullptr; };
    CRfidTagLearner learner;

    CRfidTagLearner::STick tick = learner.Tick(0, find);
    EXPECT_FALSE(tick.acceptChanged) << "nothing read, nothing pending";
    tick = learner.Tick(kNew, find);
    EXPECT_TRUE(tick.acceptChanged && tick.acceptEnabled) << "an unknown tag may be accepted";
    EXPECT_EQ(learner.GetPending(), kNew);
    // Read again half way: only the time starts again.
    for (int i = 0; i < 49; ++i)
        EXPECT_FALSE(learner.Tick(0, find).acceptChanged);
    // The first read left 9900 ms and the 49 empty ticks took that down to 5000. This read sets
    // 10000 again and its own tick takes off 100.
    tick = learner.Tick(kNew, find);
    EXPECT_FALSE(tick.acceptChanged) << "the pending tag read again";
    EXPECT_EQ(learner.GetRemainingMs(), kRfidPendingMs - kRfidTickMs);
    // 98 ticks bring 9900 down to 100, so the tag is still pending; the tick after the loop
    // reaches 0 and drops it.
    for (int i = 0; i < 98; ++i)
        ASSERT_FALSE(learner.Tick(0, find).acceptChanged) << i;
    EXPECT_EQ(learner.GetPending(), kNew) << "still within 10 s of the last read";
    tick = learner.Tick(0, find);
    EXPECT_TRUE(tick.acceptChanged && !tick.acceptEnabled) << "10 s after the last read";
    EXPECT_EQ(learner.GetPending(), 0u);

    // A known tag is only selected; "&Accept New Tag" stays off.
    tick = learner.Tick(kKnown, find);
    EXPECT_EQ(tick.known, KnownTag());
    EXPECT_TRUE(tick.acceptChanged && !tick.acceptEnabled);
    // The known tag is still pending here; a different identifier replaces it without waiting for
    // its time to run out.
    tick = learner.Tick(kNew, find);
    EXPECT_TRUE(tick.acceptEnabled);
    EXPECT_EQ(learner.TakePending(), kNew);
    EXPECT_EQ(learner.GetPending(), 0u);
}

}  // namespace rfid_tags_rules_test
