#include "ui/views/monitor_display_canvas.h"

#include <gtest/gtest.h>

#include "model/model_test_support.h"
#include "model/monitor_display.h"

namespace monitor_display_canvas_test {

using monitor_display::CCanvas;
using monitor_display::SDotRect;
using monitor_display::SLamp;
using monitor_display::SPixelRect;

TEST(MonitorDisplayCanvasTest, LinesBoxAndGripsOfTheSdAndHdKinds)
{
    const CCanvas sd(CMonitorDisplay::eeFormat_Sd);  // 170 x 7 dots
    EXPECT_EQ(sd.Canvas(), (SPixelRect{0, 0, 918, 384}));
    EXPECT_EQ(sd.Strip(0), (SPixelRect{102, 142, 616, 170}));
    EXPECT_EQ(sd.Line(0), (SPixelRect{104, 144, 614, 168})) << "3 W wide, 24 high, 100 pixels left of the centre";
    EXPECT_EQ(sd.Line(1), (SPixelRect{104, 216, 614, 240}));
    EXPECT_EQ(sd.SecondaryBox(), (SPixelRect{249, 184, 469, 200})) << "16 pixels clear of both lines";
    const SDotRect segment{10, 0, 40, 0};
    EXPECT_EQ(sd.Segment(0, segment), (SPixelRect{134, 145, 224, 166})) << "zero height: the whole line";
    EXPECT_EQ(sd.MoveGrip(0, segment), (SPixelRect{133, 118, 139, 124})) << "UMD grips lie above the line";
    EXPECT_EQ(sd.SizeGrip(0, segment), (SPixelRect{219, 124, 225, 130}));
    EXPECT_EQ(sd.MoveGrip(1, segment), (SPixelRect{133, 260, 139, 266})) << "AMD grips lie below the line";
    EXPECT_EQ(sd.GripBand(0, false), (SPixelRect{102, 112, 616, 140}));
    EXPECT_EQ(sd.GripBand(1, true), (SPixelRect{-90, 244, 808, 272})) << "free mode: 192 pixels wider each side";

    const CCanvas hd(CMonitorDisplay::eeFormat_Hd);  // 160 x 16 dots
    EXPECT_EQ(hd.Line(0), (SPixelRect{104, 118, 584, 169})) << "HD strips are 51 pixels high";
    EXPECT_EQ(hd.Segment(0, {0, 0, 10, 0}), (SPixelRect{104, 119, 134, 167})) << "16 dots of height";
    EXPECT_EQ(hd.Segment(1, {5, 2, 10, 7}), (SPixelRect{119, 223, 134, 238}));

    struct SCase
    {
        int x, y, line, column;
    };
    const SCase points[] = {{104, 150, 0, 0}, {106, 150, 0, 0}, {107, 150, 0, 1}, {103, 150, 0, -1},
                            {101, 150, -1, -1}, {300, 230, 1, 65}, {300, 200, -1, 65}};
    for (const SCase& c : points)
    {
        EXPECT_EQ(sd.LineAt(c.x, c.y), c.line) << c.x << "," << c.y;
        EXPECT_EQ(sd.DotColumn(0, c.x), c.column) << c.x;
    }
}

TEST(MonitorDisplayCanvasTest, TimeCaptionStandsOnItsSegmentInsideTheLine)
{
    struct SCase
    {
        int32_t kind;
        int line;
        SDotRect rect;
        SPixelRect clip;
        int centreX, y;
        bool atBaseline;
    };
    const SCase cases[] = {
        // UMD: on a baseline 18 pixels below the line's top.
        {CMonitorDisplay::eeFormat_Sd, 0, {10, 0, 40, 0}, {134, 145, 224, 166}, 179, 162, true},
        // AMD: its top 20 pixels above the line's bottom.
        {CMonitorDisplay::eeFormat_Sd, 1, {10, 0, 40, 0}, {134, 217, 224, 238}, 179, 220, false},
        // A free HD rectangle: the same anchors of the taller line, clipped to the rectangle.
        {CMonitorDisplay::eeFormat_Hd, 0, {0, 8, 20, 16}, {104, 143, 164, 167}, 134, 136, true},
        {CMonitorDisplay::eeFormat_Hd, 1, {5, 2, 10, 7}, {119, 223, 134, 238}, 126, 247, false},
    };
    for (const SCase& c : cases)
    {
        const CCanvas canvas(c.kind);
        const CCanvas::STimeCaption caption = canvas.TimeCaption(c.line, c.rect);
        EXPECT_EQ(caption.clip, canvas.Segment(c.line, c.rect));
        EXPECT_EQ(caption.clip, c.clip) << c.kind << "/" << c.line;
        EXPECT_EQ(caption.centreX, c.centreX) << c.kind << "/" << c.line;
        EXPECT_EQ(caption.y, c.y) << c.kind << "/" << c.line;
        EXPECT_EQ(caption.atBaseline, c.atBaseline) << c.kind << "/" << c.line;
    }
}

TEST(MonitorDisplayCanvasTest, TallyLampsOfTheLampKinds)
{
    const CCanvas tri(CMonitorDisplay::eeFormat_TriColour);
    const std::vector<SLamp> umd = tri.Lamps(0, 0);
    ASSERT_EQ(umd.size(), 9u) << "three groups of three";
    // S = (170 + 2) * 3 = 516: a group starts S / 24 into its third, lamps S / 12 apart.
    EXPECT_EQ(umd[0].rect, (SPixelRect{122, 89, 161, 94}));
    EXPECT_EQ(umd[1].rect.left, 165);
    EXPECT_EQ(umd[3].rect.left, 294);
    const SLamp::EColour layout0[9] = {SLamp::Green, SLamp::Yellow, SLamp::Red,    SLamp::Green, SLamp::Red,
                                       SLamp::Yellow, SLamp::Red,   SLamp::Green, SLamp::Yellow};
    const SLamp::EColour layout1[3] = {SLamp::Red, SLamp::Green, SLamp::Yellow};
    for (size_t i = 0; i < 9; ++i)
    {
        EXPECT_EQ(umd[i].colour, layout0[i]) << i;
        EXPECT_EQ(tri.Lamps(0, 1)[i].colour, layout1[i % 3]) << "layout 1: " << i;
    }
    EXPECT_EQ(tri.Lamps(1, 0).front().rect.top, 216 + 72 + 2) << "AMD lamps face the line from below";

    const CCanvas six(CMonitorDisplay::eeFormat_SixLed);
    const std::vector<SLamp> pairs = six.Lamps(0, 0);
    ASSERT_EQ(pairs.size(), 6u);
    EXPECT_EQ(pairs[1].rect.left - pairs[0].rect.left, 86) << "2 S / 12 apart";
    for (const SLamp& lamp : pairs)
        EXPECT_EQ(lamp.colour, SLamp::Red);
    EXPECT_TRUE(six.Lamps(1, 0).empty()) << "the pairs are on the UMD line only";
    EXPECT_TRUE(CCanvas(CMonitorDisplay::eeFormat_Sd).Lamps(0, 0).empty());
}

class MonitorDisplayHitTest : public model_test::SignalFixture<>
{
protected:
    ~MonitorDisplayHitTest() override { m_Display.ClearLine(0), m_Display.ClearLine(1); }
    void Add(int line, CMonitorDisplay_Item::Rect rect)
    {
        auto* item = new CMonitorDisplay_Item(&m_Display);
        item->SetRect(rect);
        item->SetLine(line);
        m_Display.GetLine(line)->push_back(item);
    }
    CMonitorDisplay m_Display;
};

TEST_F(MonitorDisplayHitTest, PointsFindTheirSegmentAndGrip)
{
    m_Display.SetFormat(CMonitorDisplay::eeFormat_Sd);
    Add(0, {0, 0, 50, 0});
    Add(0, {50, 0, 100, 0});
    Add(1, {20, 0, 60, 0});
    const CCanvas canvas(m_Display.GetFormat());
    struct SCase
    {
        const char* what;
        int x, y;
        int line;  // -1: none
        size_t index;
    };
    const SCase segments[] = {
        {"first UMD segment", 110, 150, 0, 0},  {"its last dot", 253, 150, 0, 0}, {"second one", 254, 150, 0, 1},
        {"right of the segments", 450, 150, -1, 0}, {"AMD segment", 200, 230, 1, 0},  {"between the lines", 200, 190, -1, 0},
    };
    for (const SCase& c : segments)
    {
        const auto hit = monitor_display::SegmentAt(canvas, m_Display, c.x, c.y);
        ASSERT_EQ(hit.has_value(), c.line >= 0) << c.what;
        if (hit)
            EXPECT_EQ(*hit, (monitor_display::SSegmentRef{c.line, c.index})) << c.what;
    }
    // The second UMD segment's move grip at its left edge, the first one's size grip at its right.
    const auto move = monitor_display::GripAt(canvas, m_Display, 255, 120);
    ASSERT_TRUE(move.has_value());
    EXPECT_EQ(move->segment, (monitor_display::SSegmentRef{0, 1}));
    EXPECT_FALSE(move->sizing);
    const auto size = monitor_display::GripAt(canvas, m_Display, 252, 126);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->segment, (monitor_display::SSegmentRef{0, 0}));
    EXPECT_TRUE(size->sizing);
    const auto amd = monitor_display::GripAt(canvas, m_Display, 166, 262);
    ASSERT_TRUE(amd.has_value());
    EXPECT_EQ(amd->segment, (monitor_display::SSegmentRef{1, 0}));
    EXPECT_FALSE(monitor_display::GripAt(canvas, m_Display, 200, 150).has_value()) << "inside a segment: no grip";

    m_Display.SetFormat(CMonitorDisplay::eeFormat_Hd);
    m_Display.ClearLine(1);
    Add(1, {20, 2, 40, 8});
    const CCanvas hd(m_Display.GetFormat());
    const SPixelRect grip = hd.SizeGrip(1, {20, 2, 40, 8});
    EXPECT_FALSE(monitor_display::GripAt(hd, m_Display, grip.left + 2, grip.top + 2).has_value())
        << "free rectangles have no size grip";
}

}  // namespace monitor_display_canvas_test
