/*
 * Moves the colours, opacity and caption of one page item between the item and a plain state
 * struct, with no widget involved. Load reads everything under one page store lock. Each store
 * function compares and writes under its own lock, then passes the outcome to Modified, which
 * marks the item and returns whether anything changed. A box text is told apart from the other
 * items by dynamic_cast, and that choice decides which item colour each state field stands for.
 */
#include "ui/panel_editor/properties/item_colors_rules.h"

#include "panels/model/page_item.h"
#include "panels/model/page_items.h"
#include "panels/model/readout_items.h"
#include "panels/model/visual_link_item.h"
#include "ui/panel_editor/properties/page_store_lock.h"

namespace item_colors {

namespace {

// Decides both whether the opacity is shown and whether StoreColors puts a percent into the fill's
// top byte.
bool ShowsOpacity(const CPanelPage_Item& item)
{
    return dynamic_cast<const CPanelPageItem_VisualLink*>(&item) || dynamic_cast<const CPanelPageItem_BoxText*>(&item) ||
           dynamic_cast<const CPanelPageItem_EditControl*>(&item) || dynamic_cast<const CPanelPageItem_Clock*>(&item) ||
           item.GetItemKind() == kSimpleFrame;
}

bool Modified(CPanelPage_Item& item, bool changed)
{
    if (changed)
        item.SetModified(&item);
    return changed;
}

}  // namespace

// Integer division drops the remainder: alpha 127 gives 12700 / 255 = 49. Since 50 percent is
// stored as 127, it reads back as 49.
int PercentOfAlpha(uint32_t word) { return static_cast<int>((word >> 24) * 100 / 255); }

uint32_t WithPercent(uint32_t word, int percent)
{
    // Multiplying before dividing keeps the precision: 25 * 255 / 100 = 63, which is 0x3F.
    const auto alpha = static_cast<uint32_t>(percent * 255 / 100) & 0xFF;
    return (alpha << 24) | (word & 0xFFFFFF);
}

SState Load(const CPanelPage_Item& item)
{
    const CPageStoreLock lock(item, false);
    SState state;
    state.opacityShown = ShowsOpacity(item);
    state.percent = PercentOfAlpha(item.GetBackgroundColor());
    if (const auto* box = dynamic_cast<const CPanelPageItem_BoxText*>(&item))
    {
        state.boxText = true;
        state.foreground = box->GetTextColor();
        // In a box text the button's background area stands for the frame colour; the item's real
        // background goes to the separate fill.
        state.background = item.GetFrameColor();
        state.fill = item.GetBackgroundColor();
        state.text = box->GetCaption();
    }
    else
    {
        state.foreground = item.GetFrameColor();
        state.background = item.GetBackgroundColor();
    }
    return state;
}

// For a box text, and for kinds without opacity, percent is ignored; in the latter case the
// background word is stored with its own top byte.
bool StoreColors(CPanelPage_Item& item, uint32_t foreground, uint32_t background, int percent)
{
    bool changed = false;
    {
        const CPageStoreLock lock(item, true);
        if (auto* box = dynamic_cast<CPanelPageItem_BoxText*>(&item))
        {
            // The comparison must come before the setters, which run whether or not the colours
            // differ.
            changed = box->GetTextColor() != foreground || item.GetFrameColor() != background;
            box->SetTextColor(foreground);
            item.SetFrameColor(background);
        }
        else
        {
            const uint32_t fill = ShowsOpacity(item) ? WithPercent(background, percent) : background;
            changed = item.GetBackgroundColor() != fill || item.GetFrameColor() != foreground;
            item.SetBackgroundColor(fill);
            item.SetFrameColor(foreground);
        }
    }
    return Modified(item, changed);
}

bool StoreFill(CPanelPage_Item& item, uint32_t background, int percent)
{
    if (!dynamic_cast<CPanelPageItem_BoxText*>(&item))
        return false;
    bool changed = false;
    {
        const CPageStoreLock lock(item, true);
        const uint32_t fill = WithPercent(background, percent);
        // The assignment inside the condition is intended: it records the change for Modified
        // after the lock's scope ends.
        if ((changed = item.GetBackgroundColor() != fill))
            item.SetBackgroundColor(fill);
    }
    return Modified(item, changed);
}

bool StoreOpacity(CPanelPage_Item& item, int percent)
{
    if (percent < 0 || percent > 100)
        return false;
    bool changed = false;
    {
        const CPageStoreLock lock(item, true);
        // The colour comes from the item itself, so only its top byte changes.
        const uint32_t fill = WithPercent(item.GetBackgroundColor(), percent);
        if ((changed = item.GetBackgroundColor() != fill))
            item.SetBackgroundColor(fill);
    }
    return Modified(item, changed);
}

bool StoreText(CPanelPage_Item& item, const std::string& text)
{
    auto* box = dynamic_cast<CPanelPageItem_BoxText*>(&item);
    if (!box)
        return false;
    bool changed = false;
    {
        const CPageStoreLock lock(item, true);
        if ((changed = box->GetCaption() != text))
            box->SetCaption(text);
    }
    return Modified(item, changed);
}

}  // namespace item_colors
