#include "ui/views/signal_list_rows.h"

#include <algorithm>
#include <cstdio>

#include "core/utility.h"
#include "model/header.h"
#include "model/family.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "model/signal_pool.h"

namespace {

using signal_tags::ERowKind;

enum EColumn
{
    eName = 0,
    eNumber = 1,
    eLayer = 2,
    eIndex = 3,
    ePool = 4,
    eSourceTag = 5,
    eTargetTag = 6,
    eFlags = 7,
    eFamily = 8,
};

std::string Printed(const char* format, int value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

int HeaderNumber(const CMatrix_Component* header)
{
    const auto* typed = dynamic_cast<const CMatrix_Header*>(header);
    return typed ? static_cast<int>(typed->GetIndex()) : -1;
}

std::string PoolName(const CmSignal& signal)
{
    const auto* pool = dynamic_cast<const CMatrix_SignalPool*>(signal.GetPool());
    return pool ? pool->GetName() : std::string();
}

std::string FamilyName(const CmSignal& signal)
{
    const auto* family = dynamic_cast<const CmSignal_Family*>(signal.GetFamily());
    if (!family)
        return {};
    return family->GetShort().empty() ? family->GetName() : family->GetShort();
}

int KindOrder(ERowKind kind) { return static_cast<int>(kind); }

} // namespace

void CSignalListRows::BuildColumns(CMatrix& root)
{
    m_LabelLevels.clear();
    m_Headings.assign(std::begin(kFixedHeadings), std::end(kFixedHeadings));
    for (int32_t level = 1; level < CMatrix::GetLabelTypeCount(); ++level)
    {
        std::string name = root.GetLabelTypeName(level, true);
        if (name.empty())
            continue;
        m_LabelLevels.push_back(level);
        m_Headings.push_back(std::move(name));
    }
}

std::string CSignalListRows::Heading(int column) const
{
    return column >= 0 && static_cast<size_t>(column) < m_Headings.size() ? m_Headings[static_cast<size_t>(column)]
                                                                         : std::string();
}

int32_t CSignalListRows::LabelLevelOf(int column) const
{
    const int j = column - kFixedColumns;
    return j >= 0 && j < static_cast<int>(m_LabelLevels.size()) ? m_LabelLevels[static_cast<size_t>(j)] : 0;
}

bool CSignalListRows::IsInFilter(const CmSignal& signal) const
{
    if (!m_Filter || signal.GetLayer() == m_Filter)
        return true;
    auto& infos = const_cast<CmSignal&>(signal).GetLayerInfos();
    return std::any_of(infos.begin(), infos.end(),
                       [this](const auto& info) { return info.Get() && info.Get()->GetLayer() == m_Filter; });
}

std::vector<SSignalListRow> CSignalListRows::RowsOf(CmSignal* signal)
{
    std::vector<SSignalListRow> rows;
    if (signal->IsTarget())
        rows.push_back({ERowKind::Target, signal, signal->GetLayer(), signal->GetLayerIndex()});
    for (const auto& slot : signal->GetLayerInfos())
        if (const CmSignal_LayerInfo* info = slot.Get(); info && info->GetLayer())
            rows.push_back({ERowKind::Source, signal, info->GetLayer(), info->GetLayerIndex()});
    if (rows.empty())
        rows.push_back({ERowKind::Unassigned, signal, nullptr, 0});
    return rows;
}

void CSignalListRows::Rebuild(CMatrix& root)
{
    m_Rows.clear();
    for (CMatrix_Component* element : root.GetSignals())
        if (auto* signal = dynamic_cast<CmSignal*>(element); signal && IsInFilter(*signal))
            for (const SSignalListRow& row : RowsOf(signal))
                m_Rows.push_back(row);
    Sort(m_SortColumn, m_Ascending);
}

void CSignalListRows::RemoveSignal(const CmSignal* signal)
{
    std::erase_if(m_Rows, [signal](const SSignalListRow& row) { return row.signal == signal; });
}

void CSignalListRows::UpdateSignal(CmSignal* signal)
{
    // Rows keep their places; new roles are appended until the next sort.
    const auto first = std::find_if(m_Rows.begin(), m_Rows.end(), [signal](const SSignalListRow& row) { return row.signal == signal; });
    const size_t at = first == m_Rows.end() ? m_Rows.size() : static_cast<size_t>(first - m_Rows.begin());
    RemoveSignal(signal);
    if (!IsInFilter(*signal))
        return;
    const std::vector<SSignalListRow> rows = RowsOf(signal);
    m_Rows.insert(m_Rows.begin() + static_cast<std::ptrdiff_t>(std::min(at, m_Rows.size())), rows.begin(), rows.end());
}

std::string CSignalListRows::CellText(const SSignalListRow& row, int column) const
{
    const CmSignal& signal = *row.signal;
    if (const int32_t level = LabelLevelOf(column))
        return signal.GetLabelOrName(level, false);
    const bool target = row.kind == ERowKind::Target;
    if (row.kind == ERowKind::Unassigned && column != eName && column != eFamily)
        return {};
    switch (column)
    {
    case eName:
        return signal.GetName();
    case eNumber: {
        const int number = HeaderNumber(target ? signal.GetTargetHeader() : signal.GetSourceHeader());
        return number < 0 ? std::string() : Printed(target ? "T: %06d" : "S: %06d", number + 1);
    }
    case eLayer:
        return row.layer ? row.layer->GetName() : std::string();
    case eIndex:
        if (row.index == -3)
            return target ? "T:  - V -" : "S:  - V -";
        if (!target && row.index == -2)
            return "S:  D/C";
        return Printed(target ? "T: %05d" : "S: %05d", row.index + 1);
    case ePool:
        return PoolName(signal);
    case eFamily:
        return FamilyName(signal);
    default:
        return {};
    }
}

int CSignalListRows::Compare(const SSignalListRow& a, const SSignalListRow& b) const
{
    if (!a.signal || !b.signal)
        return 0;
    const bool aLoose = a.kind == ERowKind::Unassigned;
    const bool bLoose = b.kind == ERowKind::Unassigned;
    if (aLoose != bLoose)
        return aLoose ? -1 : 1;
    const int kinds = KindOrder(a.kind) - KindOrder(b.kind);
    const int names = CompareNatural(a.signal->GetName(), b.signal->GetName(), true);
    const auto directed = [this](int result) { return m_Ascending ? result : -result; };
    const int column = m_SortColumn;
    if (column == eName)
    {
        const int byName = directed(names);
        return byName ? byName : kinds;
    }
    if (column >= kFixedColumns && kinds)
        return kinds;
    if (column == eLayer || column == eIndex)
    {
        int result = 0;
        if (a.layer && b.layer && a.layer != b.layer)
            result = CompareNatural(a.layer->GetName(), b.layer->GetName(), true);
        if (!result)
            result = kinds;
        if (!result && a.layer && b.layer)
            result = (a.index == -1 || b.index == -1) ? b.index - a.index : a.index - b.index;
        result = directed(result);
        return result ? result : names;
    }
    // Text columns: empty cells last in both directions, ties by name, then kind.
    const int byText = directed(CompareNatural(CellText(a, column), CellText(b, column), !m_Ascending));
    if (byText)
        return byText;
    return names ? names : kinds;
}

void CSignalListRows::Sort(int column, bool ascending)
{
    m_SortColumn = std::clamp(column, 0, std::max(0, ColumnCount() - 1));
    m_Ascending = ascending;
    std::stable_sort(m_Rows.begin(), m_Rows.end(),
                     [this](const SSignalListRow& a, const SSignalListRow& b) { return Compare(a, b) < 0; });
}

void CSignalListRows::ClickColumn(int column)
{
    Sort(column, column == m_SortColumn ? !m_Ascending : true);
}

// --- the batcher -------------------------------------------------------------------------------

void CSignalListBatcher::Mark(CmSignal* signal, uint32_t flags)
{
    m_Pending[signal] |= flags;
    m_PendingAt = m_Clock() + kDelayMs;
}

void CSignalListBatcher::RequestRebuild()
{
    m_Pending.clear();
    m_PendingAt = -1;
    m_RebuildAt = m_Clock() + kDelayMs;
}

CSignalListBatcher::SDue CSignalListBatcher::TakeDue()
{
    SDue due;
    const int64_t now = m_Clock();
    if (m_RebuildAt >= 0 && now >= m_RebuildAt)
    {
        due.rebuild = true;
        m_RebuildAt = -1;
    }
    if (m_ResortAt >= 0 && now >= m_ResortAt)
    {
        due.resort = true;
        m_ResortAt = -1;
    }
    if (m_PendingAt >= 0 && now >= m_PendingAt)
    {
        due.signals.swap(m_Pending);
        m_PendingAt = -1;
        m_ResortAt = now + kDelayMs;
    }
    return due;
}
