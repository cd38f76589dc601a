// The main bar as the real start-up makes it on the example studio: every button shows its
// command's drawn picture (a sharp one at twice the pixels too), and a snapshot of the bar is
// written for people to look at. Also the real program on an X server (Xvfb): its bar, grabbed
// from the screen.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/editor/editor_program_test_support.h"
#include "app/xvfb_test_support.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/controls/tool_pictures.h"

namespace main_bar_pictures_program_test {

namespace fs = std::filesystem;

QImage Argb(const QPixmap& pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(MainBarPicturesProgramTest, EveryButtonOfTheStartedBarShowsItsCommandsPicture)
{
    editor_test::ScopedProgramHome home;
    std::unique_ptr<CApplicationShell> shell;
    ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(home, shell));
    CMainFrame* frame = GetMainFrame();
    ASSERT_NE(frame, nullptr);
    QToolBar* bar = frame->GetToolBar();
    ASSERT_NE(bar, nullptr);
    int buttons = 0;
    for (QAction* action : bar->actions())
    {
        if (action->isSeparator())
            continue;
        ++buttons;
        const uint32_t command = action->data().toUInt();
        const QIcon drawn = CommandPicture(command);
        ASSERT_FALSE(drawn.isNull()) << command;
        EXPECT_EQ(Argb(action->icon().pixmap(24, 24)), Argb(drawn.pixmap(24, 24))) << command << " at 24 px";
        // Scaled for a screen with twice the pixels: drawn anew, not the 24-pixel face blown up.
        EXPECT_EQ(Argb(action->icon().pixmap(48, 48)), Argb(drawn.pixmap(48, 48))) << command << " at 48 px";
        EXPECT_FALSE(action->icon().pixmap(QSize(24, 24), QIcon::Disabled).isNull()) << command;
        EXPECT_NE(qobject_cast<QToolButton*>(bar->widgetForAction(action)), nullptr) << command;
    }
    EXPECT_EQ(buttons, 29);
    snapshot_test::Save(*bar, "program_main_bar");
    EXPECT_EQ(editor_test::StopProgram(shell), kExitClean);
}

/// With MORVANTIS_GRAB_SCREEN set (a child of the test below, on the X server): waits until the
/// screen shows a window and has settled, then writes the screen's top strip there.
TEST(MainBarPicturesProgramTest, GrabTheScreenWhenAsked)
{
    const char* to = std::getenv("MORVANTIS_GRAB_SCREEN");
    if (!to || !*to)
        GTEST_SKIP() << "only as the screen grabber of the Xvfb test";
    editor_test::App();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    QImage last;
    const bool settled = editor_test::PumpUntil(
        [&] {
            const QImage now = screen->grabWindow(0, 0, 0, screen->size().width(), 80).toImage();
            bool shown = false;
            for (int x = 0; x < now.width() && !shown; x += 4)
                shown = now.pixel(x, 40) != now.pixel(0, 79);
            const bool same = shown && now == last;
            last = now;
            return same;
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(settled) << "no window came up on the screen";
    ASSERT_TRUE(last.save(QString::fromUtf8(to), "PNG"));
}

TEST(MainBarPicturesProgramTest, TheRealProgramOnAnXServerShowsTheBarWithItsPictures)
{
    const char* program = std::getenv("MORVANTIS_PROGRAM");
    if (!program || !*program)
        GTEST_SKIP() << "MORVANTIS_PROGRAM names the program (set by ctest)";
    if (std::getenv("MORVANTIS_GRAB_SCREEN"))
        GTEST_SKIP() << "the grabber's own run";
    ASSERT_TRUE(app_test::ScopedXvfb::Installed()) << "Xvfb comes with the install script (package xvfb)";
    test_support::TempFolder folder{"mv-main-bar"};
    const fs::path data = folder.Path() / "data";
    fs::create_directories(folder.Path() / "run");
    fs::permissions(folder.Path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    example_studio::SResult example;
    std::string error;
    ASSERT_TRUE(example_studio::BuildExampleStudio(data, app_test::FreePortExampleOptions(), example, error)) << error;

    app_test::ScopedXvfb server;
    ASSERT_FALSE(server.Display().empty());
    const std::string suppressions =
        "LSAN_OPTIONS=suppressions=" + test_support::SourceDir() + "/cmake/lsan-qt.supp";
    const std::vector<std::string> environment = app_test::Environment(
        {"MORVANTIS_HOME=" + data.string(), "XDG_RUNTIME_DIR=" + (folder.Path() / "run").string(),
         "XDG_DATA_HOME=" + (folder.Path() / "share").string(), "DISPLAY=" + server.Display(), "QT_QPA_PLATFORM=xcb",
         suppressions});
    app_test::RunningChild studio(app_test::Exec(fs::canonical(program).string(), {"-NoMonitor"}, environment));
    ASSERT_TRUE(studio.WaitForText("Morvantis: running")) << studio.Output();
    EXPECT_NE(studio.Output().find("with the editor"), std::string::npos) << studio.Output();

    // This test program itself, on the same X server, grabs the screen.
    const std::string grab = (snapshot_test::Folder() / "program_main_bar_xvfb.png").string();
    fs::remove(grab);
    const app_test::ChildResult grabbed = app_test::RunInChild(app_test::Exec(
        fs::canonical("/proc/self/exe").string(),
        {"--gtest_filter=MainBarPicturesProgramTest.GrabTheScreenWhenAsked"},
        // Not one shard of ctest's split: the child runs exactly the grab, whatever shard this is.
        app_test::Environment({"MORVANTIS_GRAB_SCREEN=" + grab, "DISPLAY=" + server.Display(), "QT_QPA_PLATFORM=xcb",
                               "XDG_RUNTIME_DIR=" + (folder.Path() / "run").string(), suppressions},
                              {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_STATUS_FILE"})));
    EXPECT_TRUE(WIFEXITED(grabbed.status) && WEXITSTATUS(grabbed.status) == 0)
        << grabbed.errorOutput;
    const QImage screen(QString::fromStdString(grab));
    ASSERT_FALSE(screen.isNull()) << grabbed.errorOutput;
    const std::string checked = snapshot_test::SaveImage(screen, "program_main_bar_xvfb");
    EXPECT_FALSE(checked.empty());

    ASSERT_EQ(::kill(studio.Pid(), SIGTERM), 0);
    const int status = studio.WaitForEnd();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << studio.Output();
    server.Stop();
}

}  // namespace main_bar_pictures_program_test
