// The sort state of the editor's lists and the etched sort arrow of their headers, without Qt.
// A view keeps its sort state in one integer: the column, with bit 31 set for descending.
#pragma once

#include <cstdint>
#include <vector>

#include "core/utility.h"

struct SSortKey
{
    int column = -1;
    bool ascending = true;
    bool operator==(const SSortKey&) const = default;
};

/// Column = key & 0x7FFFFFFF; ascending while bit 31 is clear.
SSortKey DecodeSortKey(uint32_t key);
uint32_t EncodeSortKey(const SSortKey& key);

/// One line of the arrow (the end point not drawn), in the highlight or the shadow colour.
struct SArrowLine
{
    int x1, y1, x2, y2;
    bool highlight;
    bool operator==(const SArrowLine&) const = default;
};
/// The etched triangle at the right of header item `item` (o = twice a blank's width): pointing
/// up when ascending, down otherwise.
std::vector<SArrowLine> SortArrowLines(const SScreenRect& item, int o, bool ascending);
/// The text area of an item: the sorted column's is 3 x o narrower on the right; all are shrunk
/// by o on both sides; a pressed item's moves by (1, 2).
SScreenRect HeaderTextRect(const SScreenRect& item, int o, bool sorted, bool pressed);
