#include "ui/views/pseudo_device_list_rows.h"

#include <algorithm>

#include "core/utility.h"
#include "model/matrix.h"
#include "model/pseudo_device.h"
#include "model/signal.h"
#include "model/signal_port.h"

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
    return static_cast<int>(a.sourceRow) - static_cast<int>(b.sourceRow);
}

/// A missing signal comes first in both directions; names compare naturally, empty first.
int ComparePortSignals(const CmSignal* a, const CmSignal* b, bool descending)
{
    if (!a || !b)
        return (a ? 1 : 0) - (b ? 1 : 0);
    const int result = CompareNatural(a->GetName(), b->GetName(), true);
    return descending ? -result : result;
}

}  // namespace

std::vector<std::string> CPseudoDeviceListRows::TabTexts(CMatrix& root)
{
    std::vector<std::string> texts{"Global", "Ports"};
    for (CMatrix_Component* element : root.GetPseudoDeviceGroups())
        if (auto* group = dynamic_cast<CMatrix_PseudoDevice_Group*>(element))
            texts.push_back(group->GetName());
    return texts;
}

void CPseudoDeviceListRows::SelectTab(CMatrix& root, int tab)
{
    m_Tab = tab == kPortsTab ? kPortsTab : kGlobalTab;
    m_Group = nullptr;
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
    if (!device.GetMainSignal() || IsPortMode())
        return false;
    CMatrix_PseudoDevice_Group* group = device.GetGroup();
    if (group == m_Group)
        return true;
    return m_Tab == kGlobalTab && (!group || !group->IsHiddenFromGlobal());
}

void CPseudoDeviceListRows::BuildColumns(CMatrix& root)
{
    m_ColumnSlots.clear();
    if (IsPortMode())
        return;
    bool shown[CMatrix_PseudoDevice::kOrderCount] = {};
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
        if (slot >= 0 && slot < CMatrix_PseudoDevice::kOrderCount && shown[slot])
            m_ColumnSlots.push_back(slot);
    }
}

void CPseudoDeviceListRows::Fill(CMatrix& root)
{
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
            if (main->IsSource() && !device->IsTargetDevice())
                m_Rows.push_back(SRow{device, true, nullptr});
            if (main->IsTarget() && !device->IsSourceDevice())
                m_Rows.push_back(SRow{device, false, nullptr});
        }
    }
    const uint32_t key = GetSortKey();
    std::stable_sort(m_Rows.begin(), m_Rows.end(),
                     [this, key](const SRow& a, const SRow& b) { return Compare(a, b, key) < 0; });
}

int CPseudoDeviceListRows::ColumnCount() const
{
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
        return CMatrix_PseudoDevice::GetSlotName(SlotOfColumn(column)).value_or(std::string());
    }
}

int CPseudoDeviceListRows::SlotOfColumn(int column) const
{
    if (IsPortMode() || column < kFirstSlotColumn || column - kFirstSlotColumn >= static_cast<int>(m_ColumnSlots.size()))
        return -1;
    return m_ColumnSlots[static_cast<size_t>(column - kFirstSlotColumn)];
}

std::string CPseudoDeviceListRows::CellText(const SRow& row, int column) const
{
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
        return SignalName(row.device->GetSignalAt(SlotOfColumn(column)));
    }
}

uint32_t CPseudoDeviceListRows::GetSortKey() const
{
    return m_Group ? static_cast<uint32_t>(m_Group->GetSortKey()) : m_ListKey;
}

int CPseudoDeviceListRows::Compare(const SRow& a, const SRow& b, uint32_t key) const
{
    const int column = static_cast<int>(key & ~kDescending);
    const bool descending = (key & kDescending) != 0;
    if (a.port || b.port)
    {
        if (!a.port || !b.port)
            return (a.port ? 1 : 0) - (b.port ? 1 : 0);
        if (column == kPortTargetColumn)
            return ComparePortSignals(a.port->GetListenSignal(), b.port->GetListenSignal(), descending);
        if (column == kPortSourceColumn)
            return ComparePortSignals(a.port->GetTalkSignal(), b.port->GetTalkSignal(), descending);
        return 0;
    }
    if (!a.device || !b.device)
        return (a.device ? 1 : 0) - (b.device ? 1 : 0);
    auto byName = [&] {
        const int result = CompareNatural(SignalName(a.device->GetMainSignal()), SignalName(b.device->GetMainSignal()), true);
        return result ? (descending ? -result : result) : CompareSides(a, b);
    };
    switch (column)
    {
    case kDirectionColumn:
        if (const int sides = CompareSides(a, b))
            return descending ? -sides : sides;
        return byName();
    case kNumberColumn:
    {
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
        const int result = static_cast<int>(b.device->GetMainSlot() == slot && slot >= 0) -
                           static_cast<int>(a.device->GetMainSlot() == slot && slot >= 0);
        return result ? (descending ? -result : result) : CompareSides(a, b);
    }
    }
}

void CPseudoDeviceListRows::Sort(int column, bool ascending)
{
    const uint32_t key = (static_cast<uint32_t>(std::max(column, 0)) & ~kDescending) | (ascending ? 0u : kDescending);
    if (m_Group)
        m_Group->SetSortKey(static_cast<int32_t>(key));
    else
        m_ListKey = key;
    std::stable_sort(m_Rows.begin(), m_Rows.end(),
                     [this, key](const SRow& a, const SRow& b) { return Compare(a, b, key) < 0; });
}

void CPseudoDeviceListRows::ClickColumn(int column)
{
    const uint32_t key = GetSortKey();
    const bool sameColumn = static_cast<int>(key & ~kDescending) == column;
    Sort(column, sameColumn ? (key & kDescending) != 0 : true);
}

std::optional<CSignalListRows::SCell> CPseudoDeviceListRows::FindNext(const std::string& text, int startRow,
                                                                      const CSignalListRows::SFindOptions& options) const
{
    const int count = static_cast<int>(m_Rows.size());
    const int step = options.down ? 1 : -1;
    for (int row = startRow + step; row >= 0 && row < count; row += step)
        for (int column = kTriggerColumn; column < ColumnCount(); ++column)
        {
            const std::string cell = CellText(m_Rows[static_cast<size_t>(row)], column);
            if (!cell.empty() && CSignalListRows::CellMatches(cell, text, options))
                return CSignalListRows::SCell{row, column};
        }
    return std::nullopt;
}

bool CPseudoDeviceListRows::ClearCell(const SRow& row, int column) const
{
    if (row.port)
    {
        if (column == kPortTargetColumn && row.port->GetListenSignal())
            row.port->SetListenSignal(nullptr);
        else if (column == kPortSourceColumn && row.port->GetTalkSignal())
            row.port->SetTalkSignal(nullptr);
        else
            return false;
        return true;
    }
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
    const CMatrix_Component* bound = row.sourceRow ? main->GetSourceDevice() : main->GetTargetDevice();
    return SBindState{!bound || bound == row.device, bound == row.device};
}
