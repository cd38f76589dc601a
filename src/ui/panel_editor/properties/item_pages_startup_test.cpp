// The page items' binding pages in the real program: each item drawn with its tool on "Studio
// A", its page shown without changing the document, then edited; the edit reaches the item.
#include <gtest/gtest.h>

#include <QTest>

#include "gadgets/gadget_parameter.h"
#include "model/signal.h"
#include "panels/model/content_items.h"
#include "panels/model/group_box_item.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/text_dialogs.h"
#include "model/view_information.h"
#include "panels/model/configuration_page_items.h"
#include "panels/model/readout_items.h"
#include "panels/model/visual_link_item.h"
#include "storage/storage_bin.h"
#include "storage/storage_folder.h"
#include "timing/timeline_channel.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/panel_editor/properties/item_link_pages.h"
#include "ui/panel_editor/properties/item_option_pages.h"
#include "ui/panel_editor/properties/item_pages_program_fixture.h"
#include "ui/panel_editor/properties/scheduler_pages.h"

namespace item_pages_startup_test {

// Each test draws its item with DrawAndClick, which clears the document's modified flag just
// before it clicks the item. A DocumentModified() check made right after ShowTab therefore covers
// selecting the item and showing its page, and nothing from the setup.
class ItemPagesStartupTest : public item_pages_program::ItemPagesProgramTest
{
protected:
    // Appends a named channel to the document's own list and returns the raw pointer, so that a
    // test can compare the item's channels by identity. Call it before DrawAndClick, which resets
    // the modified flag afterwards.
    CTimeline_Channel* AddChannel(const char* name)
    {
        auto* channel = new CTimeline_Channel(&Root().GetCommissioner());
        channel->SetName(name);
        Root().GetTimelineChannels().AddTail(channel);
        return channel;
    }
};

// Covers two tabs of one item: the channel list first, then the options once the item's type has
// been switched in code.
TEST_F(ItemPagesStartupTest, ASchedulersChannelsAndOptionsPagesWriteTheDrawnItem)
{
    CTimeline_Channel* news = AddChannel("News");
    CTimeline_Channel* sport = AddChannel("Sport");
    // The channels have to exist by now: between showing the tab and counting its rows, nothing
    // asks the page to load its list again.
    auto* item = DrawAndClick<CPanelPageItem_Scheduler>(eePageItem_Scheduler);
    ASSERT_NE(item, nullptr);
    auto* channels = ShowTab<CDialog_ObjectProperty_PI_SchedulerChannels>();
    ASSERT_NE(channels, nullptr);
    EXPECT_FALSE(DocumentModified()) << "showing the page changes nothing";
    QTreeWidget* list = channels->List();
    // The example's own channel and the two made here, listed by name.
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // Finds the first row whose first column holds the name, or -1. Looking rows up by name keeps
    // the test free of where the example's own channel is sorted.
    const auto rowOf = [&](const char* name) {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0) == name)
                return i;
        return -1;
    };
    const int newsRow = rowOf("News");
    const int sportRow = rowOf("Sport");
    ASSERT_GE(newsRow, 0);
    // News directly above Sport holds for rows 0 and 1 as well as 1 and 2, so the third channel
    // may stand before or after the pair, but not between them.
    ASSERT_EQ(sportRow, newsRow + 1);
    // A click on the name changes nothing; on the check mark it ticks.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(sportRow)).center());
    EXPECT_EQ(item->GetChannels().GetSize(), 0);
    // Sport is ticked first although it is listed below News. Only so can the stored order tell
    // ticking order from row order.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, channels->CheckMarkOf(sportRow));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, channels->CheckMarkOf(newsRow));
    ASSERT_EQ(item->GetChannels().GetSize(), 2);
    EXPECT_EQ(item->GetChannels().GetAt(0), sport) << "in ticking order";
    EXPECT_EQ(item->GetChannels().GetAt(1), news);
    EXPECT_TRUE(DocumentModified());
    // Unticking Sport leaves News alone. The next click tries to untick that last one and is
    // refused: the item keeps one channel and the row keeps its check mark.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, channels->CheckMarkOf(sportRow));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, channels->CheckMarkOf(newsRow));
    ASSERT_EQ(item->GetChannels().GetSize(), 1) << "the last ticked channel stays";
    EXPECT_EQ(item->GetChannels().GetAt(0), news);
    EXPECT_EQ(list->topLevelItem(newsRow)->checkState(0), Qt::Checked);
    snapshot_test::Save(*CDialog_ObjectProperties::Get(false), "CDialog_ObjectProperty_PI_SchedulerChannels-studio-a");

    // The type is set on the item itself, past the page, so the box has to be refreshed before it
    // can show it. Clearing the flag afterwards makes the next check cover only the change to the
    // options tab.
    item->SetType(CPanelPageItem_Scheduler::eeType_AutomationList);
    RefreshObjectProperties(item);
    m_Shell->Document()->SetModifiedFlag(false);
    auto* options = ShowTab<CDialog_ObjectProperty_PI_SchedulerOptions>();
    ASSERT_NE(options, nullptr);
    EXPECT_FALSE(DocumentModified());
    EXPECT_TRUE(options->TypeButton(2)->isChecked()) << "Automation List";
    EXPECT_FALSE(options->WallMode()->isEnabled()) << "a list has no wall mode";
    // A check box or radio button may ignore clicks beside its label, so the click goes near the
    // left edge at half height, where the mark is, and not to the widget's centre. The other tests
    // do the same.
    QTest::mouseClick(options->TypeButton(3), Qt::LeftButton, {}, QPoint(6, options->TypeButton(3)->height() / 2));
    EXPECT_EQ(item->GetType(), CPanelPageItem_Scheduler::eeType_Calendar);
    // Reloads the page from the item, so the button checked next reflects the stored type and not
    // merely the click.
    options->UpdatePage();
    EXPECT_TRUE(options->TypeButton(3)->isChecked());
    // The order matters: this type enables wall mode, and wall mode in turn enables the row count.
    // A disabled control would ignore the click or the keys.
    QTest::mouseClick(options->TypeButton(0), Qt::LeftButton, {}, QPoint(6, options->TypeButton(0)->height() / 2));
    ASSERT_TRUE(options->WallMode()->isEnabled());
    QTest::mouseClick(options->WallMode(), Qt::LeftButton, {}, QPoint(6, options->WallMode()->height() / 2));
    EXPECT_TRUE(item->IsViewOnly());
    ASSERT_TRUE(options->VisibleRows()->isEnabled()) << "a bar in wall mode has rows";
    // Selecting the present text lets the typed digits replace it; otherwise "12" would be
    // inserted into the number already there.
    options->VisibleRows()->selectAll();
    QTest::keyClicks(options->VisibleRows(), "12");
    EXPECT_EQ(item->GetVisibleRows(), 12);
    EXPECT_TRUE(DocumentModified());
    snapshot_test::Save(*CDialog_ObjectProperties::Get(false), "CDialog_ObjectProperty_PI_SchedulerOptions-studio-a");
}

