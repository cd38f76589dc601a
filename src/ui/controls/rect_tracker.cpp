/*
 * Keeps a rectangle that the user moves or resizes by up to eight handles, and paints its frame,
 * hatching and handles. Begin hit-tests the point and stores the hit, the starting point and the
 * original rectangle; Move derives the new rectangle from that stored state and passes it to
 * AdjustRect; End or Cancel drops the state. Edges may be inverted during a drag, so geometry is
 * normalised before it is tested or drawn. Hit testing and painting share the same handle mask and
 * handle rectangles, which keeps what is seen and what can be grabbed the same.
 */
#include "ui/controls/rect_tracker.h"

#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace rect_tracker {

// Puts the edges in order: {10, 0, 4, 8} becomes {4, 0, 10, 8}.
SScreenRect Normalized(const SScreenRect& r)
{
    return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
            std::max(r.top, r.bottom)};
}

SScreenRect Inflated(const SScreenRect& r, int by)
{
    return {r.left - by, r.top - by, r.right + by, r.bottom + by};
}

// The right and bottom edges are exclusive, so an empty or inverted rectangle contains no point;
// callers normalise first.
bool Contains(const SScreenRect& r, int x, int y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

/// Where each handle sits: x from the left (0) or right (1) edge, y from the top or bottom, whether
/// centred across, and its offset in handle sizes.
struct SHandleInfo
{
    int right, bottom, centreX, centreY, handleX, handleY;
};
// The index is the hit code that HitTest returns and the bit number in the handle mask: the
// corners clockwise from top left (0 to 3), then top, right, bottom and left (4 to 7). The three
// must keep the same order. An offset of -1 pulls a handle back inside the exclusive right or
// bottom edge.
constexpr SHandleInfo kHandles[8] = {{0, 0, 0, 0, 0, 0},  {1, 0, 0, 0, -1, 0}, {1, 1, 0, 0, -1, -1},
                                     {0, 1, 0, 0, 0, -1}, {0, 0, 1, 0, 0, 0},  {1, 0, 0, 1, -1, 0},
                                     {0, 1, 1, 0, 0, -1}, {0, 0, 0, 1, 0, 0}};

/// Which edges a hit moves: left, top, right, bottom.
struct SMoves
{
    bool left, top, right, bottom;
};
// The middle moves all four edges, which shifts the rectangle without resizing it; an unknown code
// moves none.
SMoves MovesOf(int hit)
{
    switch (hit)
    {
    case CRectTrackerEx::eeHitTopLeft:
        return {true, true, false, false};
    case CRectTrackerEx::eeHitTopRight:
        return {false, true, true, false};
    case CRectTrackerEx::eeHitBottomRight:
        return {false, false, true, true};
    case CRectTrackerEx::eeHitBottomLeft:
        return {true, false, false, true};
    case CRectTrackerEx::eeHitTop:
        return {false, true, false, false};
    case CRectTrackerEx::eeHitRight:
        return {false, false, true, false};
    case CRectTrackerEx::eeHitBottom:
        return {false, false, false, true};
    case CRectTrackerEx::eeHitLeft:
        return {true, false, false, false};
    case CRectTrackerEx::eeHitMiddle:
        return {true, true, true, true};
    default:
        return {false, false, false, false};
    }
}

/// A grid coordinate: the two low bits cleared (negative values towards minus infinity).
int Grid(int v)
{
    // For example 7 becomes 4 and -1 becomes -4, so the grid is even across zero.
    return v & ~3;
}

}  // namespace rect_tracker

// At two handle sizes a side still holds two default handles next to each other, so GetHandleSize
// need not shrink them.
CRectTrackerEx::CRectTrackerEx() : m_sizeMinX(2 * kDefaultHandleSize), m_sizeMinY(2 * kDefaultHandleSize) {}

// The outer bounds with all decorations. With 5-pixel handles outside and a solid line, the
// rectangle grows by 4 + 1 = 5 on each side, which matches the handles' outer edges in
// GetHandleRect.
SScreenRect CRectTrackerEx::GetTrueRect() const
{
    int by = 0;
    if (m_nStyle & (eeResizeOutside | eeHatchedBorder))
        by += GetHandleSize() - 1;
    if (m_nStyle & (eeSolidLine | eeDottedLine))
        ++by;
    return rect_tracker::Inflated(rect_tracker::Normalized(m_rect), by);
}

// Handles that are not outside shrink to half the shorter side, so opposite ones do not overlap:
// size 6 in a 20 x 8 rectangle becomes 4, and an empty rectangle gives 0. A null `rect` means the
// tracked one.
int CRectTrackerEx::GetHandleSize(const SScreenRect* rect) const
{
    const SScreenRect& r = rect ? *rect : m_rect;
    int size = m_nHandleSize;
    if (!(m_nStyle & eeResizeOutside))
    {
        const int sizeMax = std::min(std::abs(r.right - r.left), std::abs(r.bottom - r.top));
        if (size * 2 > sizeMax)
            size = sizeMax / 2;
    }
    return size;
}

