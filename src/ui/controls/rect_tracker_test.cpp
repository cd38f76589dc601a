/*
 * Pins the tracker's geometry and its tracking edit without a view: hit codes, handle limits, the
 * 4-pixel grid, and drags that commit or restore. The points go in directly as logical
 * coordinates. In the last test the steps build on each other, as each drag starts from the
 * rectangle the one before it left.
 */
#include "ui/controls/rect_tracker.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "app/editor/editor_test_support.h"

namespace rect_tracker_test {

TEST(RectTrackerTest, HitsHandlesAndMasks)
{
    CRectTrackerEx t;
    t.m_nStyle = CRectTrackerEx::eeSolidLine | CRectTrackerEx::eeResizeInside;
    t.m_rect = {100, 50, 200, 150};
    // A view scrolled by (100, 50): the client point (10, 10) is the logical point (110, 60).
    const int scrollX = 100, scrollY = 50;
    EXPECT_EQ(t.HitTest(10 + scrollX, 10 + scrollY), CRectTrackerEx::eeHitMiddle);
    struct Case
    {
        int x, y, hit;
    };
    // The right and bottom edges are exclusive, so 199 and 149 are the last column and row inside.
    // The last point lies 2 pixels outside the corner and misses, because the handles are set
    // inside.
    const Case cases[] = {{100, 50, 0},  {199, 50, 1},   {199, 149, 2}, {100, 149, 3}, {150, 50, 4},
                          {199, 100, 5}, {150, 149, 6},  {100, 100, 7}, {150, 100, 8}, {300, 300, -1},
                          {98, 48, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(t.HitTest(c.x, c.y), c.hit) << c.x << "," << c.y;
    t.m_rect = {0, 0, 16, 40};
    EXPECT_EQ(t.GetHandleMask(), 0x0Fu | 0xA0u) << "16 wide: no middle handles on top and bottom";
    t.m_rect = {0, 0, 17, 40};
    EXPECT_EQ(t.GetHandleMask(), 0xFFu);
    t.m_rect = {0, 0, 6, 40};
    EXPECT_EQ(t.GetHandleSize(), 3) << "at most half the smaller side";
}

TEST(RectTrackerTest, ConsoleGridAndMinimumSize)
{
    CRectTracker_Console t;
    t.BeginRubberBand(5, 5, true);
    EXPECT_TRUE(t.End(6, 6));
    EXPECT_EQ(t.m_rect, (SScreenRect{4, 4, 12, 12})) << "(5, 5, 13, 13) by the minimum, then the grid";
    // The minimum size is not applied for the middle hit: 5 and 7 both go down to 4, and the far
    // edge then moves to 4 + 32 = 36.
    SScreenRect same{5, 5, 7, 7};
    t.AdjustRect(CRectTrackerEx::eeHitMiddle, &same);
    EXPECT_EQ(same, (SScreenRect{4, 4, 36, 36}));
    // Edges round towards minus infinity, not towards zero: -3 becomes -4 and -5 becomes -8.
    SScreenRect negative{-3, -5, 20, 20};
    t.AdjustRect(CRectTrackerEx::eeHitMiddle, &negative);
    EXPECT_EQ(negative.left, -4);
    EXPECT_EQ(negative.top, -8);
}

TEST(RectTrackerTest, MoveResizeAndCancel)
{
    CRectTrackerEx t;
    t.m_nStyle = CRectTrackerEx::eeResizeOutside;
    t.m_rect = {100, 100, 200, 160};
    ASSERT_TRUE(t.Begin(150, 130, false));  // the middle: a move
    // The pointer went by (+20, -10), and both corners follow by the same amount.
    t.Move(170, 120);
    EXPECT_EQ(t.m_rect, (SScreenRect{120, 90, 220, 150}));
    EXPECT_TRUE(t.End(170, 120));
    // The bottom-right handle, dragged past the top-left corner without inverting.
    const SScreenRect br = t.GetHandleRect(CRectTrackerEx::eeHitBottomRight);
    ASSERT_TRUE(t.Begin(br.left, br.top, false));
    t.Move(br.left - 300, br.top - 300);
    EXPECT_EQ(t.m_rect.right, 128) << "the minimum width";
    EXPECT_EQ(t.m_rect.bottom, 98);
    // Esc: the rectangle as it was, false.
    EXPECT_FALSE(t.Cancel());
    EXPECT_EQ(t.m_rect, (SScreenRect{120, 90, 220, 150}));
    EXPECT_FALSE(t.Begin(0, 0, false)) << "no handle hit";
    EXPECT_FALSE(t.End(0, 0));

    editor_test::App();
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    t.m_nStyle |= CRectTrackerEx::eeSolidLine | CRectTrackerEx::eeHatchedBorder;
    DrawTracker(painter, t);
    painter.end();
    // The handle found earlier still applies, since Cancel put back the rectangle it was computed
    // from.
    EXPECT_EQ(image.pixelColor(br.left + 1, br.top + 1), QColor(Qt::black)) << "a handle";
    EXPECT_EQ(image.pixelColor(170, 120), QColor(Qt::white)) << "inside";
}

}  // namespace rect_tracker_test
