/*
 * Tests the strip's rectangle as a plain function and the widget itself over a real main window.
 * The widget tests replace the program's source with fixed records, use a fake clock, and call
 * OnTimer and grab directly, so nothing depends on waiting. grab runs paintEvent at once, which is
 * what fills the strip that GetShownStrip returns.
 */
#include "ui/controls/server_status_strip.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMenuBar>

#include "app/editor/editor_test_support.h"
#include "core/precise_clock.h"
#include "ui/controls/snapshot_test_support.h"

namespace server_status_strip_test {

// The second anchor does not start at 0, so its offsets show: 900 - 1 = 899, 50 + 1 = 51 and 50 +
// 20 - 1 = 69. The anchor's own height plays no part.
TEST(ServerStatusStripTest, StripRectangle)
{
    struct Case
    {
        SScreenRect anchor;
        int width, menuBar;
        SScreenRect rect;
    };
    const Case cases[] = {
        {{0, 0, 1920, 60}, 300, 23, {1620, 1, 1920, 22}},
        {{100, 50, 900, 110}, 0, 20, {899, 51, 900, 69}},  // at least one pixel wide
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServerStatusRect(c.anchor, c.width, c.menuBar), c.rect);
}

class ServerStatusWindowTest : public ::testing::Test
{
protected:
    ServerStatusWindowTest()
    {
        m_Main.menuBar()->addMenu("&Datei");
        m_Main.resize(1200, 60);
        m_Main.show();
        SZoneServerView local;
        local.name = "Studio A";
        local.local = true;
        local.online = true;
        SZoneServerView partner;
        partner.name = "Studio B";
        partner.online = true;
        partner.timeOffset = 1500;  // 150 ms: the warning blinks
        m_Records = {local, partner};
    }
    // Deleted here, while m_Records still exists, because the source reads it through the fixture.
    // It also clears the global pointer, so the next test gets a strip on its own window.
    ~ServerStatusWindowTest() override { delete CWnd_ServerStatus::Get(); }

    QApplication& m_App = editor_test::App();
    ScopedFakeClock m_Clock;
    QMainWindow m_Main;
    std::vector<SZoneServerView> m_Records;
};

TEST_F(ServerStatusWindowTest, FollowsItsAnchorShowsTheServersAndBlinksOnOddSeconds)
{
    CWnd_ServerStatus* strip = CWnd_ServerStatus::CreateServerStatus(&m_Main);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(CWnd_ServerStatus::CreateServerStatus(&m_Main), strip) << "made once";
    EXPECT_EQ(strip->TimerInterval(), 500);
    EXPECT_TRUE(strip->IsTimerActive());
    strip->SetSource({[this] { return m_Records; }, [] { return std::optional<std::string>("Example Studio.zez"); },
                      [] { return true; }});
    const int bar = m_Main.menuBar()->sizeHint().height();
    EXPECT_EQ(strip->geometry().right() + 1, 1200);
    EXPECT_EQ(strip->geometry().top(), 1);
    EXPECT_EQ(strip->height(), bar - 2);

    // The first paint finds the strip too narrow: it grows leftwards, keeping its right edge.
    strip->grab();
    EXPECT_EQ(strip->width(), strip->NeededWidth());
    EXPECT_EQ(strip->geometry().right() + 1, 1200);
    strip->grab();
    const SStatusStrip& shown = strip->GetShownStrip();
    ASSERT_EQ(shown.entries.size(), 2u);
    // The label joins the server's name and the configuration title without its ".zez" ending.
    EXPECT_EQ(shown.entries[0].label, "Studio A: Example Studio");
    EXPECT_TRUE(shown.live);

    // The partner's time-offset warning: on odd seconds of the precise clock only.
    std::vector<bool> warned;
    for (int second = 0; second < 4; ++second)
    {
        strip->OnTimer();
        strip->grab();
        warned.push_back(strip->GetShownStrip().entries[1].icon == EStatusIcon::TimeWarning);
        m_Clock.Advance(1000);
    }
    // Only the change from second to second is checked, so the test does not depend on whether the
    // fake clock starts on an odd or even second.
    EXPECT_EQ(warned[0], !warned[1]);
    EXPECT_EQ(warned[1], !warned[2]);
    EXPECT_EQ(warned[2], !warned[3]);
    const QImage image = strip->grab().toImage();
    snapshot_test::SaveImage(image, "server_status_strip");

    // A wider anchor: the timer moves the strip to its new right end.
    m_Main.resize(1400, 60);
    // The strip keeps its width here and only its right edge moves, from 1200 to 1400.
    strip->OnTimer();
    EXPECT_EQ(strip->geometry().right() + 1, 1400);
}

// An empty record list must give no entries; the paint then fills the background and skips the
// width check.
TEST_F(ServerStatusWindowTest, NoLocalRecordNothingDrawn)
{
    CWnd_ServerStatus* strip = CWnd_ServerStatus::CreateServerStatus(&m_Main);
    strip->SetSource({[] { return std::vector<SZoneServerView>{}; }, [] { return std::optional<std::string>(); },
                      [] { return false; }});
    strip->grab();
    EXPECT_TRUE(strip->GetShownStrip().entries.empty());
}

}  // namespace server_status_strip_test
