// The property box's rules without a window: the pages of signals, GPIs, timers and page items,
// the titles of the item pages, and a stored placement brought back onto a screen.
#include "ui/panel_editor/properties/object_properties_rules.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/matrix_component.h"
#include "model/signal.h"
#include "panels/model/page_items.h"
#include "timing/count_timer.h"
#include "timing/gpi.h"

namespace {

// Each object is made from its class name alone, with no document or panel around it, so the page
// list must follow from the object itself. A null component gives an empty list.
TEST(ObjectPropertiesRulesTest, SignalsGpisAndTimersListTheSecondaryPageAlone)
{
    for (const char* cls : {"CmSignal", "CGpi", "CTimer"})
    {
        // The unique_ptr owns the object under its base type; `component` only borrows it for the
        // round of the loop.
        std::unique_ptr<CObject> object(CRuntimeClass::CreateObject(cls));
        auto* component = DynamicDowncast<CMatrix_Component>(object.get());
        ASSERT_NE(component, nullptr) << cls;
        const std::vector<std::string> pages = object_properties::PageClassesOf(component);
        EXPECT_EQ(pages, std::vector<std::string>{"CDialog_ObjectProperty_SecondaryCommands"}) << cls;
        ASSERT_EQ(pages.size(), 1u);
        // The title is shorter than the class name's tail, so cutting off the common prefix would
        // not be enough here.
        EXPECT_EQ(object_properties::PageTitle(pages.front()), "Secondary");
    }
    EXPECT_TRUE(object_properties::PageClassesOf(nullptr).empty());
}

TEST(ObjectPropertiesRulesTest, APageItemListsItsOwnPagesUnderTheirTitles)
{
    // Made without a parent page, so the unique_ptr is the one to delete it.
    std::unique_ptr<CPanelPage_Item> meter(CreatePageItemForTool(nullptr, {0, 0, 10, 10}, eePageItem_AudioLevelMeter));
    ASSERT_NE(meter, nullptr);
    std::vector<std::string> titles;
    for (const std::string& page : object_properties::PageClassesOf(meter.get()))
        titles.push_back(object_properties::PageTitle(page));
    // The comparison covers the order too, since the list is in tab order.
    EXPECT_EQ(titles, (std::vector<std::string>{"Style", "Peakmeter", "Colors", "Dynamic", "Visibility"}));
    // Titles that a plain cut of the prefix would get wrong, such as PI_Text as "Font", stand
    // beside ones it would get right, such as PI_Storage.
    const struct
    {
        const char* page;
        const char* title;
    } cases[] = {
        {"CDialog_ObjectProperty_PI_GroupAndLayout", "Group / Layout"},
        {"CDialog_ObjectProperty_PI_Text", "Font"},
        {"CDialog_ObjectProperty_PI_Image", "Picture"},
        {"CDialog_ObjectProperty_PI_Map", "Image Map"},
        {"CDialog_ObjectProperty_PI_EditControl", "Edit Control"},
        {"CDialog_ObjectProperty_PI_Clock", "Clock and Date"},
        {"CDialog_ObjectProperty_PI_SchedulerChannels", "Channels"},
        {"CDialog_ObjectProperty_PI_SchedulerOptions", "Options"},
        {"CDialog_ObjectProperty_PI_Storage", "Storage"},
        {"CDialog_ObjectProperty_PI_View", "View"},
        {"CDialog_ObjectProperty_PI_VisualLink", "VisualLink"},
        {"CDialog_ObjectProperty_PI_Alarms", "Alarms"},
        {"CDialog_ObjectProperty_PI_Browser", "Browser"},
        {"CDialog_ObjectProperty_Attachment", "Attachment"},
        {"CDialog_ObjectProperty_RotateSignal", "Rotate Signal"},
        {"CDialog_ObjectProperty_MultiTargetFromSource", "Multi-Target from Source"},
        {"CDialog_ObjectProperty_MultiTarget", "Multi-Target"},
        {"CDialog_ObjectProperty_InduceLabel", "Induce Label"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(object_properties::PageTitle(c.page), c.title) << c.page;
}

TEST(ObjectPropertiesRulesTest, AStoredPlacementOffEveryScreenComesBackOntoOne)
{
    const std::vector<SScreenRect> screens = {{0, 0, 1920, 1040}, {1920, 0, 3200, 1024}};
    const SScreenRect desktop{0, 0, 3200, 1080};
    // Worked for a box of 400 x 300. At top 1000 it would end at 1300, below 1040, so the top
    // becomes 740. From left 1900 it shows 20 pixels on the first screen and 380 on the second, so
    // it moves to 1920. Off both screens it first goes to the desktop corner (2800, 780), then up
    // to 724, because the second work area ends at 1024.
    const struct
    {
        const char* what;
        int left;
        int top;
        int wantLeft;
        int wantTop;
    } cases[] = {
        {"on the first screen: kept", 100, 200, 100, 200},
        {"on the second screen: kept", 2000, 100, 2000, 100},
        {"over the first screen's bottom: lifted", 100, 1000, 100, 1040 - 300},
        {"mostly on the second screen: moved onto it", 1900, 50, 1920, 50},
        {"on a screen that is gone (right of both)", 5000, 400, 3200 - 400, 1024 - 300},
        {"on a screen that is gone (above both)", 300, -2000, 3200 - 400, 1024 - 300},
    };
    for (const auto& c : cases)
    {
        // Pinned in each case, so that a fit which dropped the flag would show.
        const object_properties::SPlacement stored{c.left, c.top, true};
        const object_properties::SPlacement fitted = object_properties::FitPlacement(stored, 400, 300, screens, desktop);
        EXPECT_EQ(fitted.left, c.wantLeft) << c.what;
        EXPECT_EQ(fitted.top, c.wantTop) << c.what;
        EXPECT_TRUE(fitted.pinned) << "the pin is kept";
    }
    // Without screens: the desktop's bottom-right corner.
    const object_properties::SPlacement alone = object_properties::FitPlacement({-500, -500, false}, 400, 300, {}, desktop);
    // With no work area the second step falls away: the top stays at 1080 - 300 = 780, not the 724
    // of the cases above.
    EXPECT_EQ(alone.left, 3200 - 400);
    EXPECT_EQ(alone.top, 1080 - 300);
}

}  // namespace
