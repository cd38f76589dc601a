/*
 * Checks that the splash obeys its enable flag, stays single, and goes away on its timer or on
 * input. The tests call OnHideTimer and PreTranslateSplash directly, so nothing waits out the
 * timer or needs real input. The fixture prepares the application and the shared fonts that
 * painting uses, and resets the splash state afterwards because the pointer and the flag outlive a
 * test.
 */
#include "ui/controls/splash.h"

#include <gtest/gtest.h>

#include <QMouseEvent>

#include "app/editor/editor_test_support.h"
#include "app/editor/shared_fonts.h"
#include "ui/controls/snapshot_test_support.h"

namespace splash_test {

class SplashTest : public ::testing::Test
{
protected:
    SplashTest()
    {
        editor_test::App();
        CreateSharedFonts();
    }
    ~SplashTest() override
    {
        // HideSplash only schedules the deletion, so the drain comes after it.
        CWnd_Splash::HideSplash();
        CWnd_Splash::EnableSplash(false);
        editor_test::Drain();
    }
};

TEST_F(SplashTest, DisabledShowsNothingEnabledShowsOneAndItsTimerHidesIt)
{
    CWnd_Splash::EnableSplash(false);
    CWnd_Splash::ShowSplash(nullptr);
    EXPECT_EQ(CWnd_Splash::Get(), nullptr);

    CWnd_Splash::EnableSplash(true);
    CWnd_Splash::ShowSplash(nullptr);
    CWnd_Splash* splash = CWnd_Splash::Get();
    ASSERT_NE(splash, nullptr);
    CWnd_Splash::ShowSplash(nullptr);
    EXPECT_EQ(CWnd_Splash::Get(), splash) << "at most one";
    EXPECT_EQ(splash->HideTimerInterval(), 4000);
    const QImage image = splash->grab().toImage();
    snapshot_test::SaveImage(image, "splash");
    // The point (400, 100) lies on the white line, which starts at x 295 on row 100.
    EXPECT_EQ(image.pixelColor(400, 100), QColor(Qt::white)) << "the line under the name";
    splash->OnHideTimer();  // the 4 s timer, without waiting
    EXPECT_EQ(CWnd_Splash::Get(), nullptr);
}

TEST_F(SplashTest, InputHidesItAndIsSwallowed)
{
    struct Case
    {
        const char* name;
        QEvent::Type type;
        bool consumed;
    };
    const Case cases[] = {{"key", QEvent::KeyPress, true},
                          {"mouse press", QEvent::MouseButtonPress, true},
                          {"frame press", QEvent::NonClientAreaMouseButtonPress, true},
                          {"mouse move", QEvent::MouseMove, false},
                          {"key release", QEvent::KeyRelease, false}};
    CWnd_Splash::EnableSplash(true);
    for (const Case& c : cases)
    {
        CWnd_Splash::ShowSplash(nullptr);
        ASSERT_NE(CWnd_Splash::Get(), nullptr);
        // A bare QEvent is enough because PreTranslateSplash reads only the type.
        QEvent event(c.type);
        EXPECT_EQ(CWnd_Splash::PreTranslateSplash(&event), c.consumed) << c.name;
        EXPECT_EQ(CWnd_Splash::Get() == nullptr, c.consumed) << c.name;
        // The cases that are not consumed leave the splash up; hiding it here gives the next case
        // a new one.
        CWnd_Splash::HideSplash();
        editor_test::Drain();
    }
}

}  // namespace splash_test
