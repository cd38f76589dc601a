/*
 * Turns the devices, device groups and signal ports of a matrix into the sorted rows and columns
 * of a tabbed list, and writes clears and drops back to them. Choosing a tab sets the mode and the
 * current group; from these the columns, then the rows, then their order are worked out. Rows hold
 * plain pointers and columns are plain indexes, so both have meaning just for the tab and the fill
 * they came from. Edits and drops change the model but not the stored rows, so the caller repaints
 * rows or fills again, as the drop result tells it.
 */
#include "ui/views/pseudo_device_list_rows.h"

#include <algorithm>

#include "core/trace.h"
#include "core/utility.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/pseudo_device.h"
#include "model/signal.h"
#include "model/signal_port.h"
#include "timing/gpi.h"

namespace {

std::string NameOf(const CMatrix_Component* component)
{
    return component ? component->GetDisplayName() : std::string();
}

std::string SignalName(const CmSignal* signal)
{
    return signal ? signal->GetName() : std::string();
}

/// Negative when a comes first: target rows before source rows.
int CompareSides(const CPseudoDeviceListRows::SRow& a, const CPseudoDeviceListRows::SRow& b)
{
    // A target row against a source row gives 0 - 1 = -1. Equal sides give 0, which leaves the
    // order to the stable sort.
    return static_cast<int>(a.sourceRow) - static_cast<int>(b.sourceRow);
}

/// A missing signal comes first in both directions; names compare naturally, empty first.
int ComparePortSignals(const CmSignal* a, const CmSignal* b, bool descending)
{
    // Decided before `descending` is looked at: a missing against b present gives 0 - 1 = -1 in
    // both directions, and two missing signals tie.
    if (!a || !b)
        return (a ? 1 : 0) - (b ? 1 : 0);
    const int result = CompareNatural(a->GetName(), b->GetName(), true);
    return descending ? -result : result;
}

}  // namespace

std::vector<std::string> CPseudoDeviceListRows::TabTexts(CMatrix& root)
{
    std::vector<std::string> texts{"Global", "Ports"};
    // The group at index i gets tab i + 2, which SelectTab undoes with tab - 2. The two agree as
    // long as each entry of the list is a group.
    for (CMatrix_Component* element : root.GetPseudoDeviceGroups())
        if (auto* group = dynamic_cast<CMatrix_PseudoDevice_Group*>(element))
            texts.push_back(group->GetName());
    return texts;
}

void CPseudoDeviceListRows::SelectTab(CMatrix& root, int tab)
{
    // Starts from a tab that needs no group; a group tab is taken below once its group is found.
    // This keeps the rule that m_Group is set exactly when m_Tab is 2 or more, on which Lists, the
    // sort key and the drops rely.
    m_Tab = tab == kPortsTab ? kPortsTab : kGlobalTab;
    m_Group = nullptr;
    // Tab 2 is group 0. With one group, tab 7 asks for index 5, finds no group and stays on
    // "Global".
    if (tab >= 2)
        if (auto* group = dynamic_cast<CMatrix_PseudoDevice_Group*>(root.GetPseudoDeviceGroups().GetAt(tab - 2)))
        {
            m_Tab = tab;
            m_Group = group;
        }
    Fill(root);
}

bool CPseudoDeviceListRows::Lists(const CMatrix_PseudoDevice& device) const
{
    // Fill dereferences the main signal of each listed device without a further test, so this
    // check has to come first.
    if (!device.GetMainSignal() || IsPortMode())
        return false;
    CMatrix_PseudoDevice_Group* group = device.GetGroup();
    // On "Global" m_Group is null, so this accepts the devices without a group; on a group tab it
    // accepts that group's own.
    if (group == m_Group)
        return true;
    // Grouped devices get here on "Global" and depend on their group's hidden flag. On a group tab
    // the devices of other groups end here with false.
    return m_Tab == kGlobalTab && (!group || !group->IsHiddenFromGlobal());
}

