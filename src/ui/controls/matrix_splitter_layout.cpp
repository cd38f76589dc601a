/*
 * Computes the splitter's rectangles from its sizes alone and limits a dragged header size; no
 * state is kept between calls.
 */
#include "ui/controls/matrix_splitter_layout.h"

#include <algorithm>

namespace matrix_splitter {

SLayout Layout(int width, int height, int rowSize, int columnSize, int scrollBar)
{
    const int w0 = columnSize;
    const int h0 = rowSize;
    const int x1 = w0 + kGap;
    const int y1 = h0 + kGap;
    // A window smaller than the headers is treated as if it just held them, so the matrix pane
    // shrinks to zero and never gets a negative size.
    const int right = std::max(width, x1);
    const int bottom = std::max(height, y1);
    const int barRight = std::max(x1, right - scrollBar);
    const int barBottom = std::max(y1, bottom - scrollBar);
    SLayout layout;
    layout.panes[0][0] = {0, 0, w0, h0};
    layout.panes[0][1] = {x1, 0, barRight, h0};
    layout.panes[1][0] = {0, y1, w0, barBottom};
    layout.panes[1][1] = {x1, y1, right, bottom};
    layout.targetsStrip = {barRight, 0, right, h0};
    layout.sourcesStrip = {0, barBottom, w0, bottom};
    layout.rowBar = {0, h0, right, y1};
    layout.columnBar = {w0, 0, x1, bottom};
    return layout;
}

int DraggedSize(int pointer, int grab, int extent)
{
    // The outer max keeps the upper bound from falling below kMinHeader, which std::clamp
    // requires: an extent of 80 gives 75, raised to 96.
    const int most = std::max(kMinHeader, std::min(kMaxHeader, extent - kGap));
    return std::clamp(pointer - grab, kMinHeader, most);
}

}  // namespace matrix_splitter