// Bits 0 to 3, the corners, are always set. 0x50 adds top and bottom, 0xA0 right and left, once
// that side has room for three full handles and 5 pixels more: with size 5, from 20 pixels on.
uint32_t CRectTrackerEx::GetHandleMask() const
{
    uint32_t mask = 0x0F;
    const int size = m_nHandleSize * 3;
    if (std::abs(m_rect.right - m_rect.left) - size >= 5)
        mask |= 0x50;
    if (std::abs(m_rect.bottom - m_rect.top) - size >= 5)
        mask |= 0xA0;
    return mask;
}

SScreenRect CRectTrackerEx::GetHandleRect(int handle) const
{
    SScreenRect r = rect_tracker::Normalized(m_rect);
    if (m_nStyle & (eeSolidLine | eeDottedLine))
        r = rect_tracker::Inflated(r, 1);
    const int size = GetHandleSize();
    // Growing by one less than the handle size lets each outside corner handle still cover the
    // corner pixel of the frame.
    if (m_nStyle & eeResizeOutside)
        r = rect_tracker::Inflated(r, size - 1);
    const rect_tracker::SHandleInfo& h = rect_tracker::kHandles[handle & 7];
    // With 5-pixel inside handles and no line on {0, 0, 40, 20}, handle 5 (right) gets left = 40 -
    // 5 = 35 and top = 15 / 2 = 7.
    int left = (h.right ? r.right : r.left) + size * h.handleX + h.centreX * (r.Width() - size) / 2;
    int top = (h.bottom ? r.bottom : r.top) + size * h.handleY + h.centreY * (r.Height() - size) / 2;
    return {left, top, left + size, top + size};
}

int CRectTrackerEx::HitTest(int x, int y) const
{
    if (!rect_tracker::Contains(GetTrueRect(), x, y))
        return eeHitNothing;
    if (!(m_nStyle & (eeResizeInside | eeResizeOutside)))
        return eeHitMiddle;
    const uint32_t mask = GetHandleMask();
    // Corners come first, so they win where handles overlap.
    for (int i = 0; i < 8; ++i)
        if ((mask & (1u << i)) && rect_tracker::Contains(GetHandleRect(i), x, y))
            return i;
    if (!(m_nStyle & eeHatchedBorder))
    {
        SScreenRect r = rect_tracker::Normalized(m_rect);
        if (m_nStyle & (eeSolidLine | eeDottedLine))
            r = rect_tracker::Inflated(r, 1);
        if (!rect_tracker::Contains(r, x, y))
            return eeHitNothing;  // between the handles outside the frame
    }
    return eeHitMiddle;
}

// Enforces the minimum size by moving the dragged edge and keeping the opposite one. A null
// rectangle, a move of the whole and a miss are left alone.
void CRectTrackerEx::AdjustRect(int hit, SScreenRect* rect)
{
    if (!rect || hit == eeHitMiddle || hit < 0)
        return;
    const rect_tracker::SMoves moves = rect_tracker::MovesOf(hit);
    const auto fix = [this](int& moved, int opposite, int width, int minimum, int sign) {
        const int abs = m_bAllowInvert ? std::abs(width) : width;
        if (abs >= minimum)
            return;
        // Keeps the side on which the edge was dragged. With left 10, minimum 8 and a width of -3,
        // the right edge becomes 2 if inverting is allowed; otherwise `abs` is -3 too, the
        // direction is 1 and the edge becomes 18. Zero width is handled apart to avoid dividing by
        // zero.
        const int direction = abs != 0 ? width / abs : 1;
        moved = opposite + sign * direction * minimum;
    };
    const int width = rect->right - rect->left;
    const int height = rect->bottom - rect->top;
    if (moves.right)
        fix(rect->right, rect->left, width, m_sizeMinX, +1);
    else if (moves.left)
        fix(rect->left, rect->right, width, m_sizeMinX, -1);
    if (moves.bottom)
        fix(rect->bottom, rect->top, height, m_sizeMinY, +1);
    else if (moves.top)
        fix(rect->top, rect->bottom, height, m_sizeMinY, -1);
}

bool CRectTrackerEx::Begin(int x, int y, bool allowInvert)
{
    const int hit = HitTest(x, y);
    if (hit < 0)
        return false;
    m_bAllowInvert = allowInvert;
    m_Tracking = STracking{hit, x, y, m_rect};
    return true;
}

