// The real program, started with a display (Qt's offscreen platform) on the example studio,
// registers ".zez" configurations with the desktop below XDG_DATA_HOME: a shared-mime-info
// package that the installed update-mime-database turns into the glob, and a desktop entry that
// starts this program with the file. A headless start registers nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/example_studio.h"
#include "app/shell_registration.h"
#include "core/test_support.h"
#include "platform/file_util.h"

namespace shell_registration_startup_test {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test runs the program as a child process through RunOnce, waits for it to end, and then
// judges the start by its output and the files below the data home. The fixture sets up a fresh
// temporary folder and studio for each test. Starts within one test share them, so a later start
// meets what an earlier one wrote. ReadAll and ModifiedAt report a read error as a test failure
// but still return, so the comparisons after them also run.
std::string ReadAll(const fs::path& file)
{
    std::string bytes;
    EXPECT_FALSE(platform::ReadFileBytes(file, bytes, 1u << 20)) << file;
    return bytes;
}

std::chrono::system_clock::time_point ModifiedAt(const fs::path& file)
{
    std::chrono::system_clock::time_point at;
    EXPECT_FALSE(platform::GetFileModificationTime(file, at)) << file;
    return at;
}

class ShellRegistrationStartup : public ::testing::Test
{
protected:
    // A skip or a failed ASSERT here keeps the test body from running, so the tests can rely on a
    // resolved program path and a complete studio.
    void SetUp() override
    {
        const char* program = std::getenv("MORVANTIS_PROGRAM");
        if (!program || !*program)
            GTEST_SKIP() << "MORVANTIS_PROGRAM names the program (set by ctest)";
        // The Exec line of the desktop entry is later compared with this path, so links and
        // relative parts are resolved first. A path that does not exist throws here.
        m_Program = fs::canonical(program).string();
        fs::create_directories(m_Folder.Path() / "run");
        example_studio::SResult example;
        std::string error;
        ASSERT_TRUE(example_studio::BuildExampleStudio(m_Data, app_test::FreePortExampleOptions(), example, error)) << error;
    }

    // Starts the program until it runs, then ends it with SIGTERM; its standard error.
    std::string RunOnce(const fs::path& dataHome, bool headless = false)
    {
        std::vector<std::string> arguments{"-NoMonitor"};
        if (headless)
            arguments.push_back("-Headless");
        // XDG_DATA_HOME keeps the registration out of the user's own desktop data. With the
        // offscreen platform Qt needs no X server, so nothing has to answer on display :99.
        const std::vector<std::string> environment = app_test::Environment(
            {"MORVANTIS_HOME=" + m_Data.string(), "XDG_RUNTIME_DIR=" + (m_Folder.Path() / "run").string(),
             "XDG_DATA_HOME=" + dataHome.string(), "DISPLAY=:99", "QT_QPA_PLATFORM=offscreen",
             "LSAN_OPTIONS=suppressions=" + test_support::SourceDir() + "/cmake/lsan-qt.supp"});
        app_test::RunningChild child(app_test::Exec(m_Program, arguments, environment));
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. It also means that a child which never reports running is still
        // signalled and waited for.
        EXPECT_TRUE(child.WaitForText("Morvantis: running")) << child.Output();
        ::kill(child.Pid(), SIGTERM);
        const int status = child.WaitForEnd();
        // The program has to handle SIGTERM and return 0. A child killed by the signal itself
        // fails WIFEXITED, even though it ended as asked.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << child.Output();
        return child.Output();
    }

    fs::path PackageOf(const fs::path& home) const { return home / "mime" / "packages" / "morvantis.xml"; }
    fs::path EntryOf(const fs::path& home) const { return home / "applications" / "morvantis.desktop"; }

