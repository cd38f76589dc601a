// The GPI's item arrays: creating, finding and removing items, the clock, the rows of a logic
// output, the editor's drops and copies, and the repairs after loading.

#include <algorithm>
#include <array>

#include "core/trace.h"
#include "engine/queued_gpis.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "timing/gpi.h"
#include "timing/gpi_item.h"

namespace gpi_items_detail {

/// View hint of a crosspoint that gained or lost a GPI item.
constexpr int32_t kHintCrosspoint = 40;
/// Largest "Copy GPI" count.
constexpr int32_t kMaxCopies = 999;

/// The first target item of `items` on `component`, or its position; end when none.
std::vector<CGpi_Item*>::iterator FindOn(std::vector<CGpi_Item*>& items, const CComponent* component)
{
    return std::find_if(items.begin(), items.end(),
                        [&](const CGpi_Item* item) { return item && item->GetTargetComponent() == component; });
}

CmSignal* NodeTarget(const CMatrix_Component* component)
{
    const auto* node = dynamic_cast<const CmNode*>(component);
    return node ? node->GetTarget() : nullptr;
}

}  // namespace gpi_items_detail

namespace gid2 = gpi_items_detail;

std::vector<CGpi_Item*> CGpi::GetInputItems() const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return m_InputItems;
}

std::vector<CGpi_Item*> CGpi::GetTargetItems() const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return m_TargetItems;
}

CGpi_Item* CGpi::GetClockItem() const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return m_pClockItem;
}

CGpi_Item* CGpi::FindTargetItem(const CComponent* component) const
{
    if (!component)
        return nullptr;
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    auto& items = const_cast<std::vector<CGpi_Item*>&>(m_TargetItems);
    const auto it = gid2::FindOn(items, component);
    return it == items.end() ? nullptr : *it;
}

CGpi_Item* CGpi::FindInputItem(const CComponent* component) const
{
    if (!component)
        return nullptr;
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    auto& items = const_cast<std::vector<CGpi_Item*>&>(m_InputItems);
    const auto it = gid2::FindOn(items, component);
    return it == items.end() ? nullptr : *it;
}

// ---------------------------------------------------------------------------------------------
// Rows

void CGpi::SetRowCount(int32_t rows)
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    if (m_Direction == kInput)
    {
        m_RowCount = 0;
        return;
    }
    m_RowCount = std::clamp(rows, 0, kMaxRows);
    for (CGpi_Item* item : m_InputItems)
        if (item)
            item->ResizeCells(m_RowCount);
}

void CGpi::SetCell(int32_t row, int32_t itemIndex, uint8_t value)
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    if (row < 0 || row >= m_RowCount || itemIndex < 0 || static_cast<size_t>(itemIndex) >= m_InputItems.size())
        return;
    if (CGpi_Item* item = m_InputItems[static_cast<size_t>(itemIndex)])
        item->SetCell(row, value);
}

int32_t CGpi::GetUsedRowCount() const
{
    int32_t used = 0;
    for (const CGpi_Item* item : GetInputItems())
        if (item)
            for (int32_t row = m_RowCount - 1; row >= used; --row)
                if (item->GetCell(row) != 0)
                {
                    used = row + 1;
                    break;
                }
    return used;
}

int32_t CGpi::FindFreeRow(int32_t start) const
{
    const std::vector<CGpi_Item*> items = GetInputItems();
    for (int32_t row = std::max(start, 0); row < m_RowCount; ++row)
        if (std::none_of(items.begin(), items.end(),
                         [&](const CGpi_Item* item) { return item && item->GetCell(row) != 0; }))
            return row;
    return m_RowCount;
}

// ---------------------------------------------------------------------------------------------
// Input items

