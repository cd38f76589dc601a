#pragma once

// The monitor display editor's canvas in pixels, without the toolkit: where the UMD and AMD
// lines, their segments, grips and grip bands, the secondary text box and the tally lamps lie for
// a display kind, and which segment or grip a point hits. The view paints and hit-tests with the
// same numbers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ui/views/monitor_display_layout.h"

class CMonitorDisplay;

namespace monitor_display {

/// A rectangle in canvas pixels: left and top inside, right and bottom outside.
struct SPixelRect
{
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const SPixelRect&) const = default;
};

/// One tally lamp: a bar in canvas pixels and its colour.
struct SLamp
{
    enum EColour
    {
        Red,
        Green,
        Yellow
    };
    SPixelRect rect;
    EColour colour;
};

/// The canvas of one display kind: 3 W + 408 by 384 pixels, three pixels per dot.
class CCanvas
{
public:
    explicit CCanvas(int32_t kind);

    int32_t Kind() const { return m_Kind; }
    int DotsWide() const { return m_W; }
    int DotsHigh() const { return m_H; }
    SPixelRect Canvas() const { return {0, 0, 3 * m_W + 408, 384}; }
    /// The black strip of line 0 (UMD) or 1 (AMD); the line lies 2 pixels inside it.
    SPixelRect Strip(int line) const;
    SPixelRect Line(int line) const;
    /// Between the two lines, 220 pixels wide.
    SPixelRect SecondaryBox() const;
    /// -1 for the UMD line (its grips lie above it), +1 for the AMD line (below).
    static int Outwards(int line) { return line == 0 ? -1 : 1; }
    /// The line edge on the grip side and the one facing the other line.
    int GripEdge(int line) const;
    int FarEdge(int line) const;

    /// A segment's pixels; a zero height spans the whole line.
    SPixelRect Segment(int line, SDotRect rect) const;
    /// The 5-pixel triangles 20 to 26 (move, at the left edge) and 14 to 20 (size, at the right
    /// edge) pixels beyond the grip-side edge.
    SPixelRect MoveGrip(int line, SDotRect rect) const;
    SPixelRect SizeGrip(int line, SDotRect rect) const;
    /// Where a grip drag follows the pointer: the strip moved 30 pixels outwards, 192 pixels wider
    /// on each side in free mode.
    SPixelRect GripBand(int line, bool freeMode) const;
    /// The dot column under pixel column x of a line (negative left of it).
    int DotColumn(int line, int x) const;
    int DotRow(int line, int y) const;
    /// The line whose strip holds the point, or -1.
    int LineAt(int x, int y) const;
    /// Pixel position of dot (x, y) of a line (its top left corner).
    int DotX(int line, int x) const { return Line(line).left + 3 * x; }
    int DotY(int line, int y) const { return Line(line).top + 1 + 3 * y; }

    /// Where "TIME" stands on a segment that shows the time: horizontally centred on the
    /// segment (`centreX`), with its baseline 18 pixels below the UMD line's top or its top 20
    /// pixels above the AMD line's bottom (`y`, `atBaseline`), clipped to the segment.
    struct STimeCaption
    {
        SPixelRect clip;
        int centreX = 0;
        int y = 0;
        bool atBaseline = true;
    };
    STimeCaption TimeCaption(int line, SDotRect rect) const;

    /// The tally lamps of a line of a display on a wall tile: three groups of three (kind 1,
    /// coloured by the tally layout) or, on the UMD line only, three red pairs (kind 0).
    std::vector<SLamp> Lamps(int line, int tallyLayout) const;
    /// The band of the neighbouring monitor's sources, 20 pixels high, 40 pixels beyond the line.
    SPixelRect MonitorBand(int line) const;

private:
    int32_t m_Kind;
    int m_W;
    int m_H;
};

/// A segment of a display: its line and index in that line.
struct SSegmentRef
{
    int line = 0;
    size_t index = 0;
    bool operator==(const SSegmentRef&) const = default;
};
/// The first segment of the line holding the point whose pixels contain it.
std::optional<SSegmentRef> SegmentAt(const CCanvas& canvas, const CMonitorDisplay& display, int x, int y);

/// A grip under the point: which segment, and whether it sizes (else moves) it.
struct SGripHit
{
    SSegmentRef segment;
    bool sizing = false;
};
std::optional<SGripHit> GripAt(const CCanvas& canvas, const CMonitorDisplay& display, int x, int y);

}  // namespace monitor_display