TEST_F(ItemPagesStartupTest, AStorageListsPageBindsAFolderButNoPresetAndWritesTheOptions)
{
    // The test needs both kinds of component: a folder, which the page accepts, and a preset
    // inside it, which it refuses.
    auto* folder = new CMatrix_Storage(&Root().GetCommissioner());
    folder->Rename("Studio Presets");
    folder->RegisterInMatrix();
    CMatrix_StorageBin* preset = folder->CreateBin();
    preset->Rename("Show");
    auto* item = DrawAndClick<CPanelPageItem_Storage>(eePageItem_StorageList);
    ASSERT_NE(item, nullptr);
    auto* page = ShowTab<CDialog_ObjectProperty_PI_Storage>();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(DocumentModified()) << "showing the page changes nothing";
    // Compared with the item's own option and not with a fixed value, so the check holds whatever
    // the default is.
    EXPECT_EQ(page->Option(CDialog_ObjectProperty_PI_Storage::eeLoad)->isChecked(), item->GetOptions().load);
    // The refused drop comes first, while the item has no storage and the document is unmodified.
    // Once the folder is bound, those two checks could no longer show that the refusal left
    // nothing behind.
    EXPECT_FALSE(DropOn(*page, *page->Drop(), preset)) << "a single preset is refused";
    EXPECT_EQ(item->GetStorage(), nullptr);
    EXPECT_FALSE(DocumentModified());
    EXPECT_TRUE(DropOn(*page, *page->Drop(), folder));
    EXPECT_EQ(item->GetStorage(), folder);
    EXPECT_EQ(page->Drop()->GetComponent(), folder);
    EXPECT_TRUE(DocumentModified());
    QCheckBox* rename = page->Option(CDialog_ObjectProperty_PI_Storage::eeRename);
    // A click toggles, so the option must start off for the click to turn it on. The neighbouring
    // delete option is read afterwards to show that one box writes only its own option.
    ASSERT_FALSE(item->GetOptions().renameDiscs);
    QTest::mouseClick(rename, Qt::LeftButton, {}, QPoint(6, rename->height() / 2));
    EXPECT_TRUE(item->GetOptions().renameDiscs);
    EXPECT_FALSE(item->GetOptions().deleteDiscs);
    snapshot_test::Save(*CDialog_ObjectProperties::Get(false), "CDialog_ObjectProperty_PI_Storage-studio-a");
}

