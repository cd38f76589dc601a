/*
 * Computes where the parts of a monitor display lie on the editing canvas, and which part a point
 * hits. A display dot is 3 pixels wide and high, and the other positions are derived from the two
 * line rectangles, so a change to Strip moves everything with it. Grips, lamps and monitor bands
 * lie on the outer side of a line, with Outwards giving the direction. The hit tests use the same
 * rectangles as the layout, which keeps the two in agreement.
 */
#include "ui/views/monitor_display_canvas.h"

#include "model/monitor_display.h"

namespace monitor_display {

namespace {

constexpr int kInnerMargin = 96;
constexpr int kStripShiftLeft = 100;
constexpr int kStripFrame = 2;
constexpr int kLineGap = 24;
constexpr int kBoxGap = 16;
constexpr int kBoxWidth = 220;
constexpr int kGripBandShift = 30;
constexpr int kFreeModeWidening = 192;
constexpr int kLampShift = 72;
constexpr int kMonitorBandGap = 40;
constexpr int kMonitorBandHeight = 20;

SPixelRect Shifted(SPixelRect r, int dx, int dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

}  // namespace

CCanvas::CCanvas(int32_t kind) : m_Kind(kind), m_W(WidthOfKind(kind)), m_H(HeightOfKind(kind)) {}

SPixelRect CCanvas::Strip(int line) const
{
    const int stripHeight = IsFreeLayout(m_Kind) ? 51 : 24;
    const SPixelRect canvas = Canvas();
    const int cx = (canvas.left + kInnerMargin + canvas.right - kInnerMargin) / 2 - kStripShiftLeft;
    const int cy = (canvas.top + kInnerMargin + canvas.bottom - kInnerMargin) / 2;
    const int left = cx - 3 * m_W / 2;
    const int top = cy - stripHeight / 2;
    const SPixelRect strip{left - kStripFrame, top - kStripFrame, left + 3 * m_W + kStripFrame,
                           top + stripHeight + kStripFrame};
    // For a 24-pixel line the shift is 12 + 24 = 36, so the two lines end up 72 pixels apart from
    // centre to centre, with 48 pixels free between them.
    const int shift = stripHeight / 2 + kLineGap;
    return Shifted(strip, 0, line == 0 ? -shift : shift);
}

SPixelRect CCanvas::Line(int line) const
{
    const SPixelRect s = Strip(line);
    return {s.left + kStripFrame, s.top + kStripFrame, s.right - kStripFrame, s.bottom - kStripFrame};
}

// Fills the space between the lines less 16 pixels at each end: with 24-pixel lines, 48 - 32
// leaves a height of 16.
SPixelRect CCanvas::SecondaryBox() const
{
    const SPixelRect umd = Line(0);
    const SPixelRect amd = Line(1);
    const int cx = (umd.left + umd.right) / 2;
    return {cx - kBoxWidth / 2, umd.bottom + kBoxGap, cx + kBoxWidth / 2, amd.top - kBoxGap};
}

int CCanvas::GripEdge(int line) const { return line == 0 ? Line(0).top : Line(1).bottom; }

int CCanvas::FarEdge(int line) const { return line == 0 ? Line(0).bottom : Line(1).top; }

SPixelRect CCanvas::Segment(int line, SDotRect rect) const
{
    const SPixelRect l = Line(line);
    // A height of 0 stands for the full line: 24 pixels give (24 - 1) / 3 = 7 dot rows. Rows start
    // one pixel below the line's top, so such a segment runs from top + 1 to top + 22.
    const int height = rect.Height() == 0 ? (l.Height() - 1) / 3 : rect.Height();
    const int top = l.top + 1 + 3 * rect.top;
    return {l.left + 3 * rect.left, top, l.left + 3 * rect.right, top + 3 * height};
}

CCanvas::STimeCaption CCanvas::TimeCaption(int line, SDotRect rect) const
{
    const SPixelRect l = Line(line);
    const SPixelRect seg = Segment(line, rect);
    STimeCaption caption;
    caption.clip = seg;
    caption.centreX = (seg.left + seg.right) / 2;
    caption.atBaseline = line == 0;
    caption.y = line == 0 ? l.top + 18 : l.bottom - 20;
    return caption;
}

namespace {

/// The pixels from `from` to `to` beyond the grip-side edge of a line.
std::pair<int, int> Beyond(const CCanvas& canvas, int line, int from, int to)
{
    const int edge = canvas.GripEdge(line);
    // Keeps the smaller value first in both directions: for an edge at 100 and the range 20 to 26,
    // upwards gives 74 to 80 and downwards 120 to 126.
    if (CCanvas::Outwards(line) < 0)
        return {edge - to, edge - from};
    return {edge + from, edge + to};
}

}  // namespace

SPixelRect CCanvas::MoveGrip(int line, SDotRect rect) const
{
    const SPixelRect s = Segment(line, rect);
    const auto [top, bottom] = Beyond(*this, line, 20, 26);
    return {s.left - 1, top, s.left + 5, bottom};
}

SPixelRect CCanvas::SizeGrip(int line, SDotRect rect) const
{
    const SPixelRect s = Segment(line, rect);
    // Lies 14 to 20 pixels out, the move grip 20 to 26. Where two segments touch, the size grip of
    // one and the move grip of the next overlap sideways, and only this offset keeps them apart.
    const auto [top, bottom] = Beyond(*this, line, 14, 20);
    return {s.right - 5, top, s.right + 1, bottom};
}

SPixelRect CCanvas::GripBand(int line, bool freeMode) const
{
    SPixelRect band = Shifted(Strip(line), 0, Outwards(line) * kGripBandShift);
    if (freeMode)
    {
        band.left -= kFreeModeWidening;
        band.right += kFreeModeWidening;
    }
    return band;
}

int CCanvas::DotColumn(int line, int x) const
{
    const int offset = x - Line(line).left;
    // Rounds down for negative offsets too: -1 and -3 give column -1, -4 gives -2. Plain division
    // would turn -1 and -2 into column 0.
    return offset >= 0 ? offset / 3 : -((2 - offset) / 3);
}

int CCanvas::DotRow(int line, int y) const
{
    // Takes off the same single pixel that Segment adds above the first row.
    const int offset = y - Line(line).top - 1;
    return offset >= 0 ? offset / 3 : -((2 - offset) / 3);
}

int CCanvas::LineAt(int x, int y) const
{
    // Strip includes the 2-pixel frame, so a point on the frame belongs to the line although no
    // full-height segment need cover it.
    for (int line = 0; line < CMonitorDisplay::kLines; ++line)
        if (Strip(line).Contains(x, y))
            return line;
    return -1;
}

std::vector<SLamp> CCanvas::Lamps(int line, int tallyLayout) const
{
    std::vector<SLamp> lamps;
    const bool tri = m_Kind == CMonitorDisplay::eeFormat_TriColour;
    const bool six = m_Kind == CMonitorDisplay::eeFormat_SixLed && line == 0;
    if (!tri && !six)
        return lamps;
    const int s = (m_W + 2) * 3;
    const SPixelRect strip = Strip(line);
    const int left = (strip.left + strip.right) / 2 - s / 2;
    const SPixelRect l = Shifted(Line(line), 0, Outwards(line) * kLampShift);
    // The lamps sit on the band's edge that faces the line.
    const int top = Outwards(line) < 0 ? l.bottom - 2 - 5 : l.top + 2;
    using C = SLamp::EColour;
    static const C kLayout0[3][3] = {{C::Green, C::Yellow, C::Red}, {C::Green, C::Red, C::Yellow}, {C::Red, C::Green, C::Yellow}};
    static const C kLayout1[3] = {C::Red, C::Green, C::Yellow};
    for (int third = 0; third < 3; ++third)
    {
        // With m_W at 30, s is 96: the thirds start at 4, 36 and 68 from the left. Three lamps
        // stand 8 pixels apart and two lamps 16, each 4 wide. Multiplying before dividing keeps
        // rounding errors from adding up.
        const int start = left + third * s / 3 + s / 24;
        const int count = tri ? 3 : 2;
        for (int i = 0; i < count; ++i)
        {
            const int x = start + i * (tri ? 1 : 2) * s / 12;
            // The layout matters only for the three-colour kind. Layout 1 repeats one order in
            // each third; any other value uses the table that differs by third.
            const C colour = !tri ? C::Red : tallyLayout == 1 ? kLayout1[i] : kLayout0[third][i];
            lamps.push_back({{x, top, x + s / 12 - 4, top + 5}, colour});
        }
    }
    return lamps;
}

SPixelRect CCanvas::MonitorBand(int line) const
{
    // The same width and centre as in Lamps, so band and lamps line up.
    const int s = (m_W + 2) * 3;
    const SPixelRect strip = Strip(line);
    const int left = (strip.left + strip.right) / 2 - s / 2;
    const int edge = GripEdge(line) + Outwards(line) * kMonitorBandGap;
    // The band grows away from the line: with an edge at 60 it covers 40 to 60 upwards, and with
    // an edge at 240 it covers 240 to 260 downwards.
    const int top = Outwards(line) < 0 ? edge - kMonitorBandHeight : edge;
    return {left, top, left + s, top + kMonitorBandHeight};
}

std::optional<SSegmentRef> SegmentAt(const CCanvas& canvas, const CMonitorDisplay& display, int x, int y)
{
    const int line = canvas.LineAt(x, y);
    if (line < 0)
        return std::nullopt;
    const std::vector<SDotRect> rects = SegmentRects(display, line);
    // The first match wins where segments overlap, and i is the index in the order of
    // SegmentRects.
    for (size_t i = 0; i < rects.size(); ++i)
        if (canvas.Segment(line, rects[i]).Contains(x, y))
            return SSegmentRef{line, i};
    return std::nullopt;
}

std::optional<SGripHit> GripAt(const CCanvas& canvas, const CMonitorDisplay& display, int x, int y)
{
    // Grips lie outside the strips, so LineAt cannot narrow the search and both lines' segments
    // are tried. The flag in the result is false for a move grip and true for a size grip.
    for (int line = 0; line < CMonitorDisplay::kLines; ++line)
    {
        const std::vector<SDotRect> rects = SegmentRects(display, line);
        for (size_t i = 0; i < rects.size(); ++i)
        {
            if (canvas.MoveGrip(line, rects[i]).Contains(x, y))
                return SGripHit{{line, i}, false};
            // Free rectangles (kind 6) have no size grip.
            if (!IsFreeLayout(canvas.Kind()) && canvas.SizeGrip(line, rects[i]).Contains(x, y))
                return SGripHit{{line, i}, true};
        }
    }
    return std::nullopt;
}

}  // namespace monitor_display
