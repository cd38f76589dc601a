#pragma once

// The timer list without the toolkit: the configuration's count timers in list order, sorted by
// the chosen column (names in natural order, the other columns keep the order), and the value
// cache that lets the 100 ms refresh redraw only the value cells whose text changed.

#include <cstddef>
#include <string>
#include <vector>

#include "ui/views/sort_key.h"

class CMatrix;
class CTimer;

class CTimerListRows
{
public:
    static constexpr int kImageColumn = 0;
    static constexpr int kNameColumn = 1;
    static constexpr int kValueColumn = 2;
    static constexpr int kColumnCount = 3;

    /// The timers of `root` (empty entries skipped), sorted; the value cache is emptied.
    void Fill(CMatrix& root);
    const std::vector<CTimer*>& Timers() const { return m_Timers; }
    /// A heading click: the sort column again turns the order, another one sorts ascending.
    void ClickHeader(int column);
    int GetSortColumn() const { return m_Sort.column; }
    bool IsAscending() const { return m_Sort.ascending; }
    /// Row order of two timers by `column`: negative, 0 or positive; 0 when either is null.
    static int Compare(const CTimer* a, const CTimer* b, int column);
    /// The row's value text to draw: true (and remembered) when `force` is set or it differs
    /// from the text drawn last in that row.
    bool TakeValue(size_t row, const std::string& text, bool force);
    /// The row of a timer, or -1.
    int Find(const CTimer* timer) const;
    /// Forgets a row (its timer was deleted); the cache is emptied, as rows below move up.
    void RemoveRow(size_t row);

private:
    void Sort();

    std::vector<CTimer*> m_Timers;
    std::vector<std::string> m_Values;
    std::vector<bool> m_Drawn;
    SListSortKey m_Sort{kNameColumn, true};
};