CGpi_Item* CGpi::InsertInputItem(CMatrix_Component* target, int32_t sideFlags, const CGpi_Item* copy,
                                 int32_t position)
{
    if (m_Direction == kInput || !target)
        return nullptr;
    auto* item = new CGpi_Item(this, target);
    if (copy)
        item->CopyFrom(*copy);
    item->ResizeCells(m_RowCount);
    if (!copy)
        item->SetSideFlags(sideFlags);
    item->SetInputItem(true);
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        if (position < 0 || static_cast<size_t>(position) >= m_InputItems.size())
            m_InputItems.push_back(item);
        else
            m_InputItems.insert(m_InputItems.begin() + position, item);
        if (item->IsClock() && !m_pClockItem)
            m_pClockItem = item;
        else
            item->SetClockFlag(false);
    }
    // Registration with the target, with no lock of this GPI held (the target may be a GPI).
    if (CmNode* node = item->GetTargetNode())
        node->AttachGpiOutput(this);
    else if (CGpi* gpi = item->GetTargetGpi())
        gpi->GetOrCreateItem(this, sideFlags);
    SetModified(this);
    return item;
}

CGpi_Item* CGpi::AddInputItem(CMatrix_Component* target, int32_t sideFlags)
{
    if (m_Direction == kInput || !target)
        return nullptr;
    int32_t bit = 0;
    if (dynamic_cast<CmSignal*>(target))
    {
        std::array<bool, 3> used{};
        for (const CGpi_Item* other : GetInputItems())
            if (other && other->GetTarget() == target && other->GetSideFlags() == sideFlags && other->GetBit() >= 0 &&
                other->GetBit() < 3)
                used[static_cast<size_t>(other->GetBit())] = true;
        const auto free = std::find(used.begin(), used.end(), false);
        bit = free == used.end() ? 0 : static_cast<int32_t>(free - used.begin());
    }
    CGpi_Item* item = InsertInputItem(target, sideFlags, nullptr, -1);
    if (!item)
        return nullptr;
    item->SetBitRaw(bit);
    if (dynamic_cast<const IGpiCompareTarget*>(target))
        item->SetCompareOperator(CGpi_Item::eeCompare_Equal);
    return item;
}

// ---------------------------------------------------------------------------------------------
// Target items

CGpi_Item* CGpi::GetOrCreateItem(CMatrix_Component* target, int32_t sideFlags)
{
    if (!target)
        return nullptr;
    // One crosspoint per target signal: the items on other crosspoints of it go.
    if (CmSignal* targetSignal = gid2::NodeTarget(target))
    {
        bool removed = false;
        for (CGpi_Item* item = nullptr;;)
        {
            item = nullptr;
            for (CGpi_Item* candidate : GetTargetItems())
                if (candidate && gid2::NodeTarget(candidate->GetTarget()) == targetSignal)
                {
                    item = candidate;
                    break;
                }
            if (!item)
                break;
            RemoveItem(item);
            removed = true;
        }
        if (removed)
            SetModified(this);
    }
    const bool signal = dynamic_cast<CmSignal*>(target) != nullptr;
    std::array<bool, 3> bits{};
    for (CGpi_Item* item : GetTargetItems())
    {
        if (!item || item->GetTarget() != target || item->GetSideFlags() != sideFlags)
            continue;
        if (!signal)
            return item;
        if (item->GetBit() >= 0 && item->GetBit() < 3)
            bits[static_cast<size_t>(item->GetBit())] = true;
        if (bits[0] && bits[1] && bits[2])
            return item;  // the one that completes the three
    }
    auto* item = new CGpi_Item(this, target);
    item->SetSideFlags(sideFlags);
    if (signal && !item->TakeSignalSlot())
    {
        delete item;
        return nullptr;
    }
    if (item->GetTargetNode())
        item->SetEdgeControlled(true);
    else if (auto* holder = dynamic_cast<IGpiItemHolder*>(target))
        holder->SetGpiItem(item);
    item->ResizeCells(m_RowCount);
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        m_TargetItems.push_back(item);
    }
    if (CmNode* node = item->GetTargetNode())
        node->AttachGpiBinding(this);
    SetModified(this);
    return item;
}

// ---------------------------------------------------------------------------------------------
// Removal

