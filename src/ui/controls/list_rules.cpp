/*
 * Stateless functions that turn plain numbers into widths, flags and rectangles. For the focus
 * frame, FocusFrameKind is asked first and its answer goes into FocusFrameRect.
 */
#include "ui/controls/list_rules.h"

int FitColumnWidth(int clientWidth, int otherColumns, bool scrollBar, int scrollBarWidth)
{
    return clientWidth - otherColumns - (scrollBar ? scrollBarWidth : 0);
}

std::pair<int, int> FitTwoColumnWidths(int clientWidth, int otherColumns, bool scrollBar, int scrollBarWidth)
{
    const int rest = FitColumnWidth(clientWidth, otherColumns, scrollBar, scrollBarWidth);
    // The second part is the remainder, not another rest / 2, so both always add up to the rest.
    return {rest / 2, rest - rest / 2};
}

bool CellDrawnSelected(bool rowSelected, bool rowFocused, int column, int currentColumn)
{
    return rowSelected && !(rowFocused && currentColumn >= 0 && column == currentColumn);
}

EFocusFrame FocusFrameKind(int currentColumn, bool gridLines)
{
    // A current column outranks grid lines: the frame goes around the cell even when the grid is
    // on.
    if (currentColumn >= 0)
        return EFocusFrame::Cell;
    return gridLines ? EFocusFrame::Row : EFocusFrame::Platform;
}

SScreenRect FocusFrameRect(EFocusFrame kind, const SScreenRect& row, const SScreenRect& cell, bool gridLines,
                           bool firstColumn, int border)
{
    if (kind == EFocusFrame::Row)
        return {row.left, row.top, row.right, row.bottom - border};
    SScreenRect r = cell;
    if (gridLines)
    {
        // Without grid lines the cell comes back unchanged. Platform takes this path too, since
        // only Row is told apart above.
        r.bottom -= border;
        if (!firstColumn)
            r.left += border;
    }
    return r;
}

std::pair<int, int> KeyboardMenuPoint(const SScreenRect& icon)
{
    return {icon.left + 15, icon.bottom - 4};
}

int CompareFirstColumnText(std::string_view a, std::string_view b)
{
    return CompareNatural(a, b, true);
}
