/*
 * Computes the pop-up's geometry and row contents from plain numbers and flags, without keeping
 * any state. Place fixes the window and the two opening directions; Layout and Outline then need
 * those same directions, or the parts, the tab and the close box would not match the window.
 * LayerRow stands apart and turns the facts about one layer into texts, a check box kind and a
 * highlight.
 */
#include "ui/views/select_node_rules.h"

#include <algorithm>
#include <cstdio>

namespace select_node {

SPlacement Place(int centreX, int centreY, int cellWidth, int cellHeight, int layers, int gpis,
                 const SScreenRect& workArea)
{
    const int rows = std::clamp(layers, 0, kMaxLayerRows);
    const int gpiRows = std::max(0, gpis);
    // Four layers without GPI rows give 72 + 90 = 162; twenty layers with two GPI rows give 288 +
    // 36 + 90 + 3 = 417.
    const int height = kRowHeight * rows + kRowHeight * gpiRows + 90 + (gpiRows > 0 ? 3 : 0);
    SPlacement placement;
    int left = centreX + cellWidth / 2;
    int top = centreY;
    // Half a cell is kept free below as well. When turned up, the window's bottom edge lies at the
    // cell's centre.
    if (top + height + cellHeight / 2 > workArea.bottom)
    {
        placement.downwards = false;
        top -= height;
    }
    if (left + kWidth > workArea.right)
    {
        placement.rightwards = false;
        // Takes back the half cell added above and goes one cell further left: centre 1900 with a
        // 24 wide cell gives 1912, then 1575, so the right edge is at 1888.
        left -= kWidth + cellWidth;
    }
    placement.window = {left, top, left + kWidth, top + height};
    return placement;
}

SLayout Layout(int width, int height, int layers, bool rightwards)
{
    const int n = std::clamp(layers, 0, kMaxLayerRows);
    SScreenRect b{0, 0, width, height};
    if (rightwards)
        b.left += kTabWidth;
    else
        b.right -= kTabWidth;
    b = {b.left + 2, b.top + 2, b.right - 2, b.bottom - 2};
    SLayout layout;
    layout.body = b;
    layout.edit = {b.left + 6, b.top + 6, b.right - 13, b.top + 24};
    layout.layers = {b.left + 6, b.top + 30, b.right - 13, b.top + 30 + kRowHeight * n};
    // Gets the space between the layers and the check boxes. Without GPI rows its bottom lies
    // above its top (110 and 106 for a height of 162), so it is usable only when there are such
    // rows.
    layout.gpis = {b.left + 6, b.top + kRowHeight * n + 36, b.right - 13, b.bottom - 54};
    layout.blind = {b.left + 4, b.bottom - 50, b.right - 13, b.bottom - 34};
    layout.persistent = {layout.blind.left, layout.blind.top + 16, layout.blind.right, layout.blind.bottom + 16};
    // Shifting by 7 swaps the side margins of 6 and 13, which leaves the wider one on the left
    // where the close box now is.
    if (!rightwards)
        for (SScreenRect* r : {&layout.edit, &layout.layers, &layout.gpis, &layout.blind, &layout.persistent})
            *r = {r->left + 7, r->top, r->right + 7, r->bottom};
    const int closeLeft = rightwards ? width - 13 : 2;
    layout.closeBox = {closeLeft, 3, closeLeft + kCloseGlyph, 3 + kCloseGlyph};
    return layout;
}

std::array<SPoint, 5> Outline(int w, int h, bool downwards, bool rightwards)
{
    const int t = kTabWidth;
    if (downwards && rightwards)
        return {{{0, 0}, {w, 0}, {w, h}, {t, h}, {t, 22}}};
    // The polygon closes from its last point to its first. Opening downwards puts the tab at the
    // top, opening upwards at the bottom.
    if (downwards)
        return {{{0, 0}, {w, 0}, {w - t, 21}, {w - t, h}, {0, h}}};
    if (rightwards)
        return {{{t, 0}, {w, 0}, {w, h}, {0, h}, {t, h - 22}}};
    return {{{0, 0}, {w - t, 0}, {w - t, h - 22}, {w, h}, {0, h}}};
}

SLayerRow LayerRow(const SLayerFacts& facts)
{
    SLayerRow row;
    row.title = facts.name;
    char text[32];
    if (facts.targetOnLayer)
    {
        if (facts.targetRestricted)
            row.target = "T: -V-";
        else
        {
            // Indexes count from 0 and ports from 1, so index 2 shows as "T: 00003".
            std::snprintf(text, sizeof text, "T: %05d", facts.targetIndex + 1);
            row.target = text;
        }
    }
    if (facts.sourceOnLayer)
    {
        if (facts.sourceRestricted)
            row.source = "S: -V-";
        else
        {
            std::snprintf(text, sizeof text, "S: %05d", facts.sourceIndex + 1);
            row.source = text;
        }
    }
    const bool both = facts.sourceOnLayer && facts.targetOnLayer;
    // A signal that refuses to feed itself gets no box on its own crosspoint; otherwise being on
    // the layer with both signals is enough. The highlight below does not depend on this.
    if (both && (!facts.sameSignal || !facts.noLoopback))
        row.check = facts.enabled ? ECheck::Checked : ECheck::Unchecked;
    row.highlighted = both && facts.feeds;
    return row;
}

}  // namespace select_node
