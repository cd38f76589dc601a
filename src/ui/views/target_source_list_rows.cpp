/*
 * Keeps a flat list of signal pointers, one for each target found among the matrix's other
 * signals, and turns them into cell texts. Rebuild refills the list and sorts it, while
 * UpdateSignal and RemoveSignal change single rows and leave the order to a later Sort. Sort
 * stores the column and direction first, because Compare reads them from the members. Cell texts
 * are read from the signals on each call, so a listed signal has to stay alive until its row is
 * removed.
 */
#include "ui/views/target_source_list_rows.h"

#include <algorithm>
#include <cstdio>

#include "core/utility.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace target_source_list_rows {

enum EColumn
{
    eName = 0,
    eResolved = 1,
    eInternal = 2,
    eLayer = 3,
    eIndex = 4,
};

std::string NameOr(const CmSignal* signal, const char* none) { return signal ? signal->GetName() : none; }

// The const_cast only lets IndexOf take the pointer for its lookup; a null signal gives false
// before anything is read from it.
bool IsPoolManagedTarget(CMatrix& root, const CmSignal* signal)
{
    return signal && signal->IsTarget() && root.GetOtherSignals().IndexOf(const_cast<CmSignal*>(signal)) >= 0;
}

}  // namespace target_source_list_rows

namespace tsl = target_source_list_rows;

void CTargetSourceListRows::Rebuild(CMatrix& root)
{
    m_Rows.clear();
    for (CMatrix_Component* element : root.GetOtherSignals())
        if (auto* signal = dynamic_cast<CmSignal*>(element); signal && signal->IsTarget())
            m_Rows.push_back(signal);
    Sort(m_SortColumn, m_Ascending);
}

void CTargetSourceListRows::RemoveSignal(const CmSignal* signal) { std::erase(m_Rows, signal); }

// A signal that is already listed and still wanted needs no work, since its cells are read from it
// on demand. A new one goes to the end, out of order until the next Sort.
void CTargetSourceListRows::UpdateSignal(CMatrix& root, CmSignal* signal)
{
    const bool listed = std::find(m_Rows.begin(), m_Rows.end(), signal) != m_Rows.end();
    const bool wanted = tsl::IsPoolManagedTarget(root, signal);
    if (listed && !wanted)
        RemoveSignal(signal);
    else if (!listed && wanted)
        m_Rows.push_back(signal);
}

std::string CTargetSourceListRows::CellText(const CmSignal& signal, int column)
{
    switch (column)
    {
    case tsl::eName:
        return signal.GetName();
    case tsl::eResolved:
        return tsl::NameOr(signal.GetUpstreamSourceResolved(), kNotConnected);
    case tsl::eInternal:
        return tsl::NameOr(signal.GetUpstreamSource(), kNotConnected);
    case tsl::eLayer:
        return signal.GetLayer() ? signal.GetLayer()->GetName() : std::string();
    case tsl::eIndex: {
        if (signal.IsVirtual() || signal.GetLayerIndex() == -3)
            return "T:  - V -";
        char text[32];
        // The layer index counts from 0 and is shown from 1, padded to five digits: index 1 reads
        // "T: 00002", and index -1 reads "T: 00000".
        std::snprintf(text, sizeof text, "T: %05d", signal.GetLayerIndex() + 1);
        return text;
    }
    default:
        return {};
    }
}

int CTargetSourceListRows::Compare(const CmSignal* a, const CmSignal* b) const
{
    if (!a || !b)
        return 0;
    const auto directed = [this](int result) { return m_Ascending ? result : -result; };
    const int names = CompareNatural(a->GetName(), b->GetName(), true);
    switch (m_SortColumn)
    {
    case tsl::eName:
        return directed(names);
    case tsl::eResolved:
    case tsl::eInternal: {
        const CmSignal* sa = m_SortColumn == tsl::eResolved ? a->GetUpstreamSourceResolved() : a->GetUpstreamSource();
        const CmSignal* sb = m_SortColumn == tsl::eResolved ? b->GetUpstreamSourceResolved() : b->GetUpstreamSource();
        return sa && sb ? directed(CompareNatural(sa->GetName(), sb->GetName(), true)) : 0;
    }
    default: {
        int result = 0;
        const CmLayer* la = a->GetLayer();
        const CmLayer* lb = b->GetLayer();
        if (la && lb && la != lb)
            result = CompareNatural(la->GetName(), lb->GetName(), true);
        const int ia = a->GetLayerIndex();
        const int ib = b->GetLayerIndex();
        // An index of -1 sorts behind the placed signals when ascending: for ia = -1 and ib = 4
        // the result is 4 - (-1) = 5, so a comes after b.
        if (!result)
            result = (ia == -1 || ib == -1) ? ib - ia : ia - ib;
        result = directed(result);
        // The name tie-break is not passed through directed, so equal rows stay in ascending name
        // order in both directions.
        return result ? result : names;
    }
    }
}

void CTargetSourceListRows::Sort(int column, bool ascending)
{
    m_SortColumn = std::clamp(column, 0, kColumns - 1);
    m_Ascending = ascending;
    std::stable_sort(m_Rows.begin(), m_Rows.end(), [this](const CmSignal* a, const CmSignal* b) { return Compare(a, b) < 0; });
}

void CTargetSourceListRows::ClickColumn(int column) { Sort(column, column == m_SortColumn ? !m_Ascending : true); }

// The search begins one row past startRow and doesn't wrap: downwards, -1 starts at the first row,
// and upwards, the row count starts at the last one.
std::optional<int> CTargetSourceListRows::FindNext(const std::string& text, int startRow,
                                                   const CSignalListRows::SFindOptions& options) const
{
    const int count = static_cast<int>(m_Rows.size());
    const int step = options.down ? 1 : -1;
    for (int row = startRow + step; row >= 0 && row < count; row += step)
        if (const CmSignal* signal = m_Rows[static_cast<size_t>(row)];
            signal && CSignalListRows::CellMatches(signal->GetName(), text, options))
            return row;
    return std::nullopt;
}