bool CGpi::RemoveItem(CGpi_Item* item)
{
    if (!item)
        return false;
    bool found = false;
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        for (auto* items : {&m_InputItems, &m_TargetItems})
            if (const auto it = std::find(items->begin(), items->end(), item); it != items->end())
            {
                items->erase(it);
                found = true;
                break;
            }
        if (found && m_pClockItem == item)
            m_pClockItem = nullptr;
    }
    if (!found)
        return false;
    CComponent* target = item->GetTargetComponent();
    const bool input = item->IsInputItem();
    item->Retire();
    if (CGpi* gpi = AsGpiComponent(target); gpi && gpi != this)
    {
        // The link's other half goes too: an input item on that GPI is fed by its target item
        // pointing back here, a target item here feeds its input item on this GPI.
        const auto back = [&] { return input ? gpi->FindTargetItem(this) : gpi->FindInputItem(this); };
        for (CGpi_Item* other = back(); other; other = back())
            gpi->RemoveItem(other);
    }
    else if (auto* node = dynamic_cast<CmNode*>(target))
        UpdateAllViews(nullptr, gid2::kHintCrosspoint, node);
    SetModified(this);
    return true;
}

void CGpi::RemoveItemsFor(CComponent* component)
{
    std::vector<CGpi_Item*> removed;
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        for (auto* items : {&m_TargetItems, &m_InputItems})
            if (const auto it = gid2::FindOn(*items, component); it != items->end())
            {
                if (*it == m_pClockItem)
                    m_pClockItem = nullptr;
                removed.push_back(*it);
                items->erase(it);
            }
    }
    for (CGpi_Item* item : removed)
        item->Retire();
    if (!removed.empty())
        SetModified(this);
}

bool CGpi::SetClockItem(CGpi_Item* item)
{
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        if (m_pClockItem)
        {
            if (item)
                return false;
            m_pClockItem->SetClockFlag(false);
            m_pClockItem->ClearCells();
            m_pClockItem = nullptr;
        }
        else
        {
            const auto it = std::find(m_InputItems.begin(), m_InputItems.end(), item);
            if (!item || it == m_InputItems.end())
                return false;
            item->SetClockFlag(true);
            item->ClearCells();
            std::rotate(m_InputItems.begin(), it, it + 1);
            m_pClockItem = item;
        }
    }
    SetModified(this);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Drops and copies

void CGpi::DropComponents(const std::vector<SDropped>& components, bool shift, bool ctrl)
{
    int32_t row = GetUsedRowCount();
    for (const SDropped& dropped : components)
    {
        CMatrix_Component* component = dropped.component;
        const bool comparable = dynamic_cast<const IGpiCompareTarget*>(component) != nullptr;
        if (!AsGpiComponent(component) && !dynamic_cast<CmNode*>(component) && !dynamic_cast<CmSignal*>(component) &&
            !comparable)
            continue;
        CGpi_Item* item = AddInputItem(component, dropped.sideFlags);
        if (!item)
            continue;
        if (dynamic_cast<CmNode*>(component))
            UpdateAllViews(nullptr, gid2::kHintCrosspoint, component);
        if (shift && comparable)
            item->SetCompareOperator(CGpi_Item::eeCompare_NotEqual);
        const std::vector<CGpi_Item*> inputs = GetInputItems();
        const auto index = static_cast<int32_t>(std::find(inputs.begin(), inputs.end(), item) - inputs.begin());
        const bool setCell = ctrl || inputs.size() == 1 || shift;
        if (!setCell)
            continue;
        if (row >= GetUsedRowCount() && (row >= m_RowCount || m_RowCount > 8))
            SetRowCount(row + 1);
        SetCell(row, index, 1);
        if (ctrl)
            ++row;
    }
    CQueued_GPIs::QueuePulse(GetPreciseTime(), this, this);
}

void CGpi::RetargetCrosspoints(int32_t targetOffset, int32_t sourceOffset)
{
    CMatrix* root = GetMatrix();
    if (!root)
        return;
    bool first = true;
    const std::vector<CGpi_Item*> items = GetInputItems();
    for (size_t position = 0; position < items.size(); ++position)
    {
        CGpi_Item* item = items[position];
        CmNode* node = item ? item->GetTargetNode() : nullptr;
        CmSignal* target = node ? node->GetTarget() : nullptr;
        CmSignal* source = node ? node->GetSource() : nullptr;
        CmLayer* layer = target ? target->GetLayer() : nullptr;
        if (!layer || !source)
            continue;
        const int32_t sourceIndex = source->GetLayerInfoIndex(layer);
        CmSignal* newTarget = layer->GetTarget(target->GetLayerIndex() + targetOffset);
        CmSignal* newSource = sourceIndex < 0 ? nullptr : layer->GetSource(sourceIndex + sourceOffset);
        CmNode* replacement = newTarget && newSource ? root->FindOrCreateNode(newTarget, newSource) : nullptr;
        if (!replacement)
            continue;
        InsertInputItem(replacement, item->GetSideFlags(), item, static_cast<int32_t>(position));
        RemoveItem(item);
        if (!first)
            continue;
        first = false;
        std::string name = GetName();
        const auto trimRight = [](std::string& text) {
            while (!text.empty() && text.back() == ' ')
                text.pop_back();
        };
        trimRight(name);
        if (sourceOffset != 0)
        {
            name += " " + newSource->GetDisplayName();
            trimRight(name);
        }
        if (targetOffset != 0)
        {
            name += " " + newTarget->GetDisplayName();
            trimRight(name);
        }
        SetName(name);
    }
    SetModified(this);
}

