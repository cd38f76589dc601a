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


/// The process environment with `overrides` ("NAME=value") in place of their names.
std::vector<std::string> Environment(const std::vector<std::string>& overrides)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
    {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = name == "WAYLAND_DISPLAY";
        for (const std::string& o : overrides)
            replaced |= o.substr(0, o.find('=')) == name;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

/// Runs `program` with `arguments` and `env` in a child (standard error captured).
std::function<int()> Exec(const std::string& program, std::vector<std::string> arguments, std::vector<std::string> env)
{
    return [program, arguments = std::move(arguments), env = std::move(env)]() mutable {
        std::string path = program;
        std::vector<char*> argv;
        argv.push_back(path.data());
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execve(path.c_str(), argv.data(), envp.data());
        return 127;
    };
}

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

TEST(EditorProgram, OpensTheExampleWithItsEditorAndSigtermShutsDownInOrder)
{
    const char* program = std::getenv("MORVANTIS_PROGRAM");
    const char* makeExample = std::getenv("MORVANTIS_MAKE_EXAMPLE");
    if (!program || !makeExample)
        GTEST_SKIP() << "MORVANTIS_PROGRAM and MORVANTIS_MAKE_EXAMPLE name the programs (set by ctest)";
    test_support::TempFolder root;
    const std::filesystem::path data = root.Path() / "data";
    const int port = app_test::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    const app_test::ChildResult made = app_test::RunInChild(
        Exec(makeExample, {"--data-root", data.string(), "--port", std::to_string(port)}, Environment({})));
    ASSERT_TRUE(WIFEXITED(made.status) && WEXITSTATUS(made.status) == 0) << made.errorOutput;

    std::filesystem::create_directories(root.Path() / "run");
    app_test::RunningChild child(Exec(program, {"-NoMonitor", "-Trace", "editor"},
                                      Environment({"MORVANTIS_HOME=" + data.string(),
                                                   "XDG_RUNTIME_DIR=" + (root.Path() / "run").string(),
                                                   "QT_QPA_PLATFORM=offscreen", "DISPLAY=:99"})));
    ASSERT_TRUE(child.WaitForText(", with the editor)")) << child.Output();
    EXPECT_THAT(child.Output(), HasSubstr("configuration \"Example Studio.zez\" loaded"));
    ASSERT_EQ(::kill(child.Pid(), SIGTERM), 0);
    const int status = child.WaitForEnd();
    ASSERT_NE(status, -1) << child.Output();
    ASSERT_TRUE(WIFEXITED(status)) << child.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << child.Output();
    EXPECT_THAT(child.Output(), HasSubstr("Morvantis: shut down (exit 0)"));

    // The shut-down steps in the trace, in order: the editor's windows before the configuration.
    const std::string trace = ReadTrace(data / "LogFiles" / "Trace" / "editor.log");
    size_t at = trace.find("Shut-down requested by signal 15");
    ASSERT_NE(at, std::string::npos) << trace.substr(0, 2000);
    for (const char* step : {"CloseEditorWindows", "CloseConfiguration", "StopRequestQueues", "StopCommunication",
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

}  // namespace editor_program_test