TEST_F(ItemPagesStartupTest, AViewItemsPageBindsAViewAndWritesItsModes)
{
    auto* item = DrawAndClick<CPanelPageItem_View>(eePageItem_Views);
    ASSERT_NE(item, nullptr);
    auto* page = ShowTab<CDialog_ObjectProperty_PI_View>();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(DocumentModified()) << "showing the page changes nothing";
    auto* view = new CMatrix_ViewInformation(&Root().GetCommissioner());
    Root().GetViews().AddTail(view);
    EXPECT_TRUE(DropOn(*page, *page->Drop(), view));
    EXPECT_EQ(item->GetView(), view);
    EXPECT_TRUE(DocumentModified());
    QComboBox* lock = page->Mode(view_item_page::eeMode_Lock);
    ASSERT_EQ(lock->count(), 2);
    EXPECT_EQ(lock->itemText(1), "Master Lock");
    // Qt emits activated only when the user picks an entry, not on setCurrentIndex, so the test
    // emits it by hand. The index is set first so that the combo box already shows the entry when
    // the slot runs.
    lock->setCurrentIndex(1);
    Q_EMIT lock->activated(1);
    EXPECT_EQ(item->GetLockMode(), 1);
    QComboBox* confirmation = page->Mode(view_item_page::eeMode_Confirmation);
    confirmation->setCurrentIndex(2);
    Q_EMIT confirmation->activated(2);
    EXPECT_EQ(item->GetConfirmationMode(), 2);
    // The click toggles the flag, so the test remembers the old value and expects the opposite
    // instead of relying on a default.
    const bool viewOnly = item->IsViewOnly();
    QTest::mouseClick(page->ViewOnly(), Qt::LeftButton, {}, QPoint(6, page->ViewOnly()->height() / 2));
    EXPECT_NE(item->IsViewOnly(), viewOnly);
    snapshot_test::Save(*CDialog_ObjectProperties::Get(false), "CDialog_ObjectProperty_PI_View-studio-a");
}

TEST_F(ItemPagesStartupTest, AVisualLinksPageOffersTheNamedColumnsAndWritesTargetAndPooling)
{
    auto* item = DrawAndClick<CPanelPageItem_VisualLink>(eePageItem_VisualLink);
    ASSERT_NE(item, nullptr);
    auto* page = ShowTab<CDialog_ObjectProperty_PI_VisualLink>();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(DocumentModified()) << "showing the page changes nothing";
    QComboBox* display = page->Display();
    ASSERT_GE(display->count(), 1);
    ASSERT_LE(display->count(), 3);
    // An entry begins with the display number padded to two digits, so display 3 would be shown as
    // "03 -" followed by its name.
    EXPECT_TRUE(display->itemText(display->currentIndex()).startsWith(QString::asprintf("%02d -", item->GetDisplay())));
    // The last entry works for any allowed count: with a single one it is index 0, and the emitted
    // signal still reaches the page. The display number is read from the entry's data, as it need
    // not equal the index.
    const int last = display->count() - 1;
    display->setCurrentIndex(last);
    Q_EMIT display->activated(last);
    EXPECT_EQ(item->GetDisplay(), display->itemData(last).toInt());
    EXPECT_TRUE(DocumentModified());

    CmSignal* target = nullptr;
    // Takes the first signal in the document that is a target; elements of other classes fail the
    // cast and are passed over.
    for (CMatrix_Component* element : Root().GetSignals())
        if (auto* signal = dynamic_cast<CmSignal*>(element); signal && signal->IsTarget())
        {
            target = signal;
            break;
        }
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(DropOn(*page, *page->Drop(), target));
    EXPECT_EQ(item->GetStaticTarget(), target);

    EXPECT_FALSE(page->Expand()->isEnabled()) << "no pooling shown yet";
    QTest::mouseClick(page->ShowPooling(), Qt::LeftButton, {}, QPoint(6, page->ShowPooling()->height() / 2));
    // Asserted, not just expected: if pooling were still off, Expand would be disabled and the
    // clicks below would do nothing.
    ASSERT_TRUE(item->IsShowPooling());
    ASSERT_TRUE(page->Expand()->isEnabled());
    QTest::mouseClick(page->Expand(), Qt::LeftButton, {}, QPoint(6, page->Expand()->height() / 2));
    QTest::mouseClick(page->EditPooling(), Qt::LeftButton, {}, QPoint(6, page->EditPooling()->height() / 2));
    EXPECT_TRUE(item->IsExpand());
    EXPECT_TRUE(item->IsEditPooling());
    snapshot_test::Save(*CDialog_ObjectProperties::Get(false), "CDialog_ObjectProperty_PI_VisualLink-studio-a");
    // Both dependent flags were seen set before this click, so finding them off afterwards proves
    // that unticking cleared them.
    QTest::mouseClick(page->ShowPooling(), Qt::LeftButton, {}, QPoint(6, page->ShowPooling()->height() / 2));
    EXPECT_FALSE(item->IsShowPooling());
    EXPECT_FALSE(item->IsExpand()) << "unticking Show Pooling clears both";
    EXPECT_FALSE(item->IsEditPooling());
    EXPECT_FALSE(page->Expand()->isChecked());
}