CGpi* CGpi::CreateCopy() const
{
    auto* copy = new CGpi(GetCommissioner());
    copy->UnbindEntry();
    copy->m_Direction = m_Direction;
    copy->m_Number = m_Number;
    copy->m_Name = GetName();
    copy->m_Comment = GetComment();
    copy->m_Options = m_Options;
    copy->m_Reserved = m_Reserved;
    copy->m_KeyPicture36 = m_KeyPicture36.Get();
    copy->m_KeyPicture64 = m_KeyPicture64.Get();
    copy->m_Group = m_Group.Get();
    copy->m_bStartup = m_bStartup;
    copy->m_bPersistent = m_bPersistent;
    copy->m_bColorPreset = m_bColorPreset;
    copy->m_bSuppressLogging = m_bSuppressLogging;
    copy->m_bReporting = m_bReporting;
    copy->m_bInvert = m_bInvert;
    copy->m_ColorsOff = m_ColorsOff;
    copy->m_ColorsOn = m_ColorsOn;
    copy->AssignFreeNumber();
    copy->SetRowCount(m_RowCount);
    for (CGpi_Item* item : GetInputItems())
        if (item)
            copy->InsertInputItem(item->GetTarget(), item->GetSideFlags(), item, -1);
    return copy;
}

std::vector<CGpi*> CopyGpi(CGpi& gpi, int32_t copies, int32_t mode)
{
    std::vector<CGpi*> made;
    CMatrix* root = gpi.GetMatrix();
    if (!root || copies < 1 || copies > gpi_items_detail::kMaxCopies)
        return made;
    for (int32_t k = 1; k <= copies; ++k)
    {
        CGpi* copy = gpi.CreateCopy();
        root->GetGpis().AddTail(copy);
        copy->RetargetCrosspoints(mode == 2 ? k : 0, mode == 1 ? k : 0);
        made.push_back(copy);
    }
    return made;
}

// ---------------------------------------------------------------------------------------------
// Repairs after loading

void EnsureSystemGpi(CMatrix& root)
{
    CGpi* system = nullptr;
    for (CMatrix_Component* component : root.GetGpis())
        if (CGpi* gpi = AsGpiComponent(component); gpi && gpi->GetDirection() == CGpi::kInput && gpi->GetNumber() == 0)
        {
            system = gpi;
            break;
        }
    if (!system)
    {
        system = new CGpi(&root.GetCommissioner());
        system->SetNumberAndDirection(0, CGpi::kInput);
        system->SetName("NULL");
        root.GetGpis().AddTail(system);
        system->SetModified(system);  // a change of the configuration, with its change stamp
    }
    system->SetDefaultLoggingSuppressed(true);
    system->SetReportingEnabled(false);
}

void RepairGpiLinks(CMatrix& root)
{
    std::vector<CGpi*> gpis;
    for (CMatrix_Component* component : root.GetGpis())
        if (CGpi* gpi = AsGpiComponent(component))
            gpis.push_back(gpi);
    for (CGpi* gpi : gpis)
        for (CGpi_Item* item : gpi->GetInputItems())
        {
            CGpi* linked = item ? item->GetTargetGpi() : nullptr;
            if (!linked || linked->FindTargetItem(gpi))
                continue;
            TraceAlert("\v****** Found dangling GPI link %s in %s...\v", CMatrix_Component::Describe(linked).c_str(),
                       CMatrix_Component::Describe(gpi).c_str());
            linked->GetOrCreateItem(gpi, 0);
        }
}