// Works in two passes: the first marks slots by slot number, the second walks the display
// positions and collects the marked ones. It calls Lists, so m_Tab and m_Group must be set before.
void CPseudoDeviceListRows::BuildColumns(CMatrix& root)
{
    m_ColumnSlots.clear();
    if (IsPortMode())
        return;
    bool shown[CMatrix_PseudoDevice::kOrderCount] = {};
    // Without a group each slot starts as shown; a group starts from its own choice of columns.
    for (int slot = 0; slot < CMatrix_PseudoDevice::kOrderCount; ++slot)
        shown[slot] = !m_Group || m_Group->ShowsColumn(slot);
    // A group tab also shows every slot one of its devices fills.
    for (CMatrix_Component* element : root.GetPseudoDevices())
        if (auto* device = dynamic_cast<CMatrix_PseudoDevice*>(element); device && Lists(*device))
            for (int slot = 0; slot < CMatrix_PseudoDevice::kOrderCount; ++slot)
                if (device->GetSignalAt(slot))
                    shown[slot] = true;
    for (int position = 0; position < CMatrix_PseudoDevice::kOrderCount; ++position)
    {
        const int slot = CMatrix_PseudoDevice::GetSlotAtPosition(position);
        // The range is tested before `shown` is indexed, so a position that maps to no slot adds
        // no column.
        if (slot >= 0 && slot < CMatrix_PseudoDevice::kOrderCount && shown[slot])
            m_ColumnSlots.push_back(slot);
    }
}

void CPseudoDeviceListRows::Fill(CMatrix& root)
{
    // The columns come before the sort below, because a key on a slot column is resolved through
    // m_ColumnSlots. Sorting with the old columns could compare by another slot.
    BuildColumns(root);
    m_Rows.clear();
    if (IsPortMode())
    {
        for (CMatrix_Component* element : root.GetSignalPorts())
            if (auto* port = dynamic_cast<CmSignal_Port*>(element))
                m_Rows.push_back(SRow{nullptr, false, port});
    }
    else
    {
        for (CMatrix_Component* element : root.GetPseudoDevices())
        {
            auto* device = dynamic_cast<CMatrix_PseudoDevice*>(element);
            if (!device || !Lists(*device))
                continue;
            const CmSignal* main = device->GetMainSignal();
            // The two tests are independent. A main signal that is both source and target, on a
            // device of neither kind, passes both and gives two rows; a source device keeps its
            // source row alone. The source row is pushed first, and that order remains under a
            // number key, where both rows tie.
            if (main->IsSource() && !device->IsTargetDevice())
                m_Rows.push_back(SRow{device, true, nullptr});
            if (main->IsTarget() && !device->IsSourceDevice())
                m_Rows.push_back(SRow{device, false, nullptr});
        }
    }
    const uint32_t key = GetSortKey();
    // Compare returns 0 for ties, and the stable sort then keeps the order of the model's lists.
    std::stable_sort(m_Rows.begin(), m_Rows.end(),
                     [this, key](const SRow& a, const SRow& b) { return Compare(a, b, key) < 0; });
}

int CPseudoDeviceListRows::ColumnCount() const
{
    // With two slot columns this gives 4 + 2 = 6.
    return IsPortMode() ? 5 : kFirstSlotColumn + static_cast<int>(m_ColumnSlots.size());
}

std::string CPseudoDeviceListRows::Heading(int column) const
{
    if (IsPortMode())
    {
        static const char* const kHeadings[] = {"", "Target", "Source", "Target GPO", "Source GPO"};
        return column >= 0 && column < 5 ? kHeadings[column] : std::string();
    }
    switch (column)
    {
    case kDirectionColumn:
        return "Direction";
    case kNumberColumn:
        return "Nr";
    case kTriggerColumn:
        return "Trigger";
    case kDependencyColumn:
        return "Dependent on";
    default:
        // A column outside the list arrives as slot -1; a slot without a name gives an empty
        // heading.
        return CMatrix_PseudoDevice::GetSlotName(SlotOfColumn(column)).value_or(std::string());
    }
}

int CPseudoDeviceListRows::SlotOfColumn(int column) const
{
    // With m_ColumnSlots {4, 5}, column 5 is index 1 and shows slot 5, while column 6 gives -1.
    // Clears and drops use -1 as "not a slot column", which also covers the four fixed columns.
    if (IsPortMode() || column < kFirstSlotColumn || column - kFirstSlotColumn >= static_cast<int>(m_ColumnSlots.size()))
        return -1;
    return m_ColumnSlots[static_cast<size_t>(column - kFirstSlotColumn)];
}

