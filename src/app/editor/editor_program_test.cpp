// The real program with its editor on Qt's offscreen platform: it opens the example studio and
// a SIGTERM shuts it down in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "core/test_support.h"

extern char** environ;

namespace editor_program_test {

using ::testing::HasSubstr;


using app_test::Environment;
using app_test::Exec;

/// The ASCII text of a UTF-16LE trace file.
std::string ReadTrace(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        if (bytes[i + 1] == 0)
            text += bytes[i];
    return text;
}

/// The example studio in a temporary data root, and the program to run on it.
class EditorProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Program = std::getenv("MORVANTIS_PROGRAM") ? std::getenv("MORVANTIS_PROGRAM") : "";
        const char* makeExample = std::getenv("MORVANTIS_MAKE_EXAMPLE");
        if (m_Program.empty() || !makeExample)
            GTEST_SKIP() << "MORVANTIS_PROGRAM and MORVANTIS_MAKE_EXAMPLE name the programs (set by ctest)";
        const int port = app_test::FreeLoopbackPort();
        ASSERT_GT(port, 0);
        const app_test::ChildResult made = app_test::RunInChild(
            Exec(makeExample, {"--data-root", Data().string(), "--port", std::to_string(port)}, Environment({})));
        ASSERT_TRUE(WIFEXITED(made.status) && WEXITSTATUS(made.status) == 0) << made.errorOutput;
        std::filesystem::create_directories(m_Root.Path() / "run");
    }
    std::filesystem::path Data() const { return m_Root.Path() / "data"; }
    /// The program's own environment on the example's data root.
    std::vector<std::string> ProgramEnvironment(std::vector<std::string> more, const std::vector<std::string>& removed = {})
    {
        more.push_back("MORVANTIS_HOME=" + Data().string());
        more.push_back("XDG_RUNTIME_DIR=" + (m_Root.Path() / "run").string());
        return Environment(more, removed);
    }

    test_support::TempFolder m_Root;
    std::string m_Program;
};

TEST_F(EditorProgramTest, OpensTheExampleWithItsEditorAndSigtermShutsDownInOrder)
{
    const std::filesystem::path data = Data();
    app_test::RunningChild child(Exec(m_Program, {"-NoMonitor", "-Trace", "editor"},
                                      ProgramEnvironment({"QT_QPA_PLATFORM=offscreen", "DISPLAY=:99"})));
    ASSERT_TRUE(child.WaitForText(", with the editor)")) << child.Output();
    EXPECT_THAT(child.Output(), HasSubstr("configuration \"Example Studio.zez\" loaded"));
    ASSERT_EQ(::kill(child.Pid(), SIGTERM), 0);
    const int status = child.WaitForEnd();
    ASSERT_NE(status, -1) << child.Output();
    ASSERT_TRUE(WIFEXITED(status)) << child.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << child.Output();
    EXPECT_THAT(child.Output(), HasSubstr("Morvantis: shut down (exit 0)"));

    // The shut-down steps in the trace, in order: the editor's windows first, the link traffic
    // stopped before the configuration closes.
    const std::string trace = ReadTrace(data / "LogFiles" / "Trace" / "editor.log");
    size_t at = trace.find("Shut-down requested by signal 15");
    ASSERT_NE(at, std::string::npos) << trace.substr(0, 2000);
    for (const char* step : {"CloseEditorWindows", "StopCommunication", "StopRequestQueues", "CloseConfiguration",
                             "ShutdownConnections", "StopTimerQueue", "StopReportQueue", "ReleaseInstanceLocks",
                             "FlushSettings", "RemoveSignalHandlers", "ReleaseApplication"})
    {
        const size_t next = trace.find(std::string("Start-up: ") + step, at);
        ASSERT_NE(next, std::string::npos) << step;
        at = next;
    }
    // The report queue stopped last of the services and wrote its line.
    bool shutdownLogged = false;
    for (const auto& entry : std::filesystem::directory_iterator(data / "LogFiles"))
        if (entry.is_regular_file() && entry.path().extension() == ".log")
        {
            std::ifstream in(entry.path());
            const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            shutdownLogged |= log.find("Application Shutdown") != std::string::npos;
        }
    EXPECT_TRUE(shutdownLogged);
}

// A display that cannot be reached: the program runs headless instead of failing.
TEST_F(EditorProgramTest, UnreachableDisplayRunsHeadless)
{
    app_test::RunningChild child(
        Exec(m_Program, {"-NoMonitor"}, ProgramEnvironment({"DISPLAY=:987"}, {"QT_QPA_PLATFORM"})));
    ASSERT_TRUE(child.WaitForText(", headless)")) << child.Output();
    ASSERT_EQ(::kill(child.Pid(), SIGTERM), 0);
    const int status = child.WaitForEnd();
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << child.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << child.Output();
}

}  // namespace editor_program_test