TEST_F(ItemPagesStartupTest, AnEditControlsPageBindsAParameterAndWritesItsFlags)
{
    // The parameter belongs to the test and not to the document. The angle brackets in its name
    // are there for the tool tip check below.
    auto parameter = std::make_unique<CGadget_Parameter>(nullptr, 1, "Gain <Mic 1>");
    auto* item = DrawAndClick<CPanelPageItem_EditControl>(eePageItem_ParameterInput);
    ASSERT_NE(item, nullptr);
    auto* page = ShowTab<CDialog_ObjectProperty_PI_EditControl>();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(DocumentModified()) << "showing the page changes nothing";
    EXPECT_TRUE(DropOn(*page, *page->Drop(), parameter.get()));
    EXPECT_EQ(item->GetAttachment(), parameter.get());
    EXPECT_TRUE(DocumentModified());
    // The brackets must arrive escaped. Left raw in rich text, the part between them would be read
    // as a tag and vanish from the tool tip.
    EXPECT_TRUE(page->Drop()->ToolTipText().contains("Gain &lt;Mic 1&gt;")) << page->Drop()->ToolTipText().toStdString();
    QTest::mouseClick(page->ShowParameterName(), Qt::LeftButton, {}, QPoint(6, page->ShowParameterName()->height() / 2));
    QTest::mouseClick(page->ReadOnly(), Qt::LeftButton, {}, QPoint(6, page->ReadOnly()->height() / 2));
    EXPECT_TRUE(item->IsShowParameterName());
    EXPECT_TRUE(item->IsReadOnly());
    EXPECT_FALSE(item->IsShowCommitButton());
    snapshot_test::Save(*CDialog_ObjectProperties::Get(false), "CDialog_ObjectProperty_PI_EditControl-studio-a");
    // The item lives on in the document when the test body ends, but the parameter is destroyed
    // there, so the item must let go of it first.
    item->SetAttachment(nullptr);
}

TEST_F(ItemPagesStartupTest, ABrowsersPageWritesItsAddressesAndOptions)
{
    auto* item = DrawAndClick<CPanelPageItem_Browser>(eePageItem_Browser);
    ASSERT_NE(item, nullptr);
    auto* page = ShowTab<CDialog_ObjectProperty_PI_Browser>();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(DocumentModified()) << "showing the page changes nothing";
    // No Enter is sent, and the item is read right after the last key, so the page has to store
    // while the user types. Nothing is selected beforehand: the exact comparison also needs both
    // fields to start empty.
    QTest::keyClicks(page->BaseUrl(), "http://rundown.local/");
    QTest::keyClicks(page->InitialUrl(), "http://rundown.local/today");
    EXPECT_EQ(item->GetBaseUrl(), "http://rundown.local/");
    EXPECT_EQ(item->GetInitialUrl(), "http://rundown.local/today");
    EXPECT_TRUE(DocumentModified());
    QTest::mouseClick(page->ShowNavigation(), Qt::LeftButton, {}, QPoint(6, page->ShowNavigation()->height() / 2));
    EXPECT_TRUE(item->IsShowNavigation());
    EXPECT_FALSE(item->IsShowUrl());
    snapshot_test::Save(*CDialog_ObjectProperties::Get(false), "CDialog_ObjectProperty_PI_Browser-studio-a");
}