std::string CPseudoDeviceListRows::CellText(const SRow& row, int column) const
{
    // The row decides how the column number is read, not the current tab: column 1 is the target
    // signal of a port but the number of a device.
    if (row.port)
    {
        switch (column)
        {
        case kPortTargetColumn:
            return SignalName(row.port->GetListenSignal());
        case kPortSourceColumn:
            return SignalName(row.port->GetTalkSignal());
        case kPortTargetGpoColumn:
            return NameOf(row.port->GetListenGpo());
        case kPortSourceGpoColumn:
            return NameOf(row.port->GetTalkGpo());
        default:
            return {};
        }
    }
    if (!row.device)
        return {};
    switch (column)
    {
    case kDirectionColumn:
        return row.sourceRow ? "Source" : "Target";
    case kNumberColumn:
        return std::to_string(row.device->GetNumber());
    case kTriggerColumn:
        return SignalName(row.device->GetMainSignal());
    case kDependencyColumn:
        return NameOf(row.device->GetTrigger());
    default:
        // The slot is looked up in the current columns, so the row has to be shown with the
        // columns of its own fill.
        return SignalName(row.device->GetSignalAt(SlotOfColumn(column)));
    }
}

uint32_t CPseudoDeviceListRows::GetSortKey() const
{
    // The group stores the key as a signed number. A descending key has the top bit set and is
    // negative there; the cast back to unsigned restores the flag.
    return m_Group ? static_cast<uint32_t>(m_Group->GetSortKey()) : m_ListKey;
}

int CPseudoDeviceListRows::Compare(const SRow& a, const SRow& b, uint32_t key) const
{
    // The top bit is the direction and the rest the column: 0x80000001 is column 1, descending.
    const int column = static_cast<int>(key & ~kDescending);
    const bool descending = (key & kDescending) != 0;
    if (a.port || b.port)
    {
        // Fill never mixes ports and devices. Should they meet, device rows come first, whatever
        // the direction.
        if (!a.port || !b.port)
            return (a.port ? 1 : 0) - (b.port ? 1 : 0);
        if (column == kPortTargetColumn)
            return ComparePortSignals(a.port->GetListenSignal(), b.port->GetListenSignal(), descending);
        if (column == kPortSourceColumn)
            return ComparePortSignals(a.port->GetTalkSignal(), b.port->GetTalkSignal(), descending);
        // The blank column and the GPO columns have no order of their own, so the rows stay as
        // they are.
        return 0;
    }
    if (!a.device || !b.device)
        return (a.device ? 1 : 0) - (b.device ? 1 : 0);
    // Only the name comparison is negated. The side tie-break stays outside, so a device with two
    // rows shows its target row first even when descending.
    auto byName = [&] {
        const int result = CompareNatural(SignalName(a.device->GetMainSignal()), SignalName(b.device->GetMainSignal()), true);
        return result ? (descending ? -result : result) : CompareSides(a, b);
    };
    switch (column)
    {
    case kDirectionColumn:
        // Here the side is the key itself and does flip. Within one side the trigger name decides,
        // in the same direction.
        if (const int sides = CompareSides(a, b))
            return descending ? -sides : sides;
        return byName();
    case kNumberColumn:
    {
        // The 64-bit difference can't overflow for two 32-bit numbers, and just its sign is passed
        // on.
        const int64_t difference = int64_t{a.device->GetNumber()} - b.device->GetNumber();
        const int result = difference < 0 ? -1 : difference > 0 ? 1 : 0;
        return descending ? -result : result;
    }
    case kTriggerColumn:
        return byName();
    default:
    {
        // The devices whose main slot the column shows come first.
        const int slot = SlotOfColumn(column);
        // The subtraction is b minus a, so a match in a alone gives 0 - 1 = -1 and goes first. The
        // dependency column and columns past the end have slot -1; `slot >= 0` makes both terms 0
        // for them and leaves the order to the sides.
        const int result = static_cast<int>(b.device->GetMainSlot() == slot && slot >= 0) -
                           static_cast<int>(a.device->GetMainSlot() == slot && slot >= 0);
        return result ? (descending ? -result : result) : CompareSides(a, b);
    }
    }
}

