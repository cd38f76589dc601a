// The rules of the group list pages (GPI groups, pseudo-device groups), without Qt: which
// buttons work for a selection, which row is selected after a refill, how Up and Down move a
// group in the configuration's array and what the "Show" column says.
#pragma once

#include <string>
#include <utility>

namespace group_list {

struct SButtons
{
    bool modify = false;
    bool remove = false;
    bool up = false;
    bool down = false;
};

/// Modify and Remove while a row is selected; Up unless it is the first, Down unless the last.
SButtons Buttons(int selectedRow, int rowCount);

/// The row selected after a refill: the selected group's row (`groupRow`, -1 when there is none
/// or it is gone), else the remembered row, else the row above it; -1 for none.
int RowAfterFill(int groupRow, int rememberedRow, int rowCount);

/// "Both" when the group's members also show among all of their kind, else "Group".
std::string ShowText(bool shownAlsoInGeneral);

/// Swaps the element at `row` with its neighbour `delta` (-1 up, +1 down) in an array with
/// GetSize/GetAt/SetAt; false (nothing moved) at either end.
template <class Array>
bool MoveInArray(Array& array, int row, int delta)
{
    const int other = row + delta;
    if (row < 0 || other < 0 || row >= array.GetSize() || other >= array.GetSize())
        return false;
    auto* moved = array.GetAt(row);
    array.SetAt(row, array.GetAt(other));
    array.SetAt(other, moved);
    return true;
}

}  // namespace group_list
