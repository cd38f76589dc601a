/*
 * Checks both windows through what a user would see: pixels of the rendered about box, and the
 * state of the status window after showing it and clicking its close box. The about box is
 * rendered into an image before it is shown, so the pixel checks do not depend on the screen.
 */
#include "app/editor/about_box.h"

#include <gtest/gtest.h>

#include <QTest>

#include <QImage>
#include <QPushButton>

#include "app/editor/editor_test_support.h"
#include "ui/controls/snapshot_test_support.h"

namespace about_box_test {

TEST(AboutBox, ClientAreaIsThePictureWithTheLineAndTextsAtTheirOffsets)
{
    // Qt needs its application object before any widget is made.
    editor_test::App();
    for (int round = 0; round < 2; ++round)  // twice: the same picture and texts
    {
        CDialog_About about;
        EXPECT_EQ(about.windowTitle(), "Info");
        EXPECT_EQ(about.size(), about.GetPicture().size());
        EXPECT_EQ(about.size(), QSize(560, 300));
        EXPECT_EQ(about.PictureOrigin(), QPoint(0, 0));
        QImage image(about.size(), QImage::Format_ARGB32);
        about.render(&image);
        // The white line from (295, 86) to the picture's right edge less 2.
        EXPECT_EQ(image.pixelColor(300, 86), QColor(Qt::white));
        EXPECT_EQ(image.pixelColor(557, 86), QColor(Qt::white));
        // One point left of the line's start at 295 and one in the row above it show that the line
        // is neither longer nor thicker than expected.
        EXPECT_NE(image.pixelColor(290, 86), QColor(Qt::white));
        EXPECT_NE(image.pixelColor(300, 85), QColor(Qt::white));
        // The product family name begins at (300, 64): white text pixels right of it.
        bool name = false;
        // Stops at the first light pixel. The rows end at 83, so the white line in row 86 cannot
        // pass for text.
        for (int x = 300; x < 400 && !name; ++x)
            for (int y = 64; y < 84 && !name; ++y)
                name = image.pixelColor(x, y).lightness() > 200;
        EXPECT_TRUE(name);

        auto* ok = about.findChild<QPushButton*>("1");
        ASSERT_NE(ok, nullptr);
        about.show();
        ok->click();
        EXPECT_EQ(about.result(), QDialog::Accepted);
        EXPECT_FALSE(about.isVisible());
    }
}

TEST(StatusInformation, ShownWithoutActivationAndRefreshedByItsTimer)
{
    editor_test::App();
    CWnd_StatusInformation status;
    EXPECT_TRUE(status.testAttribute(Qt::WA_ShowWithoutActivating));
    status.ShowAndRefresh();
    EXPECT_TRUE(status.isVisible());
    EXPECT_TRUE(status.IsRefreshTimerActive());
    const int first = status.RefreshCount();
    status.ShowAndRefresh();  // again: the same window, the timer restarted
    // Exactly one more: no events are processed between the two calls, so the timer cannot add a
    // refresh of its own.
    EXPECT_EQ(status.RefreshCount(), first + 1);
    // The engine's figures, the colon of each at its column.
    const QString text = status.GetText();
    for (const char* line : {"Write: ", "Read: ", "maxReq: ", "oF: ", "QPF: 1/10000000", "Events: ", "Reflects: "})
        EXPECT_TRUE(text.contains(line)) << line << " in " << text.toStdString();
    EXPECT_EQ(status.geometry(), QRect(8, 64, 800, 180));
    snapshot_test::Save(status, "status_overlay");
    // The press inside the close box starts no drag; the release hides the window and stops the
    // timer.
    QTest::mouseClick(&status, Qt::LeftButton, {}, status.CloseBox().center());
    EXPECT_FALSE(status.isVisible());
    EXPECT_FALSE(status.IsRefreshTimerActive());
}

}  // namespace about_box_test
