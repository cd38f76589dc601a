// What panel keys do with a GPI (IGpiControl): the items that assignment keys make and remove,
// their assignment numbers and the step table. The commands and labels are the GPI's own.

#include <algorithm>

#include "model/signal.h"
#include "panels/button_bitmap.h"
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

// The generated picture, 64 x 32 (36 x 24 in brackets): rows 0-7 lit with "GPI" dark at row 1;
// the name centred, at most 16 (8) pixels high; rows 25 (17) to the bottom lit with the short
// label ("I-001") at row 26 (18).
CMatrix_Component* CGpi::GetKeyPicture(int32_t size)
{
    if (CMatrix_Component* own = GetUserKeyPicture(size))
        return own;
    if (size != eeLcdPicture_36x24 && size != eeLcdPicture_64x32)
        return nullptr;
    const bool large = size == eeLcdPicture_64x32;
    CComponentPointer<CMatrix_Component>& cached = large ? m_GeneratedPicture64 : m_GeneratedPicture36;
    {
        std::lock_guard<std::mutex> pictures(m_GeneratedPictureLock);
        if (CMatrix_Component* picture = cached.Get())
            return picture;
    }
    // Texts read before the pictures' lock: the name takes the GPI's lock.
    const std::string name = GetName();
    const std::string label = GetLabel(false);
    CAsset_LcdButtonBitmap* picture = CAsset_LcdButtonBitmap::Create(GetCommissioner(), size);
    if (!picture)
        return nullptr;
    CComponentReference<CMatrix_Component> keep(picture);
    LcdPixelBuffer& pixels = *picture->GetPixels(true);
    const auto height = static_cast<uint32_t>(pixels.Height());
    CAsset_LcdButtonBitmap::FillRows(pixels, 0, 8);
    CAsset_LcdButtonBitmap::DrawSmallText(pixels, -1, 1, "GPI");
    CAsset_LcdButtonBitmap::RenderText(pixels, -1, -1, large ? 16 : 8, name);
    CAsset_LcdButtonBitmap::FillRows(pixels, large ? 25 : 17, height);
    CAsset_LcdButtonBitmap::DrawSmallText(pixels, -1, large ? 26 : 18, label);
    picture->Normalize();
    std::lock_guard<std::mutex> pictures(m_GeneratedPictureLock);
    if (!cached.Get())
        InternButtonBitmap(GetMatrix(), cached, picture, false, true);
    return cached.Get();
}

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