void CPseudoDeviceListRows::Sort(int column, bool ascending)
{
    // A negative column becomes 0, and the mask keeps the top bit free for the direction: column 1
    // descending gives 0x80000001. The key holds a column index, not a slot, so after the columns
    // change it can stand for another slot.
    const uint32_t key = (static_cast<uint32_t>(std::max(column, 0)) & ~kDescending) | (ascending ? 0u : kDescending);
    if (m_Group)
        m_Group->SetSortKey(static_cast<int32_t>(key));
    else
        m_ListKey = key;
    // Sorts the present rows without reading the model again. Ties keep the order of the previous
    // sort, so sorting by trigger and then by number leaves equal numbers in trigger order.
    std::stable_sort(m_Rows.begin(), m_Rows.end(),
                     [this, key](const SRow& a, const SRow& b) { return Compare(a, b, key) < 0; });
}

void CPseudoDeviceListRows::ClickColumn(int column)
{
    const uint32_t key = GetSortKey();
    const bool sameColumn = static_cast<int>(key & ~kDescending) == column;
    // The new `ascending` is the old descending flag: key 1 clicked on column 1 becomes
    // 0x80000001, and the next click makes it 1 again.
    Sort(column, sameColumn ? (key & kDescending) != 0 : true);
}

std::optional<CSignalListRows::SCell> CPseudoDeviceListRows::FindNext(const std::string& text, int startRow,
                                                                      const CSignalListRows::SFindOptions& options) const
{
    const int count = static_cast<int>(m_Rows.size());
    const int step = options.down ? 1 : -1;
    // The start row itself is skipped and the search doesn't wrap. Start -1 going down begins at
    // row 0; start `count` going up begins at the last row.
    for (int row = startRow + step; row >= 0 && row < count; row += step)
        for (int column = kTriggerColumn; column < ColumnCount(); ++column)
        {
            const std::string cell = CellText(m_Rows[static_cast<size_t>(row)], column);
            // Empty cells are passed over before the match is tried, so they can't be hits
            // whatever the text is.
            if (!cell.empty() && CSignalListRows::CellMatches(cell, text, options))
                return CSignalListRows::SCell{row, column};
        }
    return std::nullopt;
}

bool CPseudoDeviceListRows::ClearCell(const SRow& row, int column) const
{
    if (row.port)
    {
        // Each branch also asks whether there is something to clear, so an empty cell gives false
        // and the caller sees that nothing changed.
        if (column == kPortTargetColumn && row.port->GetListenSignal())
            row.port->SetListenSignal(nullptr);
        else if (column == kPortSourceColumn && row.port->GetTalkSignal())
            row.port->SetTalkSignal(nullptr);
        else
            return false;
        return true;
    }
    // Direction, number, trigger and dependency have no slot and are refused here, so the main
    // signal can't be cleared by way of its trigger cell.
    const int slot = SlotOfColumn(column);
    if (!row.device || slot < 0 || !row.device->GetSignalAt(slot))
        return false;
    // Setting one side clears the other; the empty target leaves the slot empty.
    row.device->SetTargetSlot(nullptr, slot);
    return true;
}

bool CPseudoDeviceListRows::ClearDependency(const SRow& row, int column) const
{
    if (row.port)
    {
        if (column == kPortTargetGpoColumn && row.port->GetListenGpo())
            row.port->SetListenGpo(nullptr);
        else if (column == kPortSourceGpoColumn && row.port->GetTalkGpo())
            row.port->SetTalkGpo(nullptr);
        else
            return false;
        return true;
    }
    if (!row.device || column != kDependencyColumn || !row.device->GetTrigger())
        return false;
    row.device->SetTrigger(nullptr);
    return true;
}

CPseudoDeviceListRows::SBindState CPseudoDeviceListRows::BindState(const SRow& row)
{
    if (!row.device || !row.device->GetMainSignal())
        return {};
    const CmSignal* main = row.device->GetMainSignal();
    // Looks just at the side the row shows, unlike IsBound, which accepts either. A free side
    // gives enabled and unchecked, this device enabled and checked, another device neither.
    const CMatrix_Component* bound = row.sourceRow ? main->GetSourceDevice() : main->GetTargetDevice();
    return SBindState{!bound || bound == row.device, bound == row.device};
}

