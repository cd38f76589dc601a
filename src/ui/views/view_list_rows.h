#pragma once

// The rows of the views list without the toolkit: one per matrix view of the configuration,
// ordered by the views' stored names (a view without one sorts first ascending).

#include <vector>

class CMatrix;
class CMatrix_ViewInformation;

class CViewListRows
{
public:
    /// Column 0 the picture, column 1 the name.
    static constexpr int kColumns = 2;
    static constexpr int kNameColumn = 1;

    /// Every view of the configuration's view list, sorted.
    void Fill(CMatrix& root);
    const std::vector<CMatrix_ViewInformation*>& Rows() const { return m_Rows; }
    /// Only the name column orders rows; another column leaves the order as it is.
    void Sort(int column, bool ascending);
    /// The sorted column toggles its direction; another one sorts ascending.
    void ClickColumn(int column);
    int GetSortColumn() const { return m_SortColumn; }
    bool IsAscending() const { return m_Ascending; }
    /// The row gone (the view is being deleted).
    void Remove(const CMatrix_ViewInformation* view);

private:
    std::vector<CMatrix_ViewInformation*> m_Rows;
    int m_SortColumn = kNameColumn;
    bool m_Ascending = true;
};
