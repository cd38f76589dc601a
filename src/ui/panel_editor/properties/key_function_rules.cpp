/*
 * Turns the settings of the key function pages into bits of a key's flag word or parameter, or
 * into its attachment, and back. The store functions hold a CPageStoreLock made with true while
 * they write; the single-bit ones share SetBit(), which relies on its caller for that lock. Bit,
 * mode and column stores return whether a value changed, while StoreAttachment() and
 * StoreTextAttachment() return whether the component is held afterwards.
 */
#include "ui/panel_editor/properties/key_function_rules.h"

#include <cstdio>

#include "model/matrix.h"
#include "panels/model/key_function.h"
#include "panels/model/page_items.h"
#include "panels/model/panel_button.h"
#include "panels/runtime/panel_scope_data.h"
#include "ui/panel_editor/properties/page_store_lock.h"

namespace key_function {

namespace {

// Checked and inverted are combined by inequality: checking an inverted box gives on = false and
// clears its mask. The caller must hold the store lock.
bool SetBit(CPanel_Button& key, const SBit& bit, bool checked)
{
    const bool on = checked != bit.inverted;
    if (bit.parameter)
        return on ? key.SetParameterBits(bit.mask) : key.ClearParameterBits(bit.mask);
    return on ? key.SetFlagBits(bit.mask) : key.ClearFlagBits(bit.mask);
}

// List positions differ from column numbers because unnamed columns are left out: with columns 1,
// 2, 3, 5, 8, column 5 is entry 3 and column 7 gives -1.
int EntryOf(int32_t column, const std::vector<key_style::SLabelChoice>& columns)
{
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].number == column)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

bool IsSet(const CPanel_Button& key, const SBit& bit)
{
    const CPageStoreLock lock(key, false);
    return (bit.parameter ? key.TestParameter(bit.mask) : key.TestFlags(bit.mask)) != bit.inverted;
}

bool StoreBit(CPanel_Button& key, const SBit& bit, bool on)
{
    const CPageStoreLock lock(key, true);
    return SetBit(key, bit, on);
}

bool StoreMultiTarget(CPanel_Button& key, const SBit& bit, bool on)
{
    const CPageStoreLock lock(key, true);
    bool changed = SetBit(key, bit, on);
    // The indicator is recognised by its mask alone, which bits of other pages share, so pass
    // Multi Target bits here.
    const bool indicator = bit.mask == kStatusIndicator.mask;
    if (indicator && !on)
        return changed;
    if (const CPanel_ScopeData_MultiTarget* scope = key.GetMultiTargetScope())
        for (CPanel_Button* other : scope->GetKeys())
            if (other && other != &key)
            {
                const CPageStoreLock otherLock(*other, true);
                // With |= the store runs for each remaining key even once changed is true; a
                // short-circuiting || would stop after the first change.
                changed |= SetBit(*other, bit, indicator ? false : on);
            }
    return changed;
}

int LockRadio(const CPanel_Button& key)
{
    // The radio index is not the nibble: 0x1000 is radio 0 and 0x0000 is radio 2.
    const uint64_t mode = key.GetParameter() & kLockModeMask;
    for (int i = 0; i < 4; ++i)
        if (kLockModes[i] == mode)
            return i;
    return -1;
}

bool StoreLockMode(CPanel_Button& key, int radio)
{
    // An index outside 0..3 falls back to Unlock, which also keeps the array access in range.
    const uint64_t mode = radio >= 0 && radio < 4 ? kLockModes[radio] : kLockModes[0];
    const CPageStoreLock lock(key, true);
    const uint64_t before = key.GetParameter();
    return key.SetParameterMasked(mode, kLockModeMask) != before;
}

std::vector<key_style::SLabelChoice> LabelColumns(const CMatrix* root, int32_t first)
{
    std::vector<key_style::SLabelChoice> columns;
    if (!root)
        return columns;
    // Column 0 is left out even for a smaller `first`, since a stored 0 stands for a default
    // column.
    for (int32_t n = std::max(first, 1); n < CMatrix::GetLabelTypeCount(); ++n)
    {
        const std::string name = root->GetLabelTypeName(n, true);
        if (name.empty())
            continue;
        char number[8];
        std::snprintf(number, sizeof number, "%02d", static_cast<int>(n));
        columns.push_back({std::string(number) + " - " + name, n});
    }
    return columns;
}

int DisplayEntry(const CPanel_Button& key, const std::vector<key_style::SLabelChoice>& columns)
{
    const int32_t column = key.GetPreferredLabel();
    return EntryOf(column ? column : 1, columns);
}

int InduceEntry(const CPanel_Button& key, const std::vector<key_style::SLabelChoice>& columns)
{
    const auto column = static_cast<int32_t>(key.GetParameter() & 0x3F);
    return EntryOf(column ? column : 8, columns);
}

bool StoreDisplay(CPanel_Button& key, int32_t column)
{
    const CPageStoreLock lock(key, true);
    const uint64_t before = key.GetFlags();
    key.SetPreferredLabel(column);
    return key.GetFlags() != before;
}

bool StoreInduce(CPanel_Button& key, int32_t column)
{
    const CPageStoreLock lock(key, true);
    const uint64_t before = key.GetParameter();
    // Both the value and the field are masked, so a column of 0x45 stores 5 and cannot spill into
    // bit 6.
    return key.SetParameterMasked(static_cast<uint64_t>(column) & 0x3F, 0x3F) != before;
}

std::vector<SExtraBox> ExtraBoxes(const CPanel_Button& key)
{
    // The effective function decides, not the stored one, so a source reference key gets the same
    // boxes as a source key.
    const int32_t f = key.GetEffectiveFunction();
    return {
        {&kDeselectActive, f != eeKey_Escape},
        {&kSuppressTakeTarget, f == eeKey_Target},
        {&kSuppressTakeButton, f == eeKey_Source || f == eeKey_LockTarget},
        {&kTogglePrevious, f == eeKey_Source || f == eeKey_BlindSource},
        {&kExecuteWhenPressed, f == eeKey_Source},
    };
}

bool StoreView(CPanel_Button& key, CMatrix_Component* view)
{
    bool changed = false;
    {
        // The inner block ends the lock before SetModified() runs.
        const CPageStoreLock lock(key, true);
        changed = key.SetAttachedComponent(view);
    }
    if (changed)
        key.SetModified(&key);
    return changed;
}

bool StoreAttachment(CPanel_Button& key, CMatrix_Component* component, uint32_t tag)
{
    bool changed = false;
    {
        const CPageStoreLock lock(key, true);
        const CMatrix_Component* before = key.GetAttachment();
        const int32_t function = key.GetFunction();
        // Success alone is no change: the same component may be attached again. The function is
        // compared too, because attaching can alter it while the attachment stays the same.
        changed = key.AttachComponent(component, tag) &&
                  (key.GetAttachment() != before || key.GetFunction() != function);
    }
    if (changed)
        key.SetModified(&key);
    return key.GetAttachment() == component;
}

bool StoreTextAttachment(CPanelPageItem_Text& item, CMatrix_Component* component)
{
    const CPageStoreLock lock(item, true);
    // Setting the same component again would mark the item modified for nothing.
    if (item.GetAttachment() != component)
        item.SetAttachment(component);  // marks the item modified
    return item.GetAttachment() == component;
}

}  // namespace key_function
