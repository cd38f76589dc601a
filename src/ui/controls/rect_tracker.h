// CRectTrackerEx: the rectangle tracker of the scrolled views (selection frame, resize handles,
// hatching, rubber band, move and resize), its rectangle in the view's logical coordinates.
// Tracking is one open edit: Begin at a handle, Move with the pointer, End commits, Cancel (Esc,
// right button, lost mouse) restores. CRectTracker_Console keeps rectangles on a 4-pixel grid.
// Qt-free; DrawTracker paints it.
#pragma once

#include <cstdint>
#include <optional>

#include "core/utility.h"

class QPainter;

class CRectTrackerEx
{
public:
    enum EStyle : uint32_t
    {
        eeSolidLine = 1,
        eeDottedLine = 2,
        eeHatchedBorder = 4,
        eeResizeInside = 8,
        eeResizeOutside = 16,
        eeHatchInside = 32,
    };
    enum EHit : int
    {
        eeHitNothing = -1,
        eeHitTopLeft = 0,
        eeHitTopRight = 1,
        eeHitBottomRight = 2,
        eeHitBottomLeft = 3,
        eeHitTop = 4,
        eeHitRight = 5,
        eeHitBottom = 6,
        eeHitLeft = 7,
        eeHitMiddle = 8,
    };
    /// The size of a resize handle ("oleinplaceborderwidth" of the window system: 4).
    static constexpr int kDefaultHandleSize = 4;

    CRectTrackerEx();
    virtual ~CRectTrackerEx() = default;

    uint32_t m_nStyle = 0;
    SScreenRect m_rect;
    int m_sizeMinX, m_sizeMinY;
    int m_nHandleSize = kDefaultHandleSize;
    bool m_bAllowInvert = false;

    /// The normalised rectangle with its border and outside handles.
    SScreenRect GetTrueRect() const;
    /// The hit code at a logical point.
    int HitTest(int x, int y) const;
    /// The handle rectangle of hit `handle` (0..7).
    SScreenRect GetHandleRect(int handle) const;
    virtual uint32_t GetHandleMask() const;
    virtual int GetHandleSize(const SScreenRect* rect = nullptr) const;
    /// The minimum size on the sides a hit moves.
    virtual void AdjustRect(int hit, SScreenRect* rect);

    /// Starts tracking at the handle under the point; false when none is hit.
    bool Begin(int x, int y, bool allowInvert);
    /// Starts a rubber band: an empty rectangle at the point, tracked by its bottom-right corner.
    void BeginRubberBand(int x, int y, bool allowInvert);
    /// The pointer moved (logical coordinates).
    void Move(int x, int y);
    /// The button was released: true when the rectangle changed.
    bool End(int x, int y);
    /// Esc, the right button or a lost mouse: the rectangle as it was; false.
    bool Cancel();
    bool IsTracking() const { return m_Tracking.has_value(); }

private:
    struct STracking
    {
        int hit;
        int startX, startY;
        SScreenRect original;
    };
    std::optional<STracking> m_Tracking;
};

class CRectTracker_Console final : public CRectTrackerEx
{
public:
    /// The base's minimum size, then every edge down to a multiple of 4; an edge equal to its
    /// opposite one moves 32 further.
    void AdjustRect(int hit, SScreenRect* rect) override;
};

/// Draws the tracker (lines, hatched border, hatch inside, black handles) in logical coordinates
/// of a painter the view has prepared.
void DrawTracker(QPainter& painter, const CRectTrackerEx& tracker);
