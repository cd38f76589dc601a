/*
 * Holds the picker's arithmetic apart from any widget: placing the grid, paging, hit testing,
 * typed numbers and wheel steps. Cells run row by row from firstIndex, which PlaceGrid sets and
 * paging shifts by whole pages. Ports count from 0, and the negative cells before them stand for
 * the special values.
 */
#include "ui/controls/select_ports_rules.h"

#include <algorithm>

namespace select_ports {

int CellWidth(int portCount)
{
    return portCount > 998 ? 36 : 28;
}

// The first cell is the one for no port: CellToValue turns -1 of a target picker, -2 of a source
// picker without "V" and -3 with it into kValueNone.
int FirstCell(const SPickerKind& kind)
{
    if (!kind.sources)
        return -1;
    return kind.virtualAllowed ? -3 : -2;
}

int ValueToCell(int32_t value)
{
    if (value == kValueVirtual)
        return -2;
    if (value == kValueDisconnect)
        return -1;
    return value < 0 ? -3 : value;
}

int32_t CellToValue(int cell, const SPickerKind& kind)
{
    if (cell >= 0)
        return cell;
    if (kind.sources && cell == -2 && kind.virtualAllowed)
        return kValueVirtual;
    if (kind.sources && cell == -1)
        return kValueDisconnect;
    return kValueNone;
}

std::string SpecialCellText(int cell, const SPickerKind& kind)
{
    if (!kind.sources)
        return {};
    if (cell == -1)
        return "D/C";
    if (cell == -2 && kind.virtualAllowed)
        return "V";
    return {};
}

SGrid PlaceGrid(const SPickerKind& kind, int x, int y, const SScreenRect& workArea, int current)
{
    SGrid grid;
    // Three places are added for the special cells in every kind. With 24 ports, n is 27, which
    // gives 5 columns and (27 + 4) / 5 = 6 rows.
    const int n = std::max(0, kind.portCount) + 3;
    grid.columns = n > 50 ? 10 : n < 6 ? n : 5;
    grid.rows = (n + grid.columns - 1) / grid.columns;
    grid.visibleRows = grid.rows;
    grid.cellWidth = CellWidth(kind.portCount);
    grid.firstIndex = FirstCell(kind);
    int height = grid.visibleRows * kCellHeight + kExtraHeight;
    if (y + height > workArea.bottom)
    {
        grid.visibleRows = std::max(1, (workArea.bottom - y - kExtraHeight) / kCellHeight);
        height = grid.visibleRows * kCellHeight + kExtraHeight;
        // Needed only when the rows were cut to fit the work area, since otherwise one page holds
        // all cells.
        while (current >= grid.firstIndex + grid.PageCells())
            grid.firstIndex += grid.PageCells();
    }
    grid.window = {x, y, x + grid.columns * grid.cellWidth + kExtraWidth, y + height};
    return grid;
}

int HitTest(const SGrid& grid, const SPickerKind& kind, int px, int py)
{
    const int width = grid.window.Width();
    const int height = grid.window.Height();
    // Rejects the margins before dividing, because a small negative offset would otherwise round
    // to column or row 0.
    if (px < 2 || px >= width - 2 || py < kStrip + 2 || py >= height - kStrip - 2)
        return kNoCell;
    const int k = (px - 2) / grid.cellWidth;
    const int j = (py - kStrip - 2) / kCellHeight;
    if (k >= grid.columns || j >= grid.visibleRows)
        return kNoCell;
    const int index = grid.firstIndex + j * grid.columns + k;
    return index >= kNoCell && index < kind.portCount ? index : kNoCell;
}

SScreenRect CellRect(const SGrid& grid, int k, int j)
{
    const int left = 2 + k * grid.cellWidth;
    const int top = kStrip + 2 + j * kCellHeight;
    return {left, top, left + grid.cellWidth, top + kCellHeight};
}

bool CanPageUp(const SGrid& grid)
{
    return grid.firstIndex >= 0;
}

bool CanPageDown(const SGrid& grid, int portCount)
{
    return grid.firstIndex + grid.PageCells() < portCount;
}

bool PageUp(SGrid& grid)
{
    if (!CanPageUp(grid))
        return false;
    grid.firstIndex -= grid.PageCells();
    return true;
}

bool PageDown(SGrid& grid, int portCount)
{
    if (!CanPageDown(grid, portCount))
        return false;
    grid.firstIndex += grid.PageCells();
    return true;
}

SRange RangeOf(int index, int span)
{
    // Both ends are inclusive, and a special cell is always a range of one.
    if (index < 0)
        return {index, index};
    return {index, index + std::max(1, span) - 1};
}

bool IsBlocked(int index, int hot, int span, int portCount, const std::vector<EPortState>& ports)
{
    if (index >= 0 && index < portCount && static_cast<size_t>(index) < ports.size() &&
        ports[static_cast<size_t>(index)] == EPortState::Used)
        return true;
    // A choice running past the last port blocks its whole range: with 16 ports, span 4 and hot
    // 14, 14 + 4 exceeds 16, so cells 14 and 15 are blocked.
    return hot >= 0 && RangeOf(hot, span).Contains(index) && hot + std::max(1, span) > portCount;
}

bool CTypedNumber::Key(char key, int hot, int portCount)
{
    // If the hot cell moved since the last key, typing starts afresh.
    if (m_Number != hot + 1)
        m_Number = 0;
    if (key >= '0' && key <= '9')
    {
        const int next = m_Number * 10 + (key - '0');
        // A digit that would exceed the port count is refused and the number stays: with 24 ports,
        // 15 followed by 9 remains 15.
        if (next > portCount)
            return false;
        m_Number = next;
    }
    else if (key == '\b')
        m_Number /= 10;
    else if (key == ' ')
        m_Number = 0;
    else
        return false;
    return m_Number <= portCount;
}

// Counts pages from -1: with 25 cells a page, hot 30 gives 24.
int FirstIndexShowing(const SGrid& grid, int hot)
{
    const int page = std::max(1, grid.PageCells());
    int first = -1;
    while (hot >= first + page)
        first += page;
    return first;
}

// Returns at most one step per call and drops the excess. A sum equal to the threshold does not
// count yet, and opposite turns cancel out.
int CWheelSum::Add(int delta)
{
    m_Sum += delta;
    if (m_Sum > kWheelThreshold)
    {
        m_Sum = 0;
        return 1;
    }
    if (m_Sum < -kWheelThreshold)
    {
        m_Sum = 0;
        return -1;
    }
    return 0;
}

}  // namespace select_ports