    // Must stay declared before the two paths below, whose initializers use it.
    test_support::TempFolder m_Folder{"mv-shell-start"};
    fs::path m_Data = m_Folder.Path() / "data";
    // SetUp leaves this path uncreated: one test checks that it stays absent, another puts a plain
    // file there.
    fs::path m_DataHome = m_Folder.Path() / "share";
    std::string m_Program;
};

TEST_F(ShellRegistrationStartup, TheDesktopLearnsTheTypeOnceAndGetsTheProgramBackAfterAHandEdit)
{
    const std::string output = RunOnce(m_DataHome);
    EXPECT_THAT(output, HasSubstr("with the editor"));
    EXPECT_THAT(ReadAll(PackageOf(m_DataHome)),
                HasSubstr("<mime-type type=\"application/x-morvantis-configuration\">\n"
                          "    <comment>Morvantis</comment>\n"
                          "    <glob pattern=\"*.zez\"/>"));
    const std::string entry = ReadAll(EntryOf(m_DataHome));
    EXPECT_THAT(entry, HasSubstr("\nName=Morvantis\n"));
    EXPECT_THAT(entry, HasSubstr("\nExec=" + shell_registration::ExecArgument(m_Program) + " %f\n"));
    EXPECT_THAT(entry, HasSubstr("\nMimeType=application/x-morvantis-configuration;\n"));
    EXPECT_THAT(entry, HasSubstr("\nTerminal=false\n"));
    // The installed shared-mime-info read our package: the glob maps ".zez" to the type.
    EXPECT_THAT(ReadAll(m_DataHome / "mime" / "globs2"), HasSubstr(":application/x-morvantis-configuration:*.zez\n"));

    // A second start finds the same bytes and writes nothing.
    const auto old = std::chrono::system_clock::now() - std::chrono::hours(48);
    // The setter returns an error value, so false means success. Both files are dated two days
    // back because a rewrite, even with equal bytes, would move the time to now.
    ASSERT_FALSE(platform::SetFileModificationTime(PackageOf(m_DataHome), old));
    ASSERT_FALSE(platform::SetFileModificationTime(EntryOf(m_DataHome), old));
    RunOnce(m_DataHome);
    // Whole seconds are compared, so a fraction lost in storing the time does not matter:
    // 10:00:00.7 and 10:00:00.0 count as equal.
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(ModifiedAt(PackageOf(m_DataHome))),
              std::chrono::floor<std::chrono::seconds>(old));
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(ModifiedAt(EntryOf(m_DataHome))),
              std::chrono::floor<std::chrono::seconds>(old));

    // The program path changed by hand: the next start writes it back.
    {
        // The unnamed stream closes at the end of the statement, so the edit is on disk before the
        // next start reads it.
        std::ofstream(EntryOf(m_DataHome)) << "[Desktop Entry]\nType=Application\nName=Morvantis\nExec=/bin/false %f\n";
    }
    RunOnce(m_DataHome);
    EXPECT_THAT(ReadAll(EntryOf(m_DataHome)), HasSubstr("\nExec=" + shell_registration::ExecArgument(m_Program) + " %f\n"));
}

TEST_F(ShellRegistrationStartup, AHeadlessStartRegistersNothing)
{
    const std::string output = RunOnce(m_DataHome, true);
    EXPECT_THAT(output, HasSubstr("headless"));
    EXPECT_FALSE(fs::exists(m_DataHome));
}

TEST_F(ShellRegistrationStartup, AnUnwritableDataHomeStillOpensTheAutoLoadFile)
{
    {
        // A plain file in place of the directory blocks creating anything below it even for root,
        // which permission bits would not.
        std::ofstream(m_DataHome) << "a file where the data home should be";
    }
    const std::string output = RunOnce(m_DataHome);
    EXPECT_THAT(output, HasSubstr("configuration \"Example Studio.zez\" loaded"));
    EXPECT_THAT(output, Not(HasSubstr("not opened")));
    // The failed registration must also leave the obstacle as it was, not replace it with a
    // directory.
    EXPECT_TRUE(fs::is_regular_file(m_DataHome));
}

}  // namespace shell_registration_startup_test
