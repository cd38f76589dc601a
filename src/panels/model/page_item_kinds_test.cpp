// The area items every tool makes: each kind is made by its tool and by its class name (and the
// dynamic dialog by its old name), and travels through a panel file and back with its settings.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/test_support.h"
#include "modules/alarm.h"
#include "panels/model/alarms_item.h"
#include "panels/model/content_items.h"
#include "panels/model/dynamic_dialog_item.h"
#include "panels/model/page_items.h"
#include "panels/model/panel.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_test_support.h"
#include "panels/model/readout_items.h"

namespace {

using panel_test::PanelFixture;

// Checks that the area items can be made and that they survive a panel file. The first test makes
// each kind through its tool and through its class name and compares class and kind. The second
// builds one page with eight items whose settings are given here, exports the panel, imports it
// and reads the items back by position. It then copies the imported panel into the configuration,
// where the alarm cell must find its module again.
TEST(PageItemKindsTest, EachToolMakesItsClassAndTheClassNamesCreateThem)
{
    const struct
    {
        int32_t kind;
        const char* cls;
    } cases[] = {
        {eePageItem_DynamicDialog, "CPanelPageItem_DynamicDialog"},
        {eePageItem_AlarmManagement, "CPanelPageItem_Alarms"},
        {eePageItem_Browser, "CPanelPageItem_Browser"},
        {eePageItem_Map, "CPanelPageItem_Map"},
        {eePageItem_MediaPlayer, "CPanelPageItem_MediaPlayer"},
        {eePageItem_Clock, "CPanelPageItem_Clock"},
        {eePageItem_AudioLevelMeter, "CPanelPageItem_PeakMeter"},
        {eePageItem_StorageList, "CPanelPageItem_Storage"},
    };
    for (const auto& c : cases)
    {
        // No page is passed that could hold the item, so the unique_ptr takes it and deletes it at
        // the end of the round.
        std::unique_ptr<CPanelPage_Item> item(CreatePageItemForTool(nullptr, {0, 0, 160, 96}, c.kind));
        // Stops the test here, since the next lines use the pointer.
        ASSERT_NE(item, nullptr) << c.cls;
        EXPECT_STREQ(item->GetRuntimeClass()->m_lpszClassName, c.cls);
        EXPECT_EQ(item->GetItemKind(), c.kind);
        std::unique_ptr<CObject> created(CRuntimeClass::CreateObject(c.cls));
        // This proves only that the name creates some page item; the exact class was compared
        // above on the item made by the tool.
        EXPECT_NE(DynamicDowncast<CPanelPage_Item>(created.get()), nullptr) << c.cls;
    }
    // Two names other than the present class names must go on creating the present classes, here
    // for the dialog and below for the meter.
    std::unique_ptr<CObject> old(CRuntimeClass::CreateObject("CConsolePage_DynamicDialog"));
    EXPECT_NE(DynamicDowncast<CPanelPageItem_DynamicDialog>(old.get()), nullptr);
    std::unique_ptr<CObject> oldMeter(CRuntimeClass::CreateObject("CPanelPageItem_PeekMeter"));
    EXPECT_NE(DynamicDowncast<CPanelPageItem_PeakMeter>(oldMeter.get()), nullptr);
}

class PageItemKindsFileTest : public PanelFixture
{
};

TEST_F(PageItemKindsFileTest, APanelFileCarriesEveryAreaItemWithItsSettings)
{
    CPanel* panel = MakePanel(4, "Areas", 1, 0);
    CPanel_Page* page = panel->GetPage(0);
    auto* door = new CModule_Alarm(Commissioner());
    door->SetName("Door");
    // The module has to be among the root's modules, because the copy at the end is expected to
    // find this very object there.
    m_Root.GetModules().AddTail(door);
    // Inside the panel's area: the import's layout pass drops items outside it.
    new CPanelPageItem_DynamicDialog(page, {40, 40, 200, 120}, eePageItem_DynamicDialog);
    auto* alarms = new CPanelPageItem_Alarms(page, {40, 40, 192, 136}, eePageItem_AlarmManagement);
    alarms->SetCellModule(2, door);
    alarms->SetOptions(false, true, false);
    alarms->SetProcessing(panel, nullptr, nullptr);  // a panel is not carried by a panel file
    auto* browser = new CPanelPageItem_Browser(page, {40, 40, 240, 140}, eePageItem_Browser);
    browser->SetUrls("http://a/", "http://a/b");
    browser->SetOptions(false, true, false, true);
    auto* map = new CPanelPageItem_Map(page, {40, 40, 140, 140}, eePageItem_Map);
    map->SetMapText("Floor\nfloor.png");
    new CPanelPageItem_MediaPlayer(page, {40, 40, 100, 100}, eePageItem_MediaPlayer);
    auto* clock = new CPanelPageItem_Clock(page, {40, 40, 140, 140}, eePageItem_Clock);
    clock->SetCaption("Studio Time");
    auto* meter = new CPanelPageItem_PeakMeter(page, {40, 40, 80, 140}, eePageItem_AudioLevelMeter);
    meter->SetScale("BBC", "26", "Fast", "Both");
    auto* list = new CPanelPageItem_Storage(page, {40, 40, 140, 240}, eePageItem_StorageList);
    list->SetOptions({false, true, false, true, false, true});

    test_support::TempFolder folder;
    const std::filesystem::path path = folder / panel->GetExportFileName();
    // A result that tests true counts as a failed export and ends the test before the import.
    ASSERT_FALSE(panel->ExportToFile(path));
    std::string error;
    std::unique_ptr<CPanel> imported(CPanel::ImportFromFile(path, m_Root, &error));
    ASSERT_NE(imported, nullptr) << error;
    const auto& items = imported->GetPage(0)->GetItems();
    // Guards the fixed positions 0 to 7 used below.
    ASSERT_EQ(items.GetSize(), 8);
    EXPECT_NE(DynamicDowncast<CPanelPageItem_DynamicDialog>(items.GetAt(0)), nullptr);
    const auto* readAlarms = DynamicDowncast<CPanelPageItem_Alarms>(items.GetAt(1));
    ASSERT_NE(readAlarms, nullptr);
    // Only cell 2 was set, and that makes three cells, 0 to 2; the two empty ones before it must
    // come back as well.
    EXPECT_EQ(readAlarms->GetCells().GetSize(), 3);
    EXPECT_FALSE(readAlarms->IsEnlargeWhenActive());
    EXPECT_FALSE(readAlarms->IsShowUserInformation());
    EXPECT_EQ(readAlarms->GetProcessingPanel(), nullptr);
    const auto* readBrowser = DynamicDowncast<CPanelPageItem_Browser>(items.GetAt(2));
    ASSERT_NE(readBrowser, nullptr);
    // Of the two addresses set above, the second is the one expected here.
    EXPECT_EQ(readBrowser->GetInitialUrl(), "http://a/b");
    EXPECT_TRUE(readBrowser->IsPersistent());
    const auto* readMap = DynamicDowncast<CPanelPageItem_Map>(items.GetAt(3));
    ASSERT_NE(readMap, nullptr);
    // The map text has two lines, and the file name is the second: "Floor\nfloor.png" gives
    // "floor.png".
    EXPECT_EQ(readMap->GetMapFileName(), "floor.png");
    EXPECT_NE(DynamicDowncast<CPanelPageItem_MediaPlayer>(items.GetAt(4)), nullptr);
    const auto* readClock = DynamicDowncast<CPanelPageItem_Clock>(items.GetAt(5));
    ASSERT_NE(readClock, nullptr);
    EXPECT_EQ(readClock->GetCaption(), "Studio Time");
    const auto* readMeter = DynamicDowncast<CPanelPageItem_PeakMeter>(items.GetAt(6));
    ASSERT_NE(readMeter, nullptr);
    // The style is the first of the four scale values; the other three are not compared.
    EXPECT_EQ(readMeter->GetStyle(), "BBC");
    const auto* readList = DynamicDowncast<CPanelPageItem_Storage>(items.GetAt(7));
    ASSERT_NE(readList, nullptr);
    // The six options alternate, so a value that slipped by one place would show up in the
    // comparison.
    EXPECT_EQ(readList->GetOptions(), (CPanelPageItem_Storage::SOptions{false, true, false, true, false, true}));

    // Into the configuration it came from: the alarm module is found again.
    CPanel copy(Commissioner(), *imported);
    const auto* copied = DynamicDowncast<CPanelPageItem_Alarms>(copy.GetPage(0)->GetItems().GetAt(1));
    ASSERT_NE(copied, nullptr);
    // Pointers are compared, so the cell must lead to the same module object and not merely to one
    // with the same name.
    EXPECT_EQ(copied->GetCellModule(2), door);
    EXPECT_EQ(DynamicDowncast<CPanelPageItem_Map>(copy.GetPage(0)->GetItems().GetAt(3))->GetMapText(),
              "Floor\nfloor.png");
}

}  // namespace
