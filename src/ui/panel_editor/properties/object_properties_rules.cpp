/*
 * Decides, without touching a window, what the property box shows and where it stands: the page
 * classes for an object, their tab titles, the tab to open, the caption, the stored placement and
 * whether a view update ends the editing. Pages are identified by class name throughout, since two
 * classes can share a title, as "Storage" and "PI_Storage" do. The functions keep no state, so the
 * box passes in its last choice, its current page and its edited object on each call.
 */
#include "ui/panel_editor/properties/object_properties_rules.h"

#include <algorithm>
#include <cstdio>

#include "app/application.h"
#include "model/signal.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/page_item.h"
#include "panels/model/panel_page.h"
#include "timing/count_timer.h"
#include "timing/gpi.h"

namespace object_properties {

namespace {
// Has to stay an array: PageTitle takes its length with sizeof, which on a pointer would give the
// pointer's size.
constexpr char kObjectPropertyPagePrefix[] = "CDialog_ObjectProperty_";
constexpr char kSecondaryCommandsPage[] = "CDialog_ObjectProperty_SecondaryCommands";
}

// The first matching kind decides. Buttons and page items list their own pages, while signals,
// GPIs and timers share one fixed page. Null fails every cast and gives an empty list, as does any
// other kind of component.
std::vector<std::string> PageClassesOf(const CMatrix_Component* object)
{
    std::vector<std::string> pages;
    if (const auto* button = dynamic_cast<const CPanel_Button*>(object))
        button->GetPropertyPageNames(pages);
    else if (const auto* item = dynamic_cast<const CPanelPage_Item*>(object))
        item->GetPropertyPageClasses(pages);
    else if (dynamic_cast<const CmSignal*>(object) || dynamic_cast<const CGpi*>(object) ||
             dynamic_cast<const CTimer*>(object))
        pages.emplace_back(kSecondaryCommandsPage);
    return pages;
}

std::string PageTitle(const std::string& pageClass)
{
    struct STitle
    {
        const char* name;
        const char* title;
    };
    static constexpr STitle kTitles[] = {
        {"Style", "Style"},
        {"Control", "Control"},
        {"PanelLink", "Panel Link"},
        {"Queue", "Queue"},
        {"Storage", "Storage"},
        {"Timer", "Timer"},
        {"Visibility", "Visibility"},
        {"Dynamic", "Dynamic"},
        {"Layers", "Layers"},
        {"SecondaryCommands", "Secondary"},
        {"Attachment", "Attachment"},
        // The key function pages.
        {"Take", "Take"},
        {"RotateSignal", "Rotate Signal"},
        {"MultiTargetFromSource", "Multi-Target from Source"},
        {"MultiTarget", "Multi-Target"},
        {"Lock", "Lock"},
        {"InduceLabel", "Induce Label"},
        {"Extra", "Extra"},
        // The page items' pages.
        {"PI_Visibility", "Visibility"},
        {"PI_Color", "Colors"},
        {"PI_GroupAndLayout", "Group / Layout"},
        {"PI_Text", "Font"},
        {"PI_Image", "Picture"},
        {"PI_Map", "Image Map"},
        {"PI_EditControl", "Edit Control"},
        {"PI_Clock", "Clock and Date"},
        {"PI_Peakmeter", "Peakmeter"},
        {"PI_PeakmeterStyle", "Style"},
        {"PI_Alarms", "Alarms"},
        {"PI_Browser", "Browser"},
        {"PI_SchedulerChannels", "Channels"},
        {"PI_SchedulerOptions", "Options"},
        {"PI_Storage", "Storage"},
        {"PI_View", "View"},
        {"PI_VisualLink", "VisualLink"},
    };
    // "CDialog_ObjectProperty_PI_Text" loses its prefix, matches "PI_Text" and becomes "Font". A
    // name without the prefix is looked up as it is, and one missing from the table is returned
    // without its prefix, so a new page class still gets a readable tab.
    std::string name = pageClass;
    if (name.rfind(kObjectPropertyPagePrefix, 0) == 0)
        name = name.substr(sizeof kObjectPropertyPagePrefix - 1);
    for (const STitle& t : kTitles)
        if (name == t.name)
            return t.title;
    return name;
}

// The user's last choice goes before the page now current. With pages {Style, Control}, last
// choice Timer and current Control, Timer is not listed, so the result is 1; if neither is listed
// it is 0. The "No Selection" page has an empty class name and is skipped.
int ChooseTab(const std::vector<std::string>& pages, const std::string& lastChosen, const std::string& current)
{
    if (pages.empty())
        return -1;
    for (const std::string* wanted : {&lastChosen, &current})
        if (!wanted->empty())
            if (const auto it = std::find(pages.begin(), pages.end(), *wanted); it != pages.end())
                return static_cast<int>(it - pages.begin());
    return 0;
}

std::string Caption(const std::string& title)
{
    return title.empty() ? "Properties" : "Properties of \"" + title + "\"";
}

std::optional<SPlacement> ParsePlacement(const std::string& text)
{
    SPlacement p;
    int pinned = 0;
    char tail = 0;
    // The last conversion is there to catch trailing text: "10,20,1" converts three values and is
    // accepted, "10,20,1x" converts four and "10,20" only two, so both are refused. Blanks around
    // the numbers are allowed.
    if (std::sscanf(text.c_str(), " %d , %d , %d %c", &p.left, &p.top, &pinned, &tail) != 3)
        return std::nullopt;
    p.pinned = pinned != 0;
    return p;
}

std::string FormatPlacement(const SPlacement& placement)
{
    char text[64];
    std::snprintf(text, sizeof text, "%d,%d,%d", placement.left, placement.top, placement.pinned ? 1 : 0);
    return text;
}

// For a box of 310 x 195 that lies on no screen, a desktop ending at (1920, 1080) gives a new
// corner of (1610, 885) before the second fit. Only the position is replaced; the pin state is
// copied from the stored placement.
SPlacement FitPlacement(const SPlacement& stored, int width, int height, const std::vector<SScreenRect>& workAreas,
                        const SScreenRect& desktop)
{
    SScreenRect r{stored.left, stored.top, stored.left + width, stored.top + height};
    if (!FitRectToWorkAreas(r, workAreas))
    {
        // On no screen: to the desktop's bottom-right corner, then fitted once more.
        r = {desktop.right - width, desktop.bottom - height, desktop.right, desktop.bottom};
        FitRectToWorkAreas(r, workAreas);
    }
    SPlacement fitted = stored;
    fitted.left = r.left;
    fitted.top = r.top;
    return fitted;
}

// Only hints about something going away count, so an ordinary change to the edited object leaves
// the box filled. Beyond the direct match, the edited object is asked for its key, page or panel,
// so the update has to arrive while that object still exists.
bool HintClearsObject(int32_t hint, const CObject* object, const CMatrix_Component* edited)
{
    using H = EViewUpdateHint;
    static constexpr H kClearing[] = {H::GpiDeleting,   H::ObjectsDeleted,         H::PanelDeleted,
                                      H::PanelObjectRemoved, H::TimerDeleting, H::MonitorDisplayDeleting,
                                      H::MonitorWallDeleting};
    if (!edited || !object)
        return false;
    if (std::find(std::begin(kClearing), std::end(kClearing), static_cast<H>(hint)) == std::end(kClearing))
        return false;
    if (object == edited)
        return true;
    // A key button goes with its key, its page's removal or its panel.
    if (const auto* button = dynamic_cast<const CPanel_Button*>(edited))
    {
        const CPanel_Item* key = button->GetItem();
        if (key && (object == key || object == key->GetPanel()))
            return true;
    }
    // `object` is known not to be null here, so a key without a panel never matches.
    if (const auto* key = dynamic_cast<const CPanel_Item*>(edited))
        return object == key->GetPanel();
    if (const auto* item = dynamic_cast<const CPanelPage_Item*>(edited))
        return item->GetPage() && object == item->GetPage()->GetPanel();
    return false;
}

}  // namespace object_properties
