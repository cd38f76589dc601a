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
#include "app/xvfb_test_support.h"
#include "core/test_support.h"
#include "platform/file_util.h"

namespace display_lost_startup_test {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Joins the matching log files in whatever order the directory lists them, so the result is good
// for searching but not for judging sequence. A missing LogFiles folder gives an empty string,
// because the error-code overload yields an end iterator instead of throwing.
std::string DailyLogOf(const fs::path& data)
{
    std::string text;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data / "LogFiles", error))
        if (entry.path().filename().string().rfind("Morvantis - ", 0) == 0 && entry.path().extension() == ".log")
        {
            std::string bytes;
            // A true result means the read failed; EXPECT lets the remaining files still be read.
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
    ASSERT_TRUE(app_test::ScopedXvfb::Installed()) << "Xvfb comes with the install script (package xvfb)";
    test_support::TempFolder folder{"mv-display-lost"};
    const fs::path data = folder.Path() / "data";
    fs::create_directories(folder.Path() / "run");
    example_studio::SResult example;
    std::string error;
    ASSERT_TRUE(example_studio::BuildExampleStudio(data, app_test::FreePortExampleOptions(), example, error)) << error;

    app_test::ScopedXvfb server;
    ASSERT_FALSE(server.Display().empty());

    // MORVANTIS_HOME is the same folder DailyLogOf searches later. The xcb platform ties Qt to the
    // X server named in DISPLAY; with another platform plugin, stopping that server would not
    // touch the program.
    const std::vector<std::string> environment = app_test::Environment(
        {"MORVANTIS_HOME=" + data.string(), "XDG_RUNTIME_DIR=" + (folder.Path() / "run").string(),
         "XDG_DATA_HOME=" + (folder.Path() / "share").string(), "DISPLAY=" + server.Display(), "QT_QPA_PLATFORM=xcb",
         "LSAN_OPTIONS=suppressions=" + test_support::SourceDir() + "/cmake/lsan-qt.supp"});
    app_test::RunningChild studio(app_test::Exec(fs::canonical(program).string(), {"-NoMonitor"}, environment));
    // The server may only be stopped after this line appears, otherwise the test would cover a
    // display lost during start-up.
    ASSERT_TRUE(studio.WaitForText("Morvantis: running")) << studio.Output();
    EXPECT_THAT(studio.Output(), HasSubstr("with the editor"));

    server.Stop();
    const int status = studio.WaitForEnd();
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED comes first; death by a
    // signal fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kExitEndedWhileRunning) << status << "\n" << studio.Output();
    EXPECT_THAT(studio.Output(), HasSubstr("shutting down in order"));
    EXPECT_THAT(studio.Output(), ::testing::Not(HasSubstr("Abnormal Program Termination")));
    // Either no Dumps folder or an empty one passes. The exists check must come first, as is_empty
    // throws on a missing path.
    EXPECT_FALSE(fs::exists(data / "LogFiles" / "Dumps") && !fs::is_empty(data / "LogFiles" / "Dumps"));
    EXPECT_THAT(DailyLogOf(data), HasSubstr("Application Shutdown"));
}

}  // namespace display_lost_startup_test