// --- cell colours and drops ----------------------------------------------------------------------

namespace {

CmSignal* PseudoDropSignal(const CPseudoDeviceListRows::SDragged& item)
{
    // Null for whatever isn't a signal, such as a GPI or a device; the drop code uses that as its
    // filter.
    return dynamic_cast<CmSignal*>(item.component);
}

/// The position of `column` in `order`, or the end.
size_t PseudoDropPosition(const std::vector<int>& order, int column)
{
    // An absent column gives order.size(), so the loops that start there make no pass and nothing
    // lands.
    const auto at = std::find(order.begin(), order.end(), column);
    return static_cast<size_t>(at - order.begin());
}

}  // namespace

bool CPseudoDeviceListRows::CellSignalHasPort(const SRow& row, int column) const
{
    if (!row.device)
        return false;
    const CmSignal* signal = column == kTriggerColumn ? row.device->GetMainSignal()
                                                      : row.device->GetSignalAt(SlotOfColumn(column));
    if (!signal)
        return false;
    // The second port belongs to the source side and the first to the target side, the same
    // pairing DropOnPorts uses to skip signals that already have a port.
    return (row.sourceRow ? signal->GetSecondPort() : signal->GetFirstPort()) != nullptr;
}

bool CPseudoDeviceListRows::IsBound(const SRow& row)
{
    const CmSignal* main = row.device ? row.device->GetMainSignal() : nullptr;
    return main && (main->GetSourceDevice() == row.device || main->GetTargetDevice() == row.device);
}

std::vector<CPseudoDeviceListRows::SDragged> CPseudoDeviceListRows::DragItems(const std::vector<SRow>& rows)
{
    std::vector<SDragged> items;
    // A device whose two rows are both in `rows` is carried twice, once with each side mark.
    for (const SRow& row : rows)
        if (row.device)
            items.push_back({row.device, row.sourceRow ? kDragSideSource : kDragSideTarget});
    return items;
}

uint32_t CPseudoDeviceListRows::EnterEffect(const std::vector<SDragged>& dragged, bool fromTabs)
{
    // One device among the items is enough here; the drop skips the others.
    if (fromTabs)
        return std::any_of(dragged.begin(), dragged.end(),
                           [](const SDragged& item) { return dynamic_cast<CMatrix_PseudoDevice*>(item.component); })
                   ? kEffectMove
                   : 0;
    // all_of is true for an empty list, which is why emptiness is tested apart below. A GPI fails
    // this test and enters with 0; OverEffect later grants it the link over the columns that take
    // one.
    const bool placedSignals = std::all_of(dragged.begin(), dragged.end(), [](const SDragged& item) {
        const CmSignal* signal = PseudoDropSignal(item);
        return signal && (item.side == kDragSideTarget || item.side == kDragSideSource) && (signal->IsTarget() || signal->IsSource());
    });
    return !dragged.empty() && placedSignals ? kEffectLink : 0;
}

uint32_t CPseudoDeviceListRows::OverEffect(uint32_t entered, const std::vector<SDragged>& dragged, int column,
                                           bool ctrl, bool shift) const
{
    // Over the GPO and dependency columns the first item speaks for the whole drag.
    const CMatrix_Component* first = dragged.empty() ? nullptr : dragged.front().component;
    // Ctrl with Shift gives 1 | 8 = 9, Ctrl alone 1, no Ctrl 4. Shift alone changes nothing.
    const uint32_t withKeys = ctrl ? (shift ? kEffectCopy | kEffectRepeat : kEffectCopy) : kEffectLink;
    if (IsPortMode())
    {
        if (column == kPortTargetGpoColumn || column == kPortSourceGpoColumn)
            return dynamic_cast<const CGpi*>(first) ? kEffectLink : 0;
        return entered == kEffectLink ? withKeys : entered;
    }
    if (column == kDependencyColumn)
        return dynamic_cast<const CGpi*>(first) || dynamic_cast<const CmNode*>(first) ? kEffectLink : 0;
    // Nothing can be placed over these columns, nor at -1, so the keys are ignored and the entered
    // effect is passed back.
    if (column < kDependencyColumn)
        return entered;
    return entered == kEffectLink && ctrl ? withKeys : entered;
}

