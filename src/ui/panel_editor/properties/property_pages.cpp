// The built property pages, registered under their class names.
#include "ui/panel_editor/properties/clock_page.h"
#include "ui/panel_editor/properties/item_colors_page.h"
#include "ui/panel_editor/properties/item_link_pages.h"
#include "ui/panel_editor/properties/item_option_pages.h"
#include "ui/panel_editor/properties/item_picture_pages.h"
#include "ui/panel_editor/properties/item_visibility_page.h"
#include "ui/panel_editor/properties/key_function_pages.h"
#include "ui/panel_editor/properties/key_option_pages.h"
#include "ui/panel_editor/properties/key_style_page.h"
#include "ui/panel_editor/properties/meter_alarm_pages.h"
#include "ui/panel_editor/properties/object_properties.h"
#include "ui/panel_editor/properties/scheduler_pages.h"
#include "ui/panel_editor/properties/script_layer_pages.h"
#include "ui/panel_editor/properties/secondary_commands_page.h"
#include "ui/panel_editor/properties/text_page.h"

namespace {

// Ties a page class to its name and a factory. `Page` needs a static kClassName and a constructor
// taking the parent widget. No page is made here: the lambda captures nothing and builds one when
// it is called, and Qt deletes that page with its parent.
template <class Page>
void Register()
{
    RegisterObjectPropertyPage(Page::kClassName, [](QWidget* parent) { return new Page(parent); });
}

}  // namespace

// A new page needs its header above and a line here. The order of the lines does not set the order
// of the tabs: that comes from the object's own list, as PageClassesOf returns it, and the tab
// texts come from PageTitle. The key is kClassName, so it must match the name in those lists
// letter for letter. A name may be listed without a built page; the startup test asks
// IsObjectPropertyPageBuilt and skips such names.
void RegisterObjectPropertyPages()
{
    Register<CDialog_ObjectProperty_SecondaryCommands>();
    Register<CDialog_ObjectProperty_Style>();
    Register<CDialog_ObjectProperty_Take>();
    Register<CDialog_ObjectProperty_RotateSignal>();
    Register<CDialog_ObjectProperty_MultiTargetFromSource>();
    Register<CDialog_ObjectProperty_MultiTarget>();
    Register<CDialog_ObjectProperty_Lock>();
    Register<CDialog_ObjectProperty_InduceLabel>();
    Register<CDialog_ObjectProperty_Extra>();
    Register<CDialog_ObjectProperty_Attachment>();
    Register<CDialog_ObjectProperty_Dynamic>();
    Register<CDialog_ObjectProperty_Layers>();
    Register<CDialog_ObjectProperty_Control>();
    Register<CDialog_ObjectProperty_PanelLink>();
    Register<CDialog_ObjectProperty_Queue>();
    Register<CDialog_ObjectProperty_Storage>();
    Register<CDialog_ObjectProperty_Timer>();
    Register<CDialog_ObjectProperty_Visibility>();
    Register<CDialog_ObjectProperty_PI_Clock>();
    Register<CDialog_ObjectProperty_PI_Color>();
    Register<CDialog_ObjectProperty_PI_Image>();
    Register<CDialog_ObjectProperty_PI_Map>();
    // The meter has two pages of its own: this one takes its sources and alarms, the next its
    // style, scale and caption.
    Register<CDialog_ObjectProperty_PI_Peakmeter>();
    Register<CDialog_ObjectProperty_PI_PeakmeterStyle>();
    Register<CDialog_ObjectProperty_PI_Alarms>();
    Register<CDialog_ObjectProperty_PI_Text>();
    Register<CDialog_ObjectProperty_PI_Visibility>();
    Register<CDialog_ObjectProperty_PI_SchedulerChannels>();
    Register<CDialog_ObjectProperty_PI_SchedulerOptions>();
    Register<CDialog_ObjectProperty_PI_Storage>();
    Register<CDialog_ObjectProperty_PI_View>();
    Register<CDialog_ObjectProperty_PI_VisualLink>();
    Register<CDialog_ObjectProperty_PI_EditControl>();
    Register<CDialog_ObjectProperty_PI_Browser>();
    Register<CDialog_ObjectProperty_PI_GroupAndLayout>();
}
