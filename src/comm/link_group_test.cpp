/*
 * Checks how a link group passes its two roles around, what a leaving or destroyed member sets
 * off, and when a group appears and disappears. The tests use driver items that count the
 * callbacks they receive and compare those counts with the roles the group reports. Groups sit in
 * a process-wide list, so the fixture takes its two items out again after each test.
 */
#include "comm/link_group.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "comm/comm_test_support.h"
#include "core/test_support.h"

namespace link_group_test {

using comm_test::CTestDriver;

class LinkGroupTest : public ::testing::Test
{
protected:
    ~LinkGroupTest() override
    {
        // Leave returns at once for an item without a group, so a test that has already taken an
        // item out needs no special case.
        CSerial_AdminItemLink::Leave(&a);
        CSerial_AdminItemLink::Leave(&b);
    }
    CTestDriver a;
    CTestDriver b;
};

TEST_F(LinkGroupTest, SetPrimaryMovesTheOldPrimaryToStandby)
{
    CSerial_AdminItemLink* group = CSerial_AdminItemLink::Join(&a, "Router");
    ASSERT_EQ(CSerial_AdminItemLink::Join(&b, "Router"), group);
    EXPECT_EQ(group->GetMembers(), (std::list<CSerial_AdminItem*>{&a, &b}));
    group->SetPrimary(&a);
    group->SetStandby(&b);  // a already primary: a hears OnBecomePrimary once
    EXPECT_EQ(a.becamePrimary, 1);
    // Here a moves from the primary slot into the standby slot that b held, and a is the one
    // called back.
    group->SetPrimary(&b);
    EXPECT_EQ(group->GetPrimary(), &b);
    EXPECT_EQ(group->GetStandby(), &a);
    EXPECT_EQ(a.becameStandby, 1);
    group->SetPrimary(&b);  // already primary: nothing
    EXPECT_EQ(a.becameStandby, 1);
}

TEST_F(LinkGroupTest, SoleMemberMadeStandbyLeavesNoPrimaryAndCallsNothing)
{
    CSerial_AdminItemLink* group = CSerial_AdminItemLink::Join(&a, "Router");
    group->SetPrimary(&a);
    // The standby slot is empty and the item is the primary, so the primary slot is cleared; with
    // no primary left there is nobody to call.
    group->SetStandby(&a);
    EXPECT_EQ(group->GetPrimary(), nullptr);
    EXPECT_EQ(group->GetStandby(), &a);
    EXPECT_EQ(a.becamePrimary + a.becameStandby, 0);
}

TEST_F(LinkGroupTest, LeavingPrimaryAsksTheStandbyToBecomeActive)
{
    a.SetPortText("COM1");
    b.SetPortText("COM2");
    CSerial_AdminItemLink* group = CSerial_AdminItemLink::Join(&a, "Router");
    CSerial_AdminItemLink::Join(&b, "Router");
    group->SetPrimary(&a);
    group->SetStandby(&b);
    test_support::TraceCapture trace;
    CSerial_AdminItemLink::Leave(&a);
    EXPECT_EQ(a.GetLinkGroup(), nullptr);
    EXPECT_EQ(b.activeRequested, 1);
    // The group still has b as a member, so it outlives the call and the pointer stays valid.
    EXPECT_EQ(group->GetPrimary(), nullptr);
    EXPECT_EQ(group->GetStandby(), &b);  // until its driver calls SetPrimary
    EXPECT_THAT(trace.Text(), ::testing::HasSubstr("*** COM2: Initiated change into active state..."));
}

// The member's destructor leaves: the group keeps no freed item in a role, and the last member
// to go takes the group with it.
TEST_F(LinkGroupTest, ADestroyedMemberLeavesItsGroup)
{
    auto primary = std::make_unique<CTestDriver>();
    primary->SetPortText("TCP A");
    b.SetPortText("TCP B");
    CSerial_AdminItemLink* group = CSerial_AdminItemLink::Join(primary.get(), "Router Pair");
    CSerial_AdminItemLink::Join(&b, "Router Pair");
    group->SetPrimary(primary.get());
    group->SetStandby(&b);
    ASSERT_EQ(group->GetPrimary(), primary.get());

    primary.reset();
    EXPECT_EQ(group->GetPrimary(), nullptr);
    EXPECT_EQ(group->GetStandby(), &b);
    EXPECT_EQ(group->GetMembers(), std::list<CSerial_AdminItem*>{&b});
    EXPECT_EQ(b.activeRequested, 1);

    auto last = std::make_unique<CTestDriver>();
    CSerial_AdminItemLink::Join(last.get(), "Router Alone");
    ASSERT_NE(CSerial_AdminItemLink::Find("Router Alone"), nullptr);
    last.reset();
    // Looked up by name, because a saved group pointer would dangle once the only member is gone.
    EXPECT_EQ(CSerial_AdminItemLink::Find("Router Alone"), nullptr);
}

TEST_F(LinkGroupTest, GroupLivesAsLongAsItHasMembers)
{
    // Later counts are compared with this one, since the process-wide list may already hold other
    // groups.
    const size_t before = CSerial_AdminItemLink::GetGroupCount();
    EXPECT_EQ(CSerial_AdminItemLink::Join(&a, ""), nullptr);
    CSerial_AdminItemLink::Join(&a, "Pair");
    EXPECT_EQ(CSerial_AdminItemLink::GetGroupCount(), before + 1);
    CSerial_AdminItemLink::Leave(&a);
    EXPECT_EQ(CSerial_AdminItemLink::Find("Pair"), nullptr);
    EXPECT_EQ(CSerial_AdminItemLink::GetGroupCount(), before);
    CSerial_AdminItemLink* again = CSerial_AdminItemLink::Join(&b, "Pair");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetMembers(), std::list<CSerial_AdminItem*>{&b});
}

}  // namespace
