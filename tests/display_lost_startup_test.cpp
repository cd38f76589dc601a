// The real program with its editor on an X server (Xvfb) that goes away while the studio runs:
// the toolkit ends the process, and the studio is shut down in order before it ends (no crash
// report, the shut-down in the daily log) with its own exit status.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/example_studio.h"
#include "app/startup.h"
#include "core/test_support.h"
#include "platform/file_util.h"

namespace display_lost_startup_test {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string DailyLogOf(const fs::path& data)
{
    std::string text;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data / "LogFiles", error))
        if (entry.path().filename().string().rfind("Morvantis - ", 0) == 0 && entry.path().extension() == ".log")
        {
            std::string bytes;
            EXPECT_FALSE(platform::ReadFileBytes(entry.path(), bytes, 16u << 20)) << entry.path();
            text += bytes;
        }
    return text;
}

TEST(DisplayLostStartup, TheStudioShutsDownInOrderWhenTheXServerGoesAway)
{
    const char* program = std::getenv("MORVANTIS_PROGRAM");
    if (!program || !*program)
        GTEST_SKIP() << "MORVANTIS_PROGRAM names the program (set by ctest)";
    ASSERT_TRUE(fs::exists("/usr/bin/Xvfb")) << "Xvfb comes with the install script (package xvfb)";
    test_support::TempFolder folder{"mv-display-lost"};
    const fs::path data = folder.Path() / "data";
    fs::create_directories(folder.Path() / "run");
    example_studio::SResult example;
    std::string error;
    ASSERT_TRUE(example_studio::BuildExampleStudio(data, app_test::FreePortExampleOptions(), example, error)) << error;

    // Xvfb picks a free display and writes its number, once it takes clients, to descriptor 3:
    // the captured output; its own messages go nowhere.
    app_test::RunningChild server(app_test::Exec(
        "/bin/sh", {"-c", "exec /usr/bin/Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>&2 2>/dev/null"},
        app_test::Environment({})));
    ASSERT_TRUE(server.WaitForText("\n")) << server.Output();
    const std::string display = server.Output().substr(0, server.Output().find('\n'));
    ASSERT_FALSE(display.empty());
    ASSERT_EQ(display.find_first_not_of("0123456789"), std::string::npos) << display;

    const std::vector<std::string> environment = app_test::Environment(
        {"MORVANTIS_HOME=" + data.string(), "XDG_RUNTIME_DIR=" + (folder.Path() / "run").string(),
         "XDG_DATA_HOME=" + (folder.Path() / "share").string(), "DISPLAY=:" + display, "QT_QPA_PLATFORM=xcb",
         "LSAN_OPTIONS=suppressions=" + test_support::SourceDir() + "/cmake/lsan-qt.supp"});
    app_test::RunningChild studio(app_test::Exec(fs::canonical(program).string(), {"-NoMonitor"}, environment));
    ASSERT_TRUE(studio.WaitForText("Morvantis: running")) << studio.Output();
    EXPECT_THAT(studio.Output(), HasSubstr("with the editor"));

    ::kill(server.Pid(), SIGTERM);
    server.WaitForEnd();
    const int status = studio.WaitForEnd();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kExitEndedWhileRunning) << status << "\n" << studio.Output();
    EXPECT_THAT(studio.Output(), HasSubstr("shutting down in order"));
    EXPECT_THAT(studio.Output(), ::testing::Not(HasSubstr("Abnormal Program Termination")));
    EXPECT_FALSE(fs::exists(data / "LogFiles" / "Dumps") && !fs::is_empty(data / "LogFiles" / "Dumps"));
    EXPECT_THAT(DailyLogOf(data), HasSubstr("Application Shutdown"));
}

}  // namespace display_lost_startup_test
