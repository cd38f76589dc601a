// The page items' editor commands: the colour dialog of the base and the box text, the items
// that leave Properties to nobody, and the readouts whose Properties is the property box.
#include "panels/model/page_item_commands.h"

#include "panels/model/dynamic_buttons_item.h"
#include "panels/model/dynamic_dialog_item.h"
#include "panels/model/page_item.h"
#include "panels/model/page_items.h"
#include "panels/model/readout_items.h"

// Answers the Properties command for the page items. The base and the box text copy their values
// into an SPageItemProperties, hand it to the host's dialog and write them back only after it was
// accepted, so Cancel leaves the item as it was. The readouts open the property pages through
// ShowPagesOnProperties instead, and the dynamic items refuse Properties and pass other ids to the
// base. True is returned only after an accepted edit.
bool CPanelPage_Item::OnItemCommand(uint32_t id, IPageItemCommandHost& host)
{
    if (id != page_item_command::kProperties)
        return false;
    SPageItemProperties properties;
    properties.firstColor = m_clrFrame;
    properties.secondLabel = "Background Color:";
    properties.secondColor = m_clrBackground;
    if (!host.EditItemProperties(properties))
        return false;
    m_clrFrame = properties.firstColor;
    m_clrBackground = properties.secondColor;
    return true;
}

bool CPanelPage_Item::ShowPagesOnProperties(uint32_t id, IPageItemCommandHost& host)
{
    // The qualified call runs the base version even for a readout that has its own; a virtual call
    // would come back here.
    if (id != page_item_command::kProperties)
        return CPanelPage_Item::OnItemCommand(id, host);
    host.ShowPropertyPages(*this);
    return false;
}

void CPanelPage_Item::OnUpdateItemCommand(uint32_t id, bool& enabled) const
{
    // Both outcomes are written, so whatever the caller had put in is lost. The dynamic items
    // leave the flag as it came.
    enabled = id != page_item_command::kProperties;
}

bool CPanelPageItem_BoxText::OnItemCommand(uint32_t id, IPageItemCommandHost& host)
{
    if (id != page_item_command::kProperties)
        return false;
    // A peak meter's box names its second colour "Peak Meter:" and keeps the two the other way round.
    const bool meter = (m_nFlags & kAudioStreamFlag) != 0;
    SPageItemProperties properties;
    properties.showText = true;
    properties.text = m_strCaption;
    properties.textColor = m_clrText;
    // For a meter the first colour is the background and the second the frame. The write-back
    // after the dialog must swap the same way, or an accepted dialog without any edit would
    // exchange the two colours.
    properties.firstColor = meter ? GetBackgroundColor() : GetFrameColor();
    properties.secondLabel = meter ? "Peak Meter:" : "Background Color:";
    properties.secondColor = meter ? GetFrameColor() : GetBackgroundColor();
    if (!host.EditItemProperties(properties))
        return false;
    m_strCaption = properties.text;
    m_clrText = properties.textColor;
    SetFrameColor(meter ? properties.secondColor : properties.firstColor);
    SetBackgroundColor(meter ? properties.firstColor : properties.secondColor);
    return true;
}

bool CPanelPageItem_DynamicButtons::OnItemCommand(uint32_t id, IPageItemCommandHost& host)
{
    return id == page_item_command::kProperties ? false : CPanelPage_Item::OnItemCommand(id, host);
}

void CPanelPageItem_DynamicButtons::OnUpdateItemCommand(uint32_t id, bool& enabled) const
{
    (void)id, (void)enabled;
}

bool CPanelPageItem_DynamicDialog::OnItemCommand(uint32_t id, IPageItemCommandHost& host)
{
    return id == page_item_command::kProperties ? false : CPanelPage_Item::OnItemCommand(id, host);
}

void CPanelPageItem_DynamicDialog::OnUpdateItemCommand(uint32_t id, bool& enabled) const
{
    (void)id, (void)enabled;
}

bool CPanelPageItem_Clock::OnItemCommand(uint32_t id, IPageItemCommandHost& host)
{
    return ShowPagesOnProperties(id, host);
}

bool CPanelPageItem_PeakMeter::OnItemCommand(uint32_t id, IPageItemCommandHost& host)
{
    return ShowPagesOnProperties(id, host);
}

bool CPanelPageItem_Storage::OnItemCommand(uint32_t id, IPageItemCommandHost& host)
{
    return ShowPagesOnProperties(id, host);
}
