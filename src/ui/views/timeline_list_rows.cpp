/*
 * Builds and orders the rows of an event list: Fill collects the events and looks up when each
 * begins next, Sort orders them through Compare, and CellText makes the texts on demand. The rows
 * hold plain event pointers and begins found at fill time, so Fill must run again once an event is
 * deleted or time has moved on.
 */
#include "ui/views/timeline_list_rows.h"

#include <algorithm>

#include "core/precise_clock.h"
#include "core/utility.h"
#include "model/matrix.h"
#include "timing/timeline_event.h"

void CTimelineListRows::Fill(CMatrix& root, uint64_t now)
{
    m_Rows.clear();
    const uint64_t second = now - now % kTicksPerSecond;
    // Elements that are not events are left out; an event with no further occurrence keeps its
    // row, with `next` 0.
    for (CMatrix_Component* element : root.GetTimelineEvents())
        if (auto* event = dynamic_cast<CTimeline_Event*>(element))
            m_Rows.push_back({event, event->FindOccurrence(second).begin});
    Sort();
}

int CTimelineListRows::Compare(const STimelineListRow& a, const STimelineListRow& b, int column)
{
    if (!a.event || !b.event)
        return 0;
    const auto natural = [](const std::string& x, const std::string& y) { return CompareNatural(x, y, true); };
    switch (column)
    {
    case kTimeColumn:
    {
        // The signed casts let the difference go negative. Begins less than a second apart divide
        // to 0 and fall through to the names.
        const int64_t seconds = (static_cast<int64_t>(a.next) - static_cast<int64_t>(b.next)) /
                                static_cast<int64_t>(kTicksPerSecond);
        if (seconds != 0)
            return seconds < 0 ? -1 : 1;
        if (const int byName = natural(a.event->GetName(), b.event->GetName()))
            return byName;
        return natural(a.event->GetSystemName(), b.event->GetSystemName());
    }
    case kTagColumn:
        return natural(a.event->GetSystemName(), b.event->GetSystemName());
    case kNameColumn:
        if (const int byName = natural(a.event->GetName(), b.event->GetName()))
            return byName;
        return natural(a.event->GetSystemName(), b.event->GetSystemName());
    default:
        return 0;
    }
}

std::string CTimelineListRows::CellText(const STimelineListRow& row, int column)
{
    if (!row.event)
        return {};
    switch (column)
    {
    case kTimeColumn:
        return row.next ? FormatDateTime(row.next) : std::string();
    case kTagColumn:
        return row.event->GetSystemName();
    case kNameColumn:
        return row.event->GetName();
    default:
        return {};
    }
}

void CTimelineListRows::Sort()
{
    const int column = m_Sort.column;
    const bool ascending = m_Sort.ascending;
    // Descending order flips the test instead of reversing the list, so equal rows keep their
    // previous order either way.
    std::stable_sort(m_Rows.begin(), m_Rows.end(), [column, ascending](const STimelineListRow& a, const STimelineListRow& b) {
        const int order = Compare(a, b, column);
        return ascending ? order < 0 : order > 0;
    });
}

void CTimelineListRows::ClickHeader(int column)
{
    m_Sort.Click(column);
    Sort();
}
