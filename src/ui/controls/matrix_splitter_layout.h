// The matrix window's 2 x 2 splitter geometry, without Qt: the header row and column keep their
// sizes and only the matrix pane gives way; 5-pixel bars between the panes can be dragged; the
// places of the first scroll bars (under the source header, right of the target header) hold the
// in/out strips.
#pragma once

#include "core/utility.h"

namespace matrix_splitter {

inline constexpr int kGap = 5;
inline constexpr int kMinHeader = 96;
inline constexpr int kMaxHeader = 4096;

struct SLayout
{
    SScreenRect panes[2][2];
    /// "Quellen" under the source header, "Senken" right of the target header.
    SScreenRect sourcesStrip;
    SScreenRect targetsStrip;
    /// The bar under the header row and the bar right of the header column.
    SScreenRect rowBar;
    SScreenRect columnBar;
};

/// The layout of a `width` x `height` splitter with header row `rowSize` and header column
/// `columnSize` high and wide; `scrollBar` is the matrix pane's scroll bar thickness.
SLayout Layout(int width, int height, int rowSize, int columnSize, int scrollBar);

/// A header size the user drags to: within 96 .. 4096 and leaving the gap on the window.
int DraggedSize(int pointer, int grab, int extent);

/// The strip's text font height: 16, or the thickness less 4 below 20 pixels.
inline int StripFontHeight(int thickness) { return thickness < 20 ? thickness - 4 : 16; }

}  // namespace matrix_splitter
