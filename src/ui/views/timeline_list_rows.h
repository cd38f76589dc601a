#pragma once

// The event list without the toolkit: the configuration's scheduled events with the start of
// their next occurrence, sorted by the chosen column (time, then name, then system name; the
// tag; the name, then the tag), names in natural order.

#include <cstdint>
#include <string>
#include <vector>

#include "ui/views/sort_key.h"

class CMatrix;
class CTimeline_Event;

struct STimelineListRow
{
    CTimeline_Event* event = nullptr;
    /// The begin of the first occurrence not ended by the time of the fill (0: none).
    uint64_t next = 0;
};

class CTimelineListRows
{
public:
    static constexpr int kTimeColumn = 0;
    static constexpr int kTagColumn = 1;
    static constexpr int kNameColumn = 2;

    /// The events of `root` at `now`, sorted.
    void Fill(CMatrix& root, uint64_t now);
    const std::vector<STimelineListRow>& Rows() const { return m_Rows; }
    /// A heading click: the sort column again turns the order, another one sorts ascending.
    void ClickHeader(int column);
    int GetSortColumn() const { return m_Sort.column; }
    bool IsAscending() const { return m_Sort.ascending; }
    /// Row order by `column`: negative, 0 or positive; 0 when either has no event.
    static int Compare(const STimelineListRow& a, const STimelineListRow& b, int column);
    /// The text of a cell.
    static std::string CellText(const STimelineListRow& row, int column);

private:
    void Sort();

    std::vector<STimelineListRow> m_Rows;
    SListSortKey m_Sort{kTimeColumn, true};
};
