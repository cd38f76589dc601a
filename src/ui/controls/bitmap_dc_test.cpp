/*
 * Checks the memory drawing surface and the hatching by reading single pixels back, then the
 * fitting of rectangles to a monitor and the loading of icons by size. Each test calls
 * editor_test::App() first, because screens, widgets and pixmaps need a running Qt application.
 */
#include "ui/controls/bitmap_dc.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "app/editor/editor_test_support.h"
#include "ui/controls/monitor.h"
#include "ui/controls/program_icons.h"

namespace bitmap_dc_test {

TEST(BitmapDcTest, OwnedAndForeignBitmaps)
{
    editor_test::App();
    CBitmapDC dc;
    EXPECT_FALSE(dc.HasBitmap());
    EXPECT_FALSE(dc.CreateBitmap(0, 10));
    // One edge above the limit of 16384 is enough for a refusal, even though the other is small.
    EXPECT_FALSE(dc.CreateBitmap(10, 20000));
    ASSERT_TRUE(dc.CreateBitmap(40, 30));
    ASSERT_NE(dc.GetBitmapHandle(), nullptr);
    EXPECT_EQ(dc.GetBitmapHandle()->size(), QSize(40, 30));
    dc.Painter().fillRect(0, 0, 40, 30, Qt::red);
    // (39, 29) is the last pixel of a 40 x 30 bitmap, so the fill reached the far corner.
    EXPECT_EQ(dc.GetBitmapHandle()->pixelColor(39, 29), QColor(Qt::red));

    QImage foreign(8, 8, QImage::Format_RGB32);
    foreign.fill(Qt::white);
    {
        // The inner scope ends the painter before the caller's image is read below.
        CBitmapDC on(&foreign);
        EXPECT_EQ(on.GetBitmapHandle(), &foreign);
        on.Painter().fillRect(0, 0, 4, 4, Qt::blue);
    }
    // The painter has ended; the picture stays the caller's with what was drawn.
    EXPECT_EQ(foreign.pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(foreign.pixelColor(7, 7), QColor(Qt::white));
}

TEST(BitmapDcTest, HatchLinesLieWhereTheRuleSaysAndStayInside)
{
    editor_test::App();
    CBitmapDC dc;
    ASSERT_TRUE(dc.CreateBitmap(140, 80));
    dc.Painter().fillRect(0, 0, 140, 80, Qt::green);
    DrawHatchedRect(dc.Painter(), QRect(100, 50, 20, 10), Qt::white, Qt::black);
    const QImage& image = *dc.GetBitmapHandle();
    const auto at = [&image](int x, int y) { return image.pixelColor(x, y); };
    struct Case
    {
        int x, y;
        QColor colour;
    };
    // In this rectangle the lines lie where x - y is a multiple of 8: 48 for (100, 52) and (107,
    // 59), 56 for (106, 50), 64 for (114, 50). The white points give 49, 50 and 60. The green
    // points lie just outside; (108, 60), (116, 60) and (120, 56) are the next steps of the three
    // lines, which shows that the lines are cut at the edge.
    const Case cases[] = {
        {100, 52, Qt::black},  {107, 59, Qt::black},  // the line cut at the left edge
        {106, 50, Qt::black},  {115, 59, Qt::black},  {114, 50, Qt::black}, {119, 55, Qt::black},
        {101, 52, Qt::white},  {100, 50, Qt::white},  {119, 59, Qt::white},
        {99, 52, Qt::green},   {120, 56, Qt::green},  {116, 60, Qt::green}, {108, 60, Qt::green},
    };
    for (const Case& c : cases)
        EXPECT_EQ(at(c.x, c.y), c.colour) << c.x << "," << c.y;
}

TEST(MonitorTest, FitRectToMonitorUsesTheScreensWorkArea)
{
    editor_test::App();
    ASSERT_FALSE(QGuiApplication::screens().isEmpty());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The right edge starts 149 pixels beyond the work area (-50 + 200 - 1), so the rectangle has
    // to move left while it keeps its size.
    QRect r(area.right() - 50, area.top() + 10, 200, 100);
    ASSERT_TRUE(FitRectToMonitor(r));
    EXPECT_EQ(r.right(), area.right());
    EXPECT_EQ(r.size(), QSize(200, 100));
    QRect away(area.right() + 5000, 0, 10, 10);
    // A rectangle wholly off the screen is refused and left where it was.
    EXPECT_FALSE(FitRectToMonitor(away));
    EXPECT_EQ(away.x(), area.right() + 5000);

    QRect monitor;
    // A point on no screen still yields a monitor, here the primary one.
    EXPECT_TRUE(CxxMonitor::FromPoint(QPoint(area.right() + 5000, 0)).GetMonitorRect(monitor));
    EXPECT_EQ(monitor, QGuiApplication::primaryScreen()->geometry());
}

TEST(ProgramIconsTest, IconsAtTheAskedSize)
{
    editor_test::App();
    for (int size : {16, 32, 48})
    {
        const QPixmap icon = LoadIconSized(kProgramIcon, size);
        ASSERT_FALSE(icon.isNull()) << size;
        EXPECT_EQ(icon.size(), QSize(size, size));
        // Samples the middle column an eighth of the way down, (8, 2) at size 16 and (24, 6) at
        // size 48, to show that the icon has content there.
        EXPECT_NE(icon.toImage().pixelColor(size / 2, size / 8), QColor(Qt::transparent));
    }
    EXPECT_TRUE(LoadIconSized(9999, 16).isNull());
    EXPECT_TRUE(LoadIconSized(kProgramIcon, 0).isNull());
}

}  // namespace bitmap_dc_test
