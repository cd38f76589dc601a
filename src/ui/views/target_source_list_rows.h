#pragma once

// The rows of the pool-managed target list, without the toolkit: one row per target among the
// configuration's pool-managed signals, with the source that feeds it through its pool handle
// and the signal it holds directly; the sort and the find-next over the names.

#include <optional>
#include <string>
#include <vector>

#include "ui/views/signal_list_rows.h"

class CMatrix;
class CmSignal;

class CTargetSourceListRows
{
public:
    static constexpr int kColumns = 5;
    static constexpr const char* kHeadings[kColumns] = {"Signalpfadbezeichnung", "Primary Source",
                                                        "Primary Source [Internal]", "Layer", "Moor"};
    /// The cell of a signal without a source.
    static constexpr char kNotConnected[] = "[N/C]";

    /// A row for every target of the configuration's pool-managed signals, sorted.
    void Rebuild(CMatrix& root);
    /// The signal's row made again: there when it is a pool-managed target, else gone; not
    /// re-sorted.
    void UpdateSignal(CMatrix& root, CmSignal* signal);
    void RemoveSignal(const CmSignal* signal);

    const std::vector<CmSignal*>& Rows() const { return m_Rows; }
    static std::string CellText(const CmSignal& signal, int column);

    /// Sorts by `column`; names break ties.
    void Sort(int column, bool ascending);
    /// The sorted column toggles its direction, another one sorts ascending.
    void ClickColumn(int column);
    int GetSortColumn() const { return m_SortColumn; }
    bool IsAscending() const { return m_Ascending; }
    int Compare(const CmSignal* a, const CmSignal* b) const;

    /// Find-next over the signals' names only (see CSignalListRows::FindNext); the row found.
    std::optional<int> FindNext(const std::string& text, int startRow, const CSignalListRows::SFindOptions& options) const;

private:
    std::vector<CmSignal*> m_Rows;
    int m_SortColumn = 0;
    bool m_Ascending = true;
};
