// The drop side of a component drag, without Qt: the lines of the drag picture (the display
// names of the dragged components, at most 36, on ever lighter greys) and the strips to invert
// when the highlight rectangle moves (the screen always shows exactly the new rectangle).
#pragma once

#include <string>
#include <vector>

#include "core/utility.h"

class CMatrix_Component;

/// Lines the picture shows at most.
inline constexpr size_t kDragPictureMaxLines = 36;

struct SDragPictureLine
{
    std::string text;  ///< " name " (" ... " for an entry without a component)
    int grey = 0;      ///< background RGB(grey, grey, grey): 7 x line number (from 1)
};

/// The picture's lines for the dragged components in drag order.
std::vector<SDragPictureLine> DragPictureLines(const std::vector<const CMatrix_Component*>& dragged);

/// The rectangles to invert so that a screen showing `shown` (empty: nothing) shows `next`: both
/// whole when they do not meet, else of each the up to four strips outside their intersection
/// (left, right, above, below), the old rectangle's first; nothing when they are equal.
std::vector<SScreenRect> HighlightInversions(const SScreenRect& shown, const SScreenRect& next);
