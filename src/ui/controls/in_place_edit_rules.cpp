/*
 * Holds the arithmetic of in-cell editing as two pure functions that share no state. One turns
 * typed text into a clamped 32-bit number, the other places a drop-down list under a cell from
 * sizes the caller has already measured.
 */
#include "ui/controls/in_place_edit_rules.h"

#include <algorithm>
#include <cctype>
#include <climits>

int32_t EditTextToInteger(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = value * 10 + (text[i] - '0');
        // Stopping just past the limit keeps long digit runs from overflowing 64 bits. 2147483648
        // itself must pass, since negated it is INT32_MIN.
        if (value > int64_t{INT32_MAX} + 1)
            break;  // saturated either way
    }
    if (negative)
        value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

SDropListPlacement PlaceDropList(const SScreenRect& cell, int entries, int entryHeight, int widestEntry,
                                 int monitorBottom, int scrollBarWidth)
{
    SDropListPlacement placed;
    int height = std::max(entries, 0) * std::max(entryHeight, 0) + 2;
    int width = std::max(widestEntry, 0);
    const int space = monitorBottom - cell.bottom;
    if (space < height)
    {
        height = std::clamp(space, 0, 100);
        width += scrollBarWidth;
        placed.scrollBar = true;
    }
    // The second term wins once the list outgrows the cell: right edge 200 and width 150 give 42.
    const int x = std::min(cell.left - 8, cell.right - width - 8);
    placed.rect = {x, cell.bottom - 1, cell.right, cell.bottom - 1 + height};
    return placed;
}