TEST_F(ItemPagesStartupTest, AVirtualPagesSectionsGroupLayoutPageAddsChoosesRenamesAndDeletesLayouts)
{
    // The second argument makes DrawAndClick switch to the layout tab before it draws, which a
    // section box needs.
    auto* item = DrawAndClick<CPanelPageItem_GroupBox>(eePageItem_VirtualPages, true);
    ASSERT_NE(item, nullptr);
    auto* page = ShowTab<CDialog_ObjectProperty_PI_GroupAndLayout>();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(DocumentModified()) << "showing the page changes nothing";
    // The default entry is always first and stands for no active layout, so layout 0 of the item
    // is entry 1 of the combo box. It can be neither edited nor deleted.
    EXPECT_EQ(page->Layouts()->currentText(), "<default>");
    EXPECT_FALSE(page->EditButton()->isEnabled());
    page->GroupName()->selectAll();
    QTest::keyClicks(page->GroupName(), "Gallery");
    EXPECT_EQ(item->GetName(), "Gallery");
    EXPECT_TRUE(DocumentModified());

    std::string typed;
    std::string shown;
    // Acts as the user of the name dialog: notes the text it opened with, enters `typed` and
    // confirms, turning a refused OnOK into a rejected dialog. Both strings are captured by
    // reference, so a step sets `typed` before its click and reads `shown` after it. A dialog of
    // another class makes the cast throw.
    SetSheetDialogRunner([&typed, &shown](QDialog& dialog) {
        auto& text = dynamic_cast<CDialog_ModifyLayerName&>(dialog);
        shown = text.Edit()->text().toStdString();
        text.Edit()->setText(QString::fromStdString(typed));
        return text.OnOK() ? static_cast<int>(QDialog::Accepted) : static_cast<int>(QDialog::Rejected);
    });
    // The names show the clean-up: outer blanks go, inner runs shrink to one, giving "Evening
    // News", and angle brackets are dropped, giving "Morning Show".
    for (const char* name : {"  Evening   News ", "Morning <Show>"})
    {
        typed = name;
        page->AddButton()->click();
        EXPECT_EQ(shown, "") << "Add opens empty";
    }
    ASSERT_EQ(item->GetLayouts().size(), 2u);
    EXPECT_EQ(item->GetLayout(), item->GetLayouts()[1].get()) << "the new layout is active";
    ASSERT_EQ(page->Layouts()->count(), 3);
    EXPECT_EQ(page->Layouts()->itemText(1), "Evening News");
    EXPECT_EQ(page->Layouts()->currentText(), "Morning Show");
    EXPECT_TRUE(page->DeleteButton()->isEnabled());

    // Entry 1 is layout 0, the first one added. Choosing it makes it the target of both the Edit
    // and the Delete click that follow.
    page->Layouts()->setCurrentIndex(1);
    Q_EMIT page->Layouts()->activated(1);
    EXPECT_EQ(item->GetLayout(), item->GetLayouts()[0].get());
    typed = "Late News";
    page->EditButton()->click();
    EXPECT_EQ(shown, "Evening News");
    EXPECT_EQ(item->GetLayouts()[0]->GetName(), "Late News");
    snapshot_test::Save(*CDialog_ObjectProperties::Get(false), "CDialog_ObjectProperty_PI_GroupAndLayout-studio-a");

    // Deletes the active layout, now called "Late News". The other moves up to index 0 but does
    // not become active: the item falls back to the default.
    page->DeleteButton()->click();
    ASSERT_EQ(item->GetLayouts().size(), 1u);
    EXPECT_EQ(item->GetLayouts()[0]->GetName(), "Morning Show");
    EXPECT_EQ(item->GetLayout(), nullptr);
    EXPECT_EQ(page->Layouts()->currentText(), "<default>");
    EXPECT_FALSE(page->DeleteButton()->isEnabled());
}

}  // namespace item_pages_startup_test
