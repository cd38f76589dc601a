// The page items' binding pages in the real program: each item drawn with its tool on "Studio
// A", its page shown without changing the document, then edited; the edit reaches the item.
#include <gtest/gtest.h>

#include <QTest>

#include "panels/model/configuration_page_items.h"
#include "timing/timeline_channel.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/panel_editor/properties/item_pages_program_fixture.h"
#include "ui/panel_editor/properties/scheduler_pages.h"

namespace item_pages_startup_test {

class ItemPagesStartupTest : public item_pages_program::ItemPagesProgramTest
{
protected:
    CTimeline_Channel* AddChannel(const char* name)
    {
        auto* channel = new CTimeline_Channel(&Root().GetCommissioner());
        channel->SetName(name);
        Root().GetTimelineChannels().AddTail(channel);
        return channel;
    }
};

TEST_F(ItemPagesStartupTest, ASchedulersChannelsAndOptionsPagesWriteTheDrawnItem)
{
    CTimeline_Channel* news = AddChannel("News");
    CTimeline_Channel* sport = AddChannel("Sport");
    auto* item = DrawAndClick<CPanelPageItem_Scheduler>(eePageItem_Scheduler);
    ASSERT_NE(item, nullptr);
    auto* channels = ShowTab<CDialog_ObjectProperty_PI_SchedulerChannels>();
    ASSERT_NE(channels, nullptr);
    EXPECT_FALSE(DocumentModified()) << "showing the page changes nothing";
    QTreeWidget* list = channels->List();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "News");
    EXPECT_EQ(list->topLevelItem(1)->text(0), "Sport");
    // A click on the name changes nothing; on the check mark it ticks.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(1)).center());
    EXPECT_EQ(item->GetChannels().GetSize(), 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, channels->CheckMarkOf(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, channels->CheckMarkOf(0));
    ASSERT_EQ(item->GetChannels().GetSize(), 2);
    EXPECT_EQ(item->GetChannels().GetAt(0), sport) << "in ticking order";
    EXPECT_EQ(item->GetChannels().GetAt(1), news);
    EXPECT_TRUE(DocumentModified());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, channels->CheckMarkOf(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, channels->CheckMarkOf(0));
    ASSERT_EQ(item->GetChannels().GetSize(), 1) << "the last ticked channel stays";
    EXPECT_EQ(item->GetChannels().GetAt(0), news);
    EXPECT_EQ(list->topLevelItem(0)->checkState(0), Qt::Checked);
    snapshot_test::Save(*CDialog_ObjectProperties::Get(false), "CDialog_ObjectProperty_PI_SchedulerChannels-studio-a");

    item->SetType(CPanelPageItem_Scheduler::eeType_AutomationList);
    RefreshObjectProperties(item);
    m_Shell->Document()->SetModifiedFlag(false);
    auto* options = ShowTab<CDialog_ObjectProperty_PI_SchedulerOptions>();
    ASSERT_NE(options, nullptr);
    EXPECT_FALSE(DocumentModified());
    EXPECT_TRUE(options->TypeButton(2)->isChecked()) << "Automation List";
    EXPECT_FALSE(options->WallMode()->isEnabled()) << "a list has no wall mode";
    QTest::mouseClick(options->TypeButton(3), Qt::LeftButton, {}, QPoint(6, options->TypeButton(3)->height() / 2));
    EXPECT_EQ(item->GetType(), CPanelPageItem_Scheduler::eeType_Calendar);
    options->UpdatePage();
    EXPECT_TRUE(options->TypeButton(3)->isChecked());
    QTest::mouseClick(options->TypeButton(0), Qt::LeftButton, {}, QPoint(6, options->TypeButton(0)->height() / 2));
    ASSERT_TRUE(options->WallMode()->isEnabled());
    QTest::mouseClick(options->WallMode(), Qt::LeftButton, {}, QPoint(6, options->WallMode()->height() / 2));
    EXPECT_TRUE(item->IsViewOnly());
    ASSERT_TRUE(options->VisibleRows()->isEnabled()) << "a bar in wall mode has rows";
    options->VisibleRows()->selectAll();
    QTest::keyClicks(options->VisibleRows(), "12");
    EXPECT_EQ(item->GetVisibleRows(), 12);
    EXPECT_TRUE(DocumentModified());
    snapshot_test::Save(*CDialog_ObjectProperties::Get(false), "CDialog_ObjectProperty_PI_SchedulerOptions-studio-a");
}

}  // namespace item_pages_startup_test
