// What panel keys do with a GPI (IGpiControl): the items that assignment keys make and remove,
// their assignment numbers and the step table. The commands and labels are the GPI's own.

#include <algorithm>

#include "model/signal.h"
#include "timing/gpi.h"
#include "timing/gpi_item.h"

namespace gpi_panel_control_detail {

CGpi_Item* ItemOf(CMatrix_Component* item) { return DynamicDowncast<CGpi_Item>(item); }
const CGpi_Item* ItemOf(const CMatrix_Component* item)
{
    return DynamicDowncast<CGpi_Item>(const_cast<CMatrix_Component*>(item));
}

}  // namespace gpi_panel_control_detail

namespace gpcd = gpi_panel_control_detail;

CMatrix_Component* CGpi::GetKeyPicture(int32_t size) { return GetUserKeyPicture(size); }

std::vector<CMatrix_Component*> CGpi::GetBindingItems(bool input) const
{
    const std::vector<CGpi_Item*> items = input ? GetInputItems() : GetTargetItems();
    std::vector<CMatrix_Component*> found;
    for (CGpi_Item* item : items)
        if (item)
            found.push_back(item);
    return found;
}

CMatrix_Component* CGpi::GetBindingTarget(const CMatrix_Component* item) const
{
    const CGpi_Item* gpiItem = gpcd::ItemOf(item);
    return gpiItem ? gpiItem->GetTarget() : nullptr;
}

int32_t CGpi::GetBindingAssignment(const CMatrix_Component* item) const
{
    const CGpi_Item* gpiItem = gpcd::ItemOf(item);
    return gpiItem ? gpiItem->GetExtraWord() : 0;
}

void CGpi::SetBindingAssignment(CMatrix_Component* item, int32_t assignment)
{
    if (CGpi_Item* gpiItem = gpcd::ItemOf(item))
    {
        gpiItem->SetExtraWord(assignment);
        SetModified(this);
    }
}

CMatrix_Component* CGpi::GetOrCreateBinding(CMatrix_Component* target, int32_t side)
{
    return GetOrCreateItem(target, side);
}

CMatrix_Component* CGpi::AddBinding(CMatrix_Component* target, int32_t side, bool input)
{
    if (GetDirection() != kOutput)
        return nullptr;
    // A signal target item takes the first free bit of its side, so each call makes a new one.
    return input ? AddInputItem(target, side) : GetOrCreateItem(target, side);
}

bool CGpi::RemoveBinding(CMatrix_Component* item)
{
    CGpi_Item* gpiItem = gpcd::ItemOf(item);
    return gpiItem && RemoveItem(gpiItem);
}

bool CGpi::AssignBindingBit(CMatrix_Component* item, int32_t bit)
{
    CGpi_Item* gpiItem = gpcd::ItemOf(item);
    return gpiItem && gpiItem->AssignBit(bit);
}

void CGpi::SetStepValue(int32_t step, CMatrix_Component* item, uint8_t value)
{
    if (CGpi_Item* gpiItem = gpcd::ItemOf(item))
    {
        if (gpiItem->GetCells().size() <= static_cast<size_t>(std::max(step, 0)))
            gpiItem->ResizeCells(GetRowCount());
        gpiItem->SetCell(step, value);
        SetModified(this);
    }
}
