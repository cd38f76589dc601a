/*
 * Tests the channel and option rules against a real scheduler item on a panel page, with no window
 * involved. The fixture supplies the item and adds channels to the configuration; the tests then
 * drive Load, Click and Store, or LoadOptions and StoreOptions, and look at the item afterwards.
 * The item's change count serves as the probe for "nothing was written". The type and enabling
 * tables need no item and run as plain tests.
 */
#include "ui/panel_editor/properties/scheduler_page_rules.h"

#include <gtest/gtest.h>

#include "panels/model/configuration_page_items.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_test_support.h"

namespace scheduler_page_rules_test {

// Gives each test a fresh scheduler item on the first page of a new panel, with no channels shown
// until a test adds some.
class SchedulerPageRulesTest : public panel_test::PanelFixture
{
protected:
    SchedulerPageRulesTest()
        : m_Item(new CPanelPageItem_Scheduler(MakePanel(1, "Desk", 1, 0)->GetPage(0), {10, 10, 300, 200},
                                              eePageItem_Scheduler))  // the page owns it
    {
    }
    // Appends to the end of the configuration's list, so creation order is list order.
    CTimeline_Channel* MakeChannel(const char* name)
    {
        auto* channel = new CTimeline_Channel(Commissioner());
        channel->SetName(name);
        m_Root.GetTimelineChannels().AddTail(channel);
        return channel;
    }
    // Copies the item's channels in their stored order, so that a comparison checks order as well
    // as content.
    std::vector<CTimeline_Channel*> ItemChannels() const
    {
        std::vector<CTimeline_Channel*> channels;
        for (int i = 0; i < m_Item->GetChannels().GetSize(); ++i)
            channels.push_back(m_Item->GetChannels().GetAt(i));
        return channels;
    }
    CPanelPageItem_Scheduler* m_Item;
};

TEST_F(SchedulerPageRulesTest, RowsAreTheConfiguredChannelsByNameTickedWhenTheItemShowsThem)
{
    // Created out of name order, so the rows come out as East, North, West only if Load sorts
    // them.
    CTimeline_Channel* west = MakeChannel("West");
    CTimeline_Channel* east = MakeChannel("East");
    MakeChannel("North");
    m_Item->AddChannel(west);
    // Taken after AddChannel, so that only a write made by Load could alter it.
    const uint32_t changes = m_Item->GetChangeCount();
    scheduler_page::CChannelTicks ticks;
    const std::vector<scheduler_page::SChannelRow> rows = ticks.Load(*m_Item);
    // An assertion that stops the test, because the lines below index rows 0 to 2.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "East");
    EXPECT_EQ(rows[0].channel, east);
    EXPECT_FALSE(rows[0].ticked);
    EXPECT_EQ(rows[1].name, "North");
    EXPECT_EQ(rows[2].name, "West");
    EXPECT_TRUE(rows[2].ticked);
    EXPECT_EQ(ticks.Ticked(), std::vector<CTimeline_Channel*>{west});
    EXPECT_EQ(m_Item->GetChangeCount(), changes) << "loading writes nothing";
}

TEST_F(SchedulerPageRulesTest, ClicksKeepTheLastTickedChannelAndStoreInTickingOrder)
{
    CTimeline_Channel* a = MakeChannel("A");
    CTimeline_Channel* b = MakeChannel("B");
    CTimeline_Channel* c = MakeChannel("C");
    scheduler_page::CChannelTicks ticks;
    ticks.Load(*m_Item);
    // The steps build on one another: each starts from the ticked list the previous one left, so
    // they cannot be reordered or run alone. The expected order shows a newly ticked channel going
    // to the end.
    const struct
    {
        CTimeline_Channel* channel;
        bool ticked;  // the row's state before the click
        bool now;
        std::vector<CTimeline_Channel*> order;
    } cases[] = {
        {b, false, true, {b}},
        {b, true, true, {b}},  // the only ticked channel stays ticked
        {c, false, true, {b, c}},
        {a, false, true, {b, c, a}},
        {b, true, false, {c, a}},
        {c, true, false, {a}},
        {a, true, true, {a}},
    };
    for (const auto& step : cases)
    {
        EXPECT_EQ(ticks.Click(step.channel, step.ticked), step.now) << step.channel->GetName();
        EXPECT_EQ(ticks.Ticked(), step.order) << step.channel->GetName();
    }
    // The table ends with {a}; ticking c makes it {a, c}. The item still shows no channels, so the
    // first Store must report a change and the second must not.
    ticks.Click(c, false);
    const uint32_t changes = m_Item->GetChangeCount();
    EXPECT_TRUE(ticks.Store(*m_Item));
    EXPECT_EQ(ItemChannels(), (std::vector<CTimeline_Channel*>{a, c}));
    EXPECT_NE(m_Item->GetChangeCount(), changes);
    const uint32_t stored = m_Item->GetChangeCount();
    EXPECT_FALSE(ticks.Store(*m_Item)) << "the same channels again";
    EXPECT_EQ(m_Item->GetChangeCount(), stored);
}

TEST_F(SchedulerPageRulesTest, AChannelNoLongerConfiguredIsDroppedOnTheNextStore)
{
    CTimeline_Channel* kept = MakeChannel("Kept");
    CTimeline_Channel* gone = MakeChannel("Gone");
    m_Item->AddChannel(gone);
    m_Item->AddChannel(kept);
    scheduler_page::CChannelTicks ticks;
    ticks.Load(*m_Item);
    // Removed after Load, so the ticked list is still {gone, kept} while only Kept is configured.
    // Store filters it down to {kept}, which differs from the item's two channels and counts as a
    // change.
    m_Root.GetTimelineChannels().Remove(gone);
    EXPECT_TRUE(ticks.Store(*m_Item));
    EXPECT_EQ(ItemChannels(), std::vector<CTimeline_Channel*>{kept});
    // Out of the configuration's list, the channel is the test's to delete. This waits until Store
    // has also taken it out of the item.
    delete gone;
}

TEST(SchedulerTypeButtons, EachButtonStandsForOneTypeAndAutomationBarHasNone)
{
    // Types and buttons are numbered differently: type 2 has no button, so types 3 and 4 sit on
    // buttons 2 and 3. The values 7 and -1 stand for unknown types.
    const struct
    {
        int32_t type;
        int button;
    } cases[] = {{0, 0}, {1, 1}, {2, -1}, {3, 2}, {4, 3}, {7, -1}, {-1, -1}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(scheduler_page::ButtonOfType(c.type), c.button) << c.type;
        // The way back is checked only for real buttons, since TypeOfButton(-1) returns the bar's
        // type and not the one that was asked about.
        if (c.button >= 0)
            EXPECT_EQ(scheduler_page::TypeOfButton(c.button), c.type);
    }
}

TEST(SchedulerOptionsEnabling, WallModeOnlyForABarAndTheRowsOnlyForABarInWallMode)
{
    // The rows with wall mode on and a type other than 0 show that the flag alone enables nothing.
    const struct
    {
        int32_t type;
        bool wallMode;
        bool wallEnabled;
        bool rowsEnabled;
    } cases[] = {{0, false, true, false}, {0, true, true, true}, {1, true, false, false},
                 {2, true, false, false}, {3, false, false, false}, {4, true, false, false}};
    for (const auto& c : cases)
    {
        // Only type and wallMode matter to EnabledFor, so the other fields keep their defaults.
        scheduler_page::SOptions options;
        options.type = c.type;
        options.wallMode = c.wallMode;
        const scheduler_page::SEnabled enabled = scheduler_page::EnabledFor(options);
        EXPECT_EQ(enabled.wallMode, c.wallEnabled) << c.type << c.wallMode;
        EXPECT_EQ(enabled.rows, c.rowsEnabled) << c.type << c.wallMode;
    }
}

TEST_F(SchedulerPageRulesTest, OptionsAreStoredOnlyWhenTheyChange)
{
    // A new item's values match the defaults of SOptions for rows, height and header. Storing them
    // straight back must leave the change count alone.
    scheduler_page::SOptions options = scheduler_page::LoadOptions(*m_Item);
    EXPECT_EQ(options.visibleRows, 22);
    EXPECT_EQ(options.rowHeight, 87);
    EXPECT_TRUE(options.showHeader);
    uint32_t changes = m_Item->GetChangeCount();
    EXPECT_FALSE(scheduler_page::StoreOptions(*m_Item, options));
    EXPECT_EQ(m_Item->GetChangeCount(), changes);
    // Wall mode is set together with a calendar on purpose: EnabledFor would disable it there, yet
    // StoreOptions still writes it. The row numbers and the two colours all differ, so swapped
    // arguments would show up.
    options.type = CPanelPageItem_Scheduler::eeType_Calendar;
    options.wallMode = true;
    options.readOnly = true;
    options.startRow = 3;
    options.visibleRows = 10;
    options.rowHeight = 40;
    options.background = 0xFF112233u;
    options.text = 0xFF445566u;
    EXPECT_TRUE(scheduler_page::StoreOptions(*m_Item, options));
    EXPECT_NE(m_Item->GetChangeCount(), changes);
    EXPECT_EQ(m_Item->GetType(), CPanelPageItem_Scheduler::eeType_Calendar);
    EXPECT_TRUE(m_Item->IsViewOnly());
    EXPECT_TRUE(m_Item->IsReadOnly());
    EXPECT_EQ(m_Item->GetStartRow(), 3);
    EXPECT_EQ(m_Item->GetVisibleRows(), 10);
    EXPECT_EQ(m_Item->GetRowHeight(), 40);
    EXPECT_EQ(m_Item->GetBackgroundColor(), 0xFF112233u);
    EXPECT_EQ(m_Item->GetFrameColor(), 0xFF445566u);
    // The round trip compares the whole struct, including the header flag that has no check of its
    // own above.
    EXPECT_EQ(scheduler_page::LoadOptions(*m_Item), options);
}

}  // namespace scheduler_page_rules_test
