// The built property pages, registered under their class names.
#include "ui/panel_editor/properties/key_style_page.h"
#include "ui/panel_editor/properties/object_properties.h"
#include "ui/panel_editor/properties/secondary_commands_page.h"

namespace {

template <class Page>
void Register()
{
    RegisterObjectPropertyPage(Page::kClassName, [](QWidget* parent) { return new Page(parent); });
}

}  // namespace

void RegisterObjectPropertyPages()
{
    Register<CDialog_ObjectProperty_SecondaryCommands>();
    Register<CDialog_ObjectProperty_Style>();
}
