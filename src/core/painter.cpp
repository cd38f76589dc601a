/*
 * Colour scaling, two drawing helpers composed from IPainter calls, and rectangle arithmetic on
 * half-open pixel bounds.
 */
#include "core/painter.h"

#include <algorithm>

PaintColor paint_color::Scale(PaintColor c, int percent)
{
    // The product is taken in 64 bits before clamping: 200 at 150 percent gives 300, held at 255.
    auto part = [percent](uint32_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(int64_t{v} * percent / 100, 0, 255)); };
    return Rgb(part(Red(c)), part(Green(c)), part(Blue(c)));
}

void Draw3dRect(IPainter& painter, const SScreenRect& rect, PaintColor topLeft, PaintColor bottomRight)
{
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return;
    // The top and left strips stop one pixel short, so the top-right and bottom-left corners take
    // bottomRight.
    painter.FillRect({rect.left, rect.top, rect.right - 1, rect.top + 1}, topLeft);
    painter.FillRect({rect.left, rect.top, rect.left + 1, rect.bottom - 1}, topLeft);
    painter.FillRect({rect.right - 1, rect.top, rect.right, rect.bottom}, bottomRight);
    painter.FillRect({rect.left, rect.bottom - 1, rect.right, rect.bottom}, bottomRight);
}

void DrawTextOpaque(IPainter& painter, int x, int y, std::string_view text, PaintColor color, PaintColor background,
                    EPaintFont font)
{
    // The box goes first, or it would cover the text.
    painter.FillRect({x, y, x + painter.TextWidth(text, font), y + painter.TextHeight(font)}, background);
    painter.DrawText(x, y, text, color, font);
}

SScreenRect InflateRect(const SScreenRect& rect, int dx, int dy)
{
    // Shrinking too far inverts the rectangle: width 4 with dx -3 becomes -2.
    return {rect.left - dx, rect.top - dy, rect.right + dx, rect.bottom + dy};
}

bool RectsIntersect(const SScreenRect& a, const SScreenRect& b)
{
    // The emptiness tests matter: a zero-width 5..5 inside 0..10 would pass the overlap
    // comparisons alone.
    return a.left < a.right && a.top < a.bottom && b.left < b.right && b.top < b.bottom && a.left < b.right &&
           b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool RectContains(const SScreenRect& rect, int x, int y)
{
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}
