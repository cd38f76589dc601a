/*
 * Checks the snapping first on plain rectangles and then through real Qt windows. The rectangle
 * tests give SnapRect a start, a proposed rectangle and the same scene with a distance of 8, so
 * they need no window. The Shift test replaces the keyboard source and asks only the snapper's
 * queries. The last test hands the snapper a move event it builds itself and ends the gesture by a
 * direct call, so it does not wait for the settle timer.
 */
#include "ui/controls/window_snapper.h"

#include <gtest/gtest.h>

namespace window_snapper_test {

/// A main bar 0..1920 x 0..60 and one other window at x 1000..1400, y 300..700.
SSnapScene Scene()
{
    SSnapScene scene;
    scene.mainClient = {0, 0, 1920, 60};
    scene.windows = {{0, 0, 1920, 60}, {1000, 300, 1400, 700}};
    // Index 0 is the bar itself, whose rectangle equals mainClient here.
    scene.mainWindow = 0;
    return scene;
}

// Shifts opposite edges by the same amount, so the size stays and the change reads as a move, not
// a sizing.
SSnapRect Moved(const SSnapRect& r, int dx, int dy)
{
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

TEST(WindowSnap, EdgesWithinEightPixelsSnapAtNineTheyStay)
{
    const SSnapRect start{200, 400, 600, 700};  // 400 x 300
    struct Case
    {
        const char* name;
        int gap;  // from the moving window's right edge to the other's left edge
        int expectedLeft;
    };
    // With a gap of 8 the proposal spans 592..992 and its right edge goes to 1000, so left becomes
    // 600. With 9 it stays at 591. With -8 it spans 608..1008 and is pulled back to 600.
    const Case cases[] = {{"8 px", 8, 600}, {"1 px", 1, 600}, {"9 px", 9, 591}, {"overlapping 8", -8, 600}};
    for (const Case& c : cases)
    {
        const SSnapRect proposed{1000 - c.gap - 400, 400, 1000 - c.gap, 700};
        const SSnapRect r = SnapRect(start, proposed, Scene(), 8);
        EXPECT_EQ(r.left, c.expectedLeft) << c.name;
        EXPECT_EQ(r.Width(), 400) << c.name;
        EXPECT_EQ(r.top, 400) << c.name;
    }
}

TEST(WindowSnap, TopEdgeSnapsToTheOtherWindowsBottomAndSizingMovesOneEdge)
{
    const SSnapRect start{1000, 750, 1400, 950};
    const SSnapRect moved = SnapRect(start, Moved(start, 0, -45), Scene(), 8);  // top at 705
    EXPECT_EQ(moved.top, 700);
    EXPECT_EQ(moved.Height(), 200);

    // Sizing: only the right edge moves, onto the other window's left edge.
    const SSnapRect sizing = SnapRect({200, 400, 600, 700}, {200, 400, 995, 700}, Scene(), 8);
    // The right edge was 5 short of 1000. An unchanged left shows that the window grew; shifting
    // it whole would give 205.
    EXPECT_EQ(sizing.left, 200);
    EXPECT_EQ(sizing.right, 1000);
}

TEST(WindowSnap, AWindowOverTheMainBarGoesBelowIt)
{
    const SSnapRect start{200, 300, 600, 500};
    // The proposed top of 20 is 40 away from the bar's lower edge at 60, far beyond the distance,
    // so only the rule for the main window can bring it there.
    const SSnapRect r = SnapRect(start, {200, 20, 600, 220}, Scene(), 8);
    EXPECT_EQ(r.top, 60);
    EXPECT_EQ(r.Height(), 200);
}

TEST(WindowSnap, ShiftTurnsSnappingOff)
{
    CWnd_Snapper snapper(8, nullptr);
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    // Captures the variable by reference, so each assignment below changes what the snapper reads
    // next.
    snapper.SetModifierSource([&] { return modifiers; });
    EXPECT_TRUE(snapper.IsSnapEnabled());
    modifiers = Qt::ShiftModifier;
    EXPECT_FALSE(snapper.IsSnapEnabled());
    modifiers = Qt::ControlModifier;
    EXPECT_TRUE(snapper.IsSnapEnabled());
    EXPECT_EQ(snapper.GetDistance(), 8);
}

}  // namespace window_snapper_test

#include <QApplication>
#include <QMoveEvent>
#include <QWidget>

#include "app/editor/editor_test_support.h"

namespace window_snapper_test {

// Real windows: a move that ends 8 pixels from another window's edge is put on it.
TEST(WindowSnapper, AMoveEndingNearAnotherWindowSnapsOntoItsEdge)
{
    editor_test::App();
    QWidget main(nullptr, Qt::Window);
    main.setGeometry(0, 0, 1000, 40);
    main.show();
    QWidget other(nullptr, Qt::Window);
    other.setGeometry(500, 200, 300, 300);
    other.show();
    QWidget moving(nullptr, Qt::Window);
    moving.setGeometry(50, 200, 200, 200);
    moving.show();
    CWnd_Snapper snapper(8, &main);
    snapper.SetModifierSource([] { return Qt::KeyboardModifiers(Qt::NoModifier); });
    // Frame rectangles (the window system's decorations included).
    const int otherLeft = other.frameGeometry().left();
    // move() places the frame while setGeometry() sets the area inside it, so the target position
    // is worked out from frame sizes.
    const int width = moving.frameGeometry().width();
    for (const int gap : {8, 9})
    {
        const QPoint start = moving.pos();
        moving.move(otherLeft - gap - width, 260);
        QMoveEvent moved(moving.pos(), start);
        snapper.OnMessage(&moving, &moved);
        EXPECT_TRUE(snapper.IsTracking());
        snapper.FinishGesture();
        // QRect::right() is left + width - 1, hence the + 1 for the exclusive edge.
        EXPECT_EQ(moving.frameGeometry().right() + 1, gap == 8 ? otherLeft : otherLeft - gap) << gap;
        EXPECT_EQ(moving.y(), 260);
        // Back to the start for the next gap; the test passes the snapper no event for this move.
        moving.move(50, 200);
    }
    EXPECT_FALSE(snapper.IsTracking());
}

}  // namespace window_snapper_test
