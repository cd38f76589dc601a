/*
 * Computes what a drag shows: the text lines of the dragged components and the rectangles to
 * invert when a highlight moves. These are pure functions on rectangles and lists that draw
 * nothing themselves.
 */
#include "ui/controls/drag_picture_rules.h"

#include <algorithm>

#include "core/matrix_component.h"

namespace drag_picture_rules {

// Reversed edges count as empty too, which is how an intersection of separate rectangles shows up.
bool IsEmpty(const SScreenRect& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

/// The parts of `r` outside `inner` (which lies within it): left and right strips between
/// inner's top and bottom, then the full-width strips above and below.
void Outside(const SScreenRect& r, const SScreenRect& inner, std::vector<SScreenRect>& out)
{
    const SScreenRect strips[] = {{r.left, inner.top, inner.left, inner.bottom},
                                  {inner.right, inner.top, r.right, inner.bottom},
                                  {r.left, r.top, r.right, inner.top},
                                  {r.left, inner.bottom, r.right, r.bottom}};
    for (const SScreenRect& s : strips)
        if (!IsEmpty(s))
            out.push_back(s);
}

}  // namespace drag_picture_rules

std::vector<SDragPictureLine> DragPictureLines(const std::vector<const CMatrix_Component*>& dragged)
{
    std::vector<SDragPictureLine> lines;
    for (const CMatrix_Component* component : dragged)
    {
        if (lines.size() == kDragPictureMaxLines)
            break;
        // Counts from 1, so the lines get the values 7, 14, 21 and so on. A null component still
        // takes a line, with dots for its name.
        const int j = static_cast<int>(lines.size()) + 1;
        lines.push_back({" " + (component ? component->GetDisplayName() : std::string("...")) + " ", 7 * j});
    }
    return lines;
}

// Inverting the returned parts turns the old highlight into the new one; the common part is left
// out, since inverting it would clear it. Moving from (0, 0, 10, 10) to (5, 0, 15, 10) yields (0,
// 0, 5, 10) and (10, 0, 15, 10).
std::vector<SScreenRect> HighlightInversions(const SScreenRect& shown, const SScreenRect& next)
{
    using drag_picture_rules::IsEmpty;
    std::vector<SScreenRect> out;
    if (IsEmpty(shown))
    {
        if (!IsEmpty(next))
            out.push_back(next);
        return out;
    }
    if (shown == next)
        return out;
    const SScreenRect meet{std::max(shown.left, next.left), std::max(shown.top, next.top),
                           std::min(shown.right, next.right), std::min(shown.bottom, next.bottom)};
    if (IsEmpty(meet))
    {
        out.push_back(shown);
        if (!IsEmpty(next))
            out.push_back(next);
        return out;
    }
    drag_picture_rules::Outside(shown, meet, out);
    drag_picture_rules::Outside(next, meet, out);
    return out;
}
