// The property-box pages each page item lists, in tab order: the kind's own pages first, then the
// base's visibility page and, by item kind, its colours or group-and-layout page.
#include "panels/model/page_item.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "panels/model/page_items.h"

namespace {

std::vector<std::string> Pages(std::initializer_list<const char*> shortNames)
{
    // Keeps the order of the arguments, since the comparison below is order-sensitive. "PI_Text"
    // becomes "CDialog_ObjectProperty_PI_Text", while "Dynamic" becomes
    // "CDialog_ObjectProperty_Dynamic": the PI_ part belongs to the short name.
    std::vector<std::string> pages;
    for (const char* name : shortNames)
        pages.push_back(std::string("CDialog_ObjectProperty_") + name);
    return pages;
}

// Runs the same steps on each row: create by class name, set the kind, list the pages, compare the
// whole list. Some classes appear with several kinds because the base picks its last page by kind.
// A box text of the simple-frame kind therefore expects PI_Color twice, once from its own list and
// once from the base; duplicates are not removed.
TEST(PageItemPropertyPagesTest, EachItemClassListsItsPagesThenTheBasePages)
{
    const struct
    {
        const char* cls;
        int32_t kind;
        std::vector<std::string> pages;
    } cases[] = {
        {"CPanelPage_Item", eePageItem_SimpleFrame, Pages({"PI_Visibility", "PI_Color"})},
        {"CPanelPage_Item", 0, Pages({"PI_Visibility"})},
        {"CPanelPageItem_GroupBox", eePageItem_VirtualPages, Pages({"PI_Visibility", "PI_GroupAndLayout"})},
        {"CPanelPageItem_GroupBox", eePageItem_GroupElements, Pages({"PI_Visibility"})},
        {"CPanelPageItem_GroupBox", eePageItem_SubSection, Pages({"PI_Visibility"})},
        {"CPanelPageItem_MonitorWall", 0, Pages({"PI_Visibility"})},
        {"CPanelPageItem_Text", eePageItem_Text, Pages({"PI_Text", "Dynamic", "Attachment", "PI_Visibility"})},
        {"CPanelPageItem_Image", eePageItem_Image, Pages({"PI_Image", "Dynamic", "PI_Visibility"})},
        {"CPanelPageItem_EditControl", eePageItem_ParameterInput,
         Pages({"PI_EditControl", "PI_Color", "PI_Visibility"})},
        {"CPanelPageItem_BoxText", eePageItem_FrameWithText, Pages({"PI_Color", "PI_Visibility"})},
        {"CPanelPageItem_BoxText", eePageItem_SimpleFrame, Pages({"PI_Color", "PI_Visibility", "PI_Color"})},
        {"CPanelPageItem_DynamicButtons", eePageItem_DynamicButtons, Pages({"PI_Color", "PI_Visibility"})},
        {"CPanelPageItem_DynamicDialog", eePageItem_DynamicDialog, Pages({"PI_Color", "PI_Visibility"})},
        {"CPanelPageItem_MediaPlayer", eePageItem_MediaPlayer, Pages({"PI_Color", "PI_Visibility"})},
        {"CPanelPageItem_Scheduler", eePageItem_Scheduler,
         Pages({"PI_SchedulerChannels", "PI_SchedulerOptions", "PI_Visibility"})},
        {"CPanelPageItem_View", eePageItem_Views, Pages({"PI_View", "Dynamic", "PI_Visibility"})},
        {"CPanelPageItem_VisualLink", eePageItem_VisualLink,
         Pages({"PI_VisualLink", "PI_Color", "Dynamic", "PI_Visibility"})},
        {"CPanelPageItem_Alarms", eePageItem_AlarmManagement, Pages({"PI_Alarms", "Dynamic", "PI_Visibility"})},
        {"CPanelPageItem_Browser", eePageItem_Browser, Pages({"PI_Browser", "PI_Color", "PI_Visibility"})},
        {"CPanelPageItem_Map", eePageItem_Map, Pages({"PI_Map", "PI_Visibility"})},
        {"CPanelPageItem_Clock", eePageItem_Clock, Pages({"PI_Clock", "PI_Color", "PI_Visibility"})},
        {"CPanelPageItem_PeakMeter", eePageItem_AudioLevelMeter,
         Pages({"PI_PeakmeterStyle", "PI_Peakmeter", "PI_Color", "Dynamic", "PI_Visibility"})},
        {"CPanelPageItem_Storage", eePageItem_StorageList, Pages({"PI_Storage", "PI_Visibility"})},
    };
    for (const auto& c : cases)
    {
        // Creation by name uses the default constructor, so the item has no page and no tool
        // preset. The unique_ptr keeps ownership; the downcast below only borrows.
        std::unique_ptr<CObject> object(CRuntimeClass::CreateObject(c.cls));
        auto* item = DynamicDowncast<CPanelPage_Item>(object.get());
        // An ASSERT ends the whole test, so later rows are not run, whereas the EXPECT checks
        // below let the loop go on.
        ASSERT_NE(item, nullptr) << c.cls;
        // The downcast alone would also accept a different class derived from CPanelPage_Item, so
        // the exact name is compared too.
        ASSERT_STREQ(item->GetRuntimeClass()->m_lpszClassName, c.cls) << "made by its own name";
        // Has to come before the listing, because the base reads the kind to choose its pages.
        item->SetItemKind(c.kind);
        std::vector<std::string> pages;
        EXPECT_TRUE(item->GetPropertyPageClasses(pages)) << c.cls;
        EXPECT_EQ(pages, c.pages) << c.cls << " kind " << c.kind;
    }
}

TEST(PageItemPropertyPagesTest, TheListIsAppendedToWhatTheCallerHas)
{
    // The factory takes a null page here, and the test owns the returned item.
    std::unique_ptr<CPanelPage_Item> text(CreatePageItemForTool(nullptr, {0, 0, 10, 10}, eePageItem_Text));
    ASSERT_NE(text, nullptr);
    std::vector<std::string> pages = {"kept"};
    ASSERT_TRUE(text->GetPropertyPageClasses(pages));
    // One kept entry plus Text, Dynamic, Attachment and Visibility make five. The ASSERT also
    // guards the index used below.
    ASSERT_EQ(pages.size(), 5u);
    EXPECT_EQ(pages.front(), "kept");
    EXPECT_EQ(pages[1], "CDialog_ObjectProperty_PI_Text");
}

}  // namespace
