// The rules of the editor's report lists, without Qt: column widths fitted to the client, the
// current cell of the focused row (drawn unselected inside a selected row, framed in black),
// where a keyboard context menu opens, and the first-column order.
#pragma once

#include <string_view>
#include <utility>

#include "core/utility.h"

/// Client width less the other columns (and a scroll bar when asked); no lower bound.
int FitColumnWidth(int clientWidth, int otherColumns, bool scrollBar, int scrollBarWidth);
/// The rest split in two: rest / 2 and rest - rest / 2.
std::pair<int, int> FitTwoColumnWidths(int clientWidth, int otherColumns, bool scrollBar, int scrollBarWidth);

/// A cell of a selected row is drawn selected unless it is the current cell of the focused row.
bool CellDrawnSelected(bool rowSelected, bool rowFocused, int column, int currentColumn);

enum class EFocusFrame
{
    Platform,  ///< no current column, no grid lines: the platform's own focus rectangle
    Row,       ///< grid lines, no current column: a black frame around the row
    Cell       ///< a current column: a black frame around that cell
};
EFocusFrame FocusFrameKind(int currentColumn, bool gridLines);
/// The frame's rectangle: the row (bottom raised by a border with grid lines) or the cell (with
/// grid lines its bottom raised and, unless it is the first column, its left moved right by a
/// border).
SScreenRect FocusFrameRect(EFocusFrame kind, const SScreenRect& row, const SScreenRect& cell, bool gridLines,
                           bool firstColumn, int border);

/// A context menu asked for from the keyboard opens at the selection mark's icon: 15 right of
/// its left, 4 above its bottom.
std::pair<int, int> KeyboardMenuPoint(const SScreenRect& icon);

/// The order of SortByFirstColumnText: natural, empty texts first.
int CompareFirstColumnText(std::string_view a, std::string_view b);