// Starts from an empty rectangle and drags its bottom right corner. That empty rectangle is also
// the stored original, so Cancel returns to it and not to the rectangle held before.
void CRectTrackerEx::BeginRubberBand(int x, int y, bool allowInvert)
{
    m_bAllowInvert = allowInvert;
    m_rect = {x, y, x, y};
    m_Tracking = STracking{eeHitBottomRight, x, y, m_rect};
}

void CRectTrackerEx::Move(int x, int y)
{
    if (!m_Tracking)
        return;
    const rect_tracker::SMoves moves = rect_tracker::MovesOf(m_Tracking->hit);
    const int dx = x - m_Tracking->startX;
    const int dy = y - m_Tracking->startY;
    // Starts from the original each time, not from the last result, so corrections by AdjustRect
    // do not add up and the edge follows the pointer again once it returns.
    SScreenRect r = m_Tracking->original;
    if (moves.left)
        r.left += dx;
    if (moves.right)
        r.right += dx;
    if (moves.top)
        r.top += dy;
    if (moves.bottom)
        r.bottom += dy;
    m_rect = r;
    AdjustRect(m_Tracking->hit, &m_rect);
}

bool CRectTrackerEx::End(int x, int y)
{
    if (!m_Tracking)
        return false;
    Move(x, y);
    // Compared before the reset, which destroys the original.
    const bool changed = !(m_rect == m_Tracking->original);
    m_Tracking.reset();
    return changed;
}

// The result is false in every case, as for a drag that changed nothing.
bool CRectTrackerEx::Cancel()
{
    if (m_Tracking)
        m_rect = m_Tracking->original;
    m_Tracking.reset();
    return false;
}

// Snaps after the minimum size is applied. Unlike the base, it also acts on a move of the whole,
// so all four edges end on multiples of 4.
void CRectTracker_Console::AdjustRect(int hit, SScreenRect* rect)
{
    CRectTrackerEx::AdjustRect(hit, rect);
    if (!rect)
        return;
    rect->left = rect_tracker::Grid(rect->left);
    rect->top = rect_tracker::Grid(rect->top);
    rect->right = rect_tracker::Grid(rect->right);
    rect->bottom = rect_tracker::Grid(rect->bottom);
    // Snapping can make edges meet: 5 and 7 both become 4. The 32 added is itself a multiple of 4,
    // so the edge stays on the grid.
    if (rect->bottom == rect->top)
        rect->bottom = rect->top + 32;
    if (rect->right == rect->left)
        rect->right = rect->left + 32;
}

void DrawTracker(QPainter& painter, const CRectTrackerEx& tracker)
{
    painter.save();
    const SScreenRect n = rect_tracker::Normalized(tracker.m_rect);
    const QRect r(n.left, n.top, n.Width(), n.Height());
    if (tracker.m_nStyle & (CRectTrackerEx::eeSolidLine | CRectTrackerEx::eeDottedLine))
    {
        painter.setPen(QPen(Qt::black, 0,
                            tracker.m_nStyle & CRectTrackerEx::eeDottedLine ? Qt::DotLine : Qt::SolidLine));
        painter.setBrush(Qt::NoBrush);
        // For a rectangle from 0 to 10, drawRect gets origin -1 and width 11 and so paints columns
        // -1 and 10, both just outside.
        painter.drawRect(r.adjusted(-1, -1, 0, 0));  // one pixel outside the rectangle
    }
    if (tracker.m_nStyle & (CRectTrackerEx::eeHatchInside | CRectTrackerEx::eeHatchedBorder))
    {
        const QBrush hatch(Qt::black, Qt::BDiagPattern);
        if (tracker.m_nStyle & CRectTrackerEx::eeHatchInside)
            painter.fillRect(r, hatch);
        if (tracker.m_nStyle & CRectTrackerEx::eeHatchedBorder)
        {
            const SScreenRect t = tracker.GetTrueRect();
            const QRect outer(t.left, t.top, t.Width(), t.Height());
            QRegion border = QRegion(outer).subtracted(QRegion(r));
            // Limits the hatch to the band around the rectangle. Clipping is switched off again
            // below, or handles reaching into the rectangle would be cut.
            painter.setClipRegion(border);
            painter.fillRect(outer, hatch);
            painter.setClipping(false);
        }
    }
    if (tracker.m_nStyle & (CRectTrackerEx::eeResizeInside | CRectTrackerEx::eeResizeOutside))
    {
        // The same mask as in HitTest, so a handle left out for lack of room is neither drawn nor
        // hit.
        const uint32_t mask = tracker.GetHandleMask();
        for (int i = 0; i < 8; ++i)
            if (mask & (1u << i))
            {
                const SScreenRect h = tracker.GetHandleRect(i);
                painter.fillRect(QRect(h.left, h.top, h.Width(), h.Height()), Qt::black);
            }
    }
    painter.restore();
}