CPseudoDeviceListRows::SDropResult CPseudoDeviceListRows::Drop(CMatrix& root, const std::vector<SDragged>& dragged,
                                                               int row, int column, uint32_t effect,
                                                               const std::vector<int>& displayOrder) const
{
    std::vector<int> order = displayOrder;
    if (order.empty())
        for (int each = 0; each < ColumnCount(); ++each)
            order.push_back(each);
    // After this, both drop methods may index m_Rows with any row that isn't negative.
    if (row < 0 || row >= static_cast<int>(m_Rows.size()))
        row = -1;
    return IsPortMode() ? DropOnPorts(root, dragged, row, column, effect, order)
                        : DropOnDevices(root, dragged, row, column, effect, order);
}

CPseudoDeviceListRows::SDropResult CPseudoDeviceListRows::DropOnDevices(CMatrix& root,
                                                                        const std::vector<SDragged>& dragged, int row,
                                                                        int column, uint32_t effect,
                                                                        const std::vector<int>& order) const
{
    SDropResult result;
    // A move needs neither row nor column, so it is handled before the column check. Here m_Group
    // is null on "Global", which takes the devices out of their group.
    if (effect & kEffectMove)
    {
        // From the tab strip: the dragged devices join the tab's group (none for "Global").
        for (const SDragged& item : dragged)
            if (auto* device = dynamic_cast<CMatrix_PseudoDevice*>(item.component))
            {
                device->SetGroup(m_Group);
                ++result.placed;
            }
        result.refill = result.placed > 0;
        return result;
    }
    if (column < kDependencyColumn || dragged.empty())
        return result;  // no column, or direction, number and trigger: nothing is dropped there
    // Ctrl, no row or a row without a device gives -1, meaning a new device is made once something
    // is sure to land.
    int target = (effect & kEffectCopy) || row < 0 || !m_Rows[static_cast<size_t>(row)].device ? -1 : row;
    const bool repeat = (effect & kEffectCopy) && (effect & kEffectRepeat);
    const bool single = (effect & kEffectSingleStep) != 0;
    // On a group tab the items that don't fit in the row continue in the rows below. Five signals
    // dropped where two slot columns remain fill 2, 2 and 1 cells of three successive rows.
    bool fillDown = m_Group != nullptr;
    const size_t from = PseudoDropPosition(order, column);
    size_t next = 0;
    do
    {
        // What this step places: (slot, item); slot -1 is the dependency.
        std::vector<std::pair<int, size_t>> plan;
        // Remembered to notice a step that takes no item. Without that check a repeated drop on a
        // column with no slot would loop forever.
        const size_t before = next;
        if (column == kDependencyColumn)
        {
            if (dynamic_cast<CGpi*>(dragged[next].component))
                plan.emplace_back(-1, next);
            // One item per step is taken, whether it is a GPI or not, so the loop moves on.
            ++next;
        }
        else
            for (size_t position = from; position < order.size() && next < dragged.size(); ++position)
            {
                const int slot = SlotOfColumn(order[position]);
                // A fixed column that the user moved between the slot columns ends the run for
                // this step.
                if (slot < 0)
                    break;
                const SDragged& item = dragged[next];
                if (PseudoDropSignal(item) && (item.side == kDragSideTarget || item.side == kDragSideSource))
                    plan.emplace_back(slot, next);
                // An item that can't land is taken all the same and uses up its column, so the
                // items after it keep their distance from the drop column.
                ++next;
                if (repeat || single)
                    break;
            }
        CMatrix_PseudoDevice* device = target >= 0 ? m_Rows[static_cast<size_t>(target)].device : nullptr;
        // Planning before making keeps a drop that lands nothing from leaving an empty device
        // behind. The number is the list count plus one, read before the device is added: four
        // devices give number 5.
        if (!device && !plan.empty())
        {
            device = new CMatrix_PseudoDevice(&root.GetCommissioner());
            device->SetNumber(root.GetPseudoDevices().GetCount() + 1);
            device->SetGroup(m_Group);
            root.GetPseudoDevices().AddTail(device);
            result.created = device;
            result.refill = true;
        }
        for (const auto& [slot, index] : plan)
        {
            const SDragged& item = dragged[index];
            if (slot < 0)
                device->SetTrigger(item.component);
            else if (item.side == kDragSideTarget)
                device->SetTargetSlot(PseudoDropSignal(item), slot);
            else
                device->SetSourceSlot(PseudoDropSignal(item), slot);
            ++result.placed;
        }
        // New devices have no row yet; they are reported through `refill` instead.
        if (target >= 0 && !plan.empty())
            result.refreshRows.push_back(target);
        if (single || next == before)
            break;
        // Goes down a row while there is one with a device. Otherwise filling stops, and the items
        // left over don't land unless the drop repeats.
        if (fillDown && target >= 0 && target + 1 < static_cast<int>(m_Rows.size()) &&
            m_Rows[static_cast<size_t>(target) + 1].device)
            ++target;
        else
            fillDown = false;
    } while (next < dragged.size() && (repeat || fillDown));
    return result;
}

