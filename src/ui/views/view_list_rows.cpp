#include "ui/views/view_list_rows.h"

#include <algorithm>

#include "core/utility.h"
#include "model/matrix.h"
#include "model/view_information.h"

void CViewListRows::Fill(CMatrix& root)
{
    m_Rows.clear();
    for (CMatrix_Component* element : root.GetViews())
        if (auto* view = dynamic_cast<CMatrix_ViewInformation*>(element))
            m_Rows.push_back(view);
    Sort(m_SortColumn, m_Ascending);
}

void CViewListRows::Sort(int column, bool ascending)
{
    m_SortColumn = column;
    m_Ascending = ascending;
    if (column != kNameColumn)
        return;
    std::stable_sort(m_Rows.begin(), m_Rows.end(), [ascending](const auto* a, const auto* b) {
        const int result = CompareNatural(a->GetName(), b->GetName(), true);
        return ascending ? result < 0 : result > 0;
    });
}

void CViewListRows::ClickColumn(int column)
{
    Sort(column, column == m_SortColumn ? !m_Ascending : true);
}

void CViewListRows::Remove(const CMatrix_ViewInformation* view)
{
    std::erase(m_Rows, view);
}
