/*
 * Checks how long a record stays fresh and how records hold a parameter's subscription. The
 * fixture's clock is moved by hand, so the 5 s limit is tested to the unit without waiting.
 */
#include "ui/controls/parameter_subscription.h"

#include <gtest/gtest.h>

#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "gadgets/gadget_test_support.h"

namespace parameter_subscription_test {

using ParameterSubscriptionTest = gadget_test::CGadgetTreeFixture;

TEST_F(ParameterSubscriptionTest, FreshForFiveSecondsThenStale)
{
    CParameterSubscription record(MakeParameter(1, "Level"));
    EXPECT_TRUE(record.IsFresh()) << "never touched";
    record.Touch();
    m_Clock.Advance(5000);
    EXPECT_TRUE(record.IsFresh()) << "exactly 5000 ms";
    // The limit itself still counts as fresh, so the smallest step past it must turn the record
    // stale.
    m_Clock.AdvanceTicks(1);
    EXPECT_FALSE(record.IsFresh()) << "one unit later";
}

TEST_F(ParameterSubscriptionTest, RecordsHoldTheParameterWantedWhileShownOrFresh)
{
    CGadget_Parameter* a = MakeParameter(1, "A");
    CGadget_Parameter* b = MakeParameter(2, "B");
    EXPECT_FALSE(a->IsSubscriptionWanted());
    {
        // A null record has no count to raise or lower, and is fresh because it was never touched.
        auto nothing = std::make_shared<CParameterSubscription>(nullptr);
        EXPECT_TRUE(nothing->IsFresh());
    }
    {
        auto one = std::make_shared<CParameterSubscription>(a);
        auto two = std::make_shared<CParameterSubscription>(a);
        one.reset();
        EXPECT_TRUE(a->IsSubscriptionWanted()) << "the second record still holds it";
    }
    EXPECT_FALSE(a->IsSubscriptionWanted());

    ParameterSubscriptions records;
    RefreshParameterSubscriptions(records, {a, nullptr, b});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(a->IsSubscriptionWanted());
    EXPECT_TRUE(b->IsSubscriptionWanted());
    // b scrolls away: it stays for 5 s, then the first tick after drops it.
    for (int tick = 0; tick < 25; ++tick)
    {
        m_Clock.Advance(200);
        RefreshParameterSubscriptions(records, {a});
        EXPECT_TRUE(b->IsSubscriptionWanted()) << tick;
    }
    // Now b is 5200 ms old, while a was touched on each tick.
    m_Clock.Advance(200);
    RefreshParameterSubscriptions(records, {a});
    EXPECT_FALSE(b->IsSubscriptionWanted());
    EXPECT_TRUE(a->IsSubscriptionWanted());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->GetParameter(), a);
    records.clear();
    EXPECT_FALSE(a->IsSubscriptionWanted());
}

}  // namespace parameter_subscription_test