CPseudoDeviceListRows::SDropResult CPseudoDeviceListRows::DropOnPorts(CMatrix& root,
                                                                      const std::vector<SDragged>& dragged, int row,
                                                                      int column, uint32_t effect,
                                                                      const std::vector<int>& order) const
{
    SDropResult result;
    if ((effect & kEffectMove) || column < 0)
        return result;
    // Null means that the first signal makes a port of its own; else the row's port is filled
    // where it is free.
    CmSignal_Port* port = (effect & kEffectCopy) || row < 0 ? nullptr : m_Rows[static_cast<size_t>(row)].port;
    const bool repeat = (effect & kEffectCopy) && (effect & kEffectRepeat);
    const bool single = (effect & kEffectSingleStep) != 0;
    const size_t from = PseudoDropPosition(order, column);
    // One side of a signal: a new port when there is none or it has that side already, else the
    // current port takes it and the next signal starts a new one.
    const auto place = [&](CmSignal* signal, bool targetSide) {
        auto side = [targetSide](CmSignal_Port* each) {
            return targetSide ? each->GetListenSignal() : each->GetTalkSignal();
        };
        auto set = [targetSide](CmSignal_Port* each, CmSignal* value) {
            targetSide ? each->SetListenSignal(value) : each->SetTalkSignal(value);
        };
        // A side already taken is never overwritten. With no port, a target signal makes one and
        // leaves it current; a source signal after it finds the source side free, completes the
        // port and resets `port`. Two signals thus make one port, and a third would start the
        // next.
        if (!port || side(port))
        {
            port = new CmSignal_Port(signal->GetCommissioner());
            root.GetSignalPorts().AddTail(port);
            set(port, signal);
            result.refill = true;
        }
        else
        {
            set(port, signal);
            port = nullptr;
        }
        ++result.placed;
    };
    size_t next = 0;
    do
    {
        // Each column from the drop column rightwards takes one item, so a drop on column 1 of 5
        // in their own order takes at most four.
        for (size_t position = from; position < order.size() && next < dragged.size(); ++position)
        {
            const int each = order[position];
            TracePlain("Drop at: %d, %d => %d", column, static_cast<int>(position), each);
            const SDragged& item = dragged[next++];
            CmSignal* signal = PseudoDropSignal(item);
            // The side mark, not the column, decides where a signal goes. One that already has a
            // port on that side is skipped but still uses its column.
            if (signal && item.side == kDragSideTarget && !signal->GetFirstPort())
                place(signal, true);
            else if (signal && item.side == kDragSideSource && !signal->GetSecondPort())
                place(signal, false);
            else if (dynamic_cast<CGpi*>(item.component) && port &&
                     (each == kPortTargetGpoColumn || each == kPortSourceGpoColumn))
            {
                // A GPI needs a current port; it doesn't make one.
                each == kPortTargetGpoColumn ? port->SetListenGpo(item.component) : port->SetTalkGpo(item.component);
                ++result.placed;
            }
            if (single || repeat)
                break;
        }
        port = nullptr;  // a repeated drop starts a new port with each item
    } while (repeat && !single && next < dragged.size());
    // After a refill all rows are rebuilt, so naming a single row is of use just when the existing
    // port was changed.
    if (row >= 0 && !result.refill && result.placed > 0)
        result.refreshRows.push_back(row);
    return result;
}
