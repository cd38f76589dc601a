/*
 * Packs a column and its sort order into one integer and back, and derives a header item's text
 * area and arrow lines from its rectangle and o, keeping no state.
 */
#include "ui/controls/header_rules.h"

SSortKey DecodeSortKey(uint32_t key)
{
    return {static_cast<int>(key & 0x7FFFFFFFu), (key & 0x80000000u) == 0};
}

uint32_t EncodeSortKey(const SSortKey& key)
{
    // The mask keeps the column out of bit 31, so descending column 2 gives 0x80000002.
    return (static_cast<uint32_t>(key.column) & 0x7FFFFFFFu) | (key.ascending ? 0u : 0x80000000u);
}

std::vector<SArrowLine> SortArrowLines(const SScreenRect& r, int o, bool ascending)
{
    if (ascending)
        return {{r.right - 2 * o, o - 1, r.right - 3 * o / 2, r.bottom - o, true},
                {r.right - 3 * o / 2, r.bottom - o, r.right - 5 * o / 2 - 2, r.bottom - o, true},
                {r.right - 5 * o / 2 - 1, r.bottom - o - 1, r.right - 2 * o, o - 2, false}};
    return {{r.right - 3 * o / 2, o - 1, r.right - 2 * o - 1, r.bottom - o + 1, true},
            {r.right - 2 * o - 1, r.bottom - o, r.right - 5 * o / 2 - 1, o - 1, false},
            {r.right - 5 * o / 2 - 1, o - 1, r.right - 3 * o / 2, o - 1, false}};
}

SScreenRect HeaderTextRect(const SScreenRect& item, int o, bool sorted, bool pressed)
{
    SScreenRect r = item;
    if (pressed)
        r = {r.left + 1, r.top + 2, r.right + 1, r.bottom};
    // Leaves room for the arrow, whose lines start 3 * o / 2 from the right edge and reach about 5
    // * o / 2.
    if (sorted)
        r.right -= 3 * o;
    r.left += o;
    r.right -= o;
    return r;
}
