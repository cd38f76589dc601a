/*
 * Keeps the count timers as a sorted list of unowned pointers and, for each row index, the text
 * last drawn there. Filling, sorting and removing change which timer an index stands for, so each
 * of them empties the cache.
 */
#include "ui/views/timer_list_rows.h"

#include <algorithm>

#include "core/utility.h"
#include "model/matrix.h"
#include "timing/count_timer.h"

void CTimerListRows::Fill(CMatrix& root)
{
    m_Timers.clear();
    for (CMatrix_Component* element : root.GetTimers())
        if (auto* timer = dynamic_cast<CTimer*>(element))
            m_Timers.push_back(timer);
    m_Values.clear();
    m_Drawn.clear();
    Sort();
}

int CTimerListRows::Compare(const CTimer* a, const CTimer* b, int column)
{
    if (!a || !b || column != kNameColumn)
        return 0;
    return CompareNatural(a->GetDisplayName(), b->GetDisplayName(), true);
}

void CTimerListRows::Sort()
{
    const int column = m_Sort.column;
    const bool ascending = m_Sort.ascending;
    // Columns other than the name compare as 0, so the stable sort leaves the present order.
    // Descending asks for order > 0 instead of reversing the result, so timers with equal names
    // keep their order too.
    std::stable_sort(m_Timers.begin(), m_Timers.end(), [column, ascending](const CTimer* a, const CTimer* b) {
        const int order = Compare(a, b, column);
        return ascending ? order < 0 : order > 0;
    });
    m_Values.clear();
    m_Drawn.clear();
}

void CTimerListRows::ClickHeader(int column)
{
    m_Sort.Click(column);
    Sort();
}

bool CTimerListRows::TakeValue(size_t row, const std::string& text, bool force)
{
    // Both vectors grow together: row 5 with 2 entries cached gives 6 of each. The false flags
    // tell a cell never drawn from one drawn with empty text.
    if (row >= m_Values.size())
    {
        m_Values.resize(row + 1);
        m_Drawn.resize(row + 1, false);
    }
    if (!force && m_Drawn[row] && m_Values[row] == text)
        return false;
    m_Values[row] = text;
    m_Drawn[row] = true;
    return true;
}

int CTimerListRows::Find(const CTimer* timer) const
{
    const auto it = std::find(m_Timers.begin(), m_Timers.end(), timer);
    return it == m_Timers.end() ? -1 : static_cast<int>(it - m_Timers.begin());
}

void CTimerListRows::RemoveRow(size_t row)
{
    if (row < m_Timers.size())
        m_Timers.erase(m_Timers.begin() + static_cast<std::ptrdiff_t>(row));
    m_Values.clear();
    m_Drawn.clear();
}
