/*
 * Turns the slot order, the slot names and the devices' use of slots into list rows, button states
 * and a free slot. SlotsInUse supplies the flags that Rows copies into `locked`, and Buttons reads
 * them back, so its selectedRow must index that same vector. Order and names arrive through
 * callbacks, so a caller can supply its own.
 */
#include "ui/dialogs/objects/pseudo_device_columns_rules.h"

#include "model/matrix.h"
#include "model/pseudo_device.h"

namespace pseudo_device_columns {

InUse SlotsInUse(CMatrix& root)
{
    // Starts all false; one source or target in one device is enough to set a slot's flag.
    InUse inUse{};
    for (CMatrix_Component* component : root.GetPseudoDevices())
        if (auto* device = dynamic_cast<CMatrix_PseudoDevice*>(component))
            for (int slot = 0; slot < CMatrix_PseudoDevice::kSlotCount; ++slot)
                if (device->GetSourceAt(slot) || device->GetTargetAt(slot))
                    inUse[static_cast<size_t>(slot)] = true;
    return inUse;
}

std::vector<SRow> Rows(const std::function<int(int)>& slotAt,
                       const std::function<std::optional<std::string>(int)>& slotName, const InUse& inUse)
{
    std::vector<SRow> rows;
    for (int position = 0; position < CMatrix_PseudoDevice::kSlotCount; ++position)
    {
        // Positions from kOrderCount on have no order entry, so slotAt is not asked for them.
        const int slot = position < CMatrix_PseudoDevice::kOrderCount ? slotAt(position) : -1;
        if (slot < 0 || slot > kLastListedSlot)
            continue;
        const std::optional<std::string> name = slotName(slot);
        if (!name || name->empty())
            continue;
        rows.push_back({slot, *name, inUse[static_cast<size_t>(slot)]});
    }
    return rows;
}

SButtons Buttons(const std::vector<SRow>& rows, int selectedRow, bool slotFree)
{
    SButtons buttons;
    buttons.add = slotFree;
    // No row, or one past the end, leaves all but Add off.
    if (selectedRow < 0 || selectedRow >= static_cast<int>(rows.size()))
        return buttons;
    buttons.modify = true;
    buttons.remove = !rows[static_cast<size_t>(selectedRow)].locked;
    buttons.up = selectedRow > 0;
    buttons.down = selectedRow < static_cast<int>(rows.size()) - 1;
    return buttons;
}

std::optional<int> FreeSlot(const std::function<std::optional<std::string>(int)>& slotName)
{
    for (int slot = 0; slot <= kLastListedSlot; ++slot)
    {
        // An empty name counts as free, just like a missing one.
        const std::optional<std::string> name = slotName(slot);
        if (!name || name->empty())
            return slot;
    }
    return std::nullopt;
}

}  // namespace pseudo_device_columns
