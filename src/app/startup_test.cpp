/*
 * Runs the whole start-up and shut-down in child processes and judges each run by its exit status,
 * its error output and the files it leaves behind. The recorder given to the shell writes one
 * marked line per step, and the parent filters these lines out and compares them with the expected
 * order. Settings and configurations have to be written before the shell starts, because start-up
 * reads them. The tests cover a full run, early ends, a stored or missing answer, a configuration
 * swap, settings surviving an abrupt end, and a signal to the running loop.
 */
#include "app/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/instance_control.h"
#include "comm/system_listeners.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "model/model_services.h"
#include "platform/guid.h"
#include "platform/paths.h"
#include "platform/settings_store.h"
#include "timing/timeline_timer.h"

namespace startup_test {

using ::testing::HasSubstr;
using ::testing::Not;

// The expected order, compared element by element. A step that is added, renamed or moved in
// start-up has to change here too. "ActivateConfiguration" is absent because no test passes the
// switch for it.
const std::vector<std::string> kStartSteps = {
    "ClearLiveServer",   "InitProgramFolder",     "InitBuildTag",        "InstallCrashHandler",
    "NameThread",        "SeedRandom",            "InitComputerName",    "ParseCommandLine",
    "CreateUserInterface", "SetRegistryKey",      "OpenSettingsStore",   "RunWatchdog",
    "InstallSignalHandlers", "StartCompanionPanel", "LoadStartupSettings", "LoadStandardProfileSettings",
    "ReadZoneEndpoint",  "TakeStartTime",         "CreateProgramFolders", "CreateDocumentTemplates",
    "RegisterShellCommands", "SelfMonitoringMode", "AskLiveServer",        "InstallEngineServices", "CreateMainFrame",
    "ReadRetentionLimits", "LoadZoneServers",     "LoadConnections",     "StartRequestQueues",
    "StartCommunication", "ProcessShellCommand",  "AutoLoadFile"};

// Expected in full after each ending tested through StepsEndingAt, early or not, so a stop step
// may not be skipped because its service never started.
const std::vector<std::string> kStopSteps = {
    "CloseEditorWindows", "StopCommunication",   "StopRequestQueues",    "CloseConfiguration",
    "ShutdownConnections", "FreeZoneServers",    "StopTimerQueue",       "StopReportQueue",
    "ReleaseInstanceLocks", "FlushSettings",     "RemoveSignalHandlers", "ReleaseApplication"};

// Marks the recorder's lines so that they can be told from the status reports, traces and message
// boxes sharing standard error.
constexpr char kStepPrefix[] = "STEP ";

/// The start steps up to and including `last`, then every stop step.
std::vector<std::string> StepsEndingAt(const std::string& last)
{
    std::vector<std::string> steps;
    for (const std::string& step : kStartSteps)
    {
        steps.push_back(step);
        // The break comes after the push, so `last` itself is included: "ParseCommandLine" gives 8
        // start steps and 12 stop steps, 20 in all. A name that is not in the list never breaks
        // and yields the full start-up.
        if (step == last)
            break;
    }
    steps.insert(steps.end(), kStopSteps.begin(), kStopSteps.end());
    return steps;
}

/// The steps a child wrote to standard error, in order.
std::vector<std::string> RecordedSteps(const std::string& errorOutput)
{
    std::vector<std::string> steps;
    std::istringstream lines(errorOutput);
    // rfind with position 0 can match only at the start of the line, so the prefix in the middle
    // of a message does not count. The array holds 6 characters with its terminator, hence minus
    // 1: "STEP NameThread" becomes "NameThread".
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(kStepPrefix, 0) == 0)
            steps.push_back(line.substr(sizeof kStepPrefix - 1));
    return steps;
}

/// Options for a child: every step to standard error, listeners on free ports.
SStartupOptions ChildOptions(std::vector<std::string> arguments)
{
    // Changes state of the calling process, so the tests call this inside the child's function and
    // the test process keeps its own ports.
    SetSystemListenerPorts({0, 0, 0});
    SStartupOptions options;
    options.arguments = std::move(arguments);
    options.recorder = [](std::string_view step) {
        const std::string line = kStepPrefix + std::string(step) + "\n";
        // An unbuffered write, so a step already announced is not lost when the process ends
        // without flushing its streams. The whole line goes out in one call. The result is taken
        // only to satisfy the compiler.
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    };
    return options;
}

// Each test gets its own home, so settings and files left by one cannot influence another.
class StartupTest : public ::testing::Test
{
protected:
    /// A value of "Settings" in the store the child will open.
    void SetSetting(const char* name, const std::string& text)
    {
        platform::SettingsStore store(m_Home.Home() / CApplication::kSettingsFileName);
        // SetString returns something that tests false on success. ASSERT leaves only this helper,
        // not the test calling it, and it requires the void return type.
        ASSERT_FALSE(store.SetString("Stalmerund\\Morvantis\\Settings", name, text));
    }
    std::string Setting(const char* name)
    {
        platform::SettingsStore store(m_Home.Home() / CApplication::kSettingsFileName);
        return store.GetString("Stalmerund\\Morvantis\\Settings", name, "<none>");
    }

    app_test::TempHome m_Home;
};

TEST_F(StartupTest, StartAndStopRunInOrder)
{
    const app_test::ChildResult child = app_test::RunInChild([] {
        CApplicationShell shell(ChildOptions({"morvantis", "-Headless", "-NoMonitor"}));
        if (!shell.InitInstance())
            return 10;
        // Quit is requested before the loop runs, so Run returns without a signal or another
        // thread.
        shell.Dispatcher().Quit(kExitClean);
        const int loop = shell.Run();
        // Packs both results into one status: a loop code of 1 with a clean shut-down would show
        // as 100. Only zero from both passes.
        return loop * 100 + shell.ExitInstance();
    });
    ASSERT_TRUE(WIFEXITED(child.status)) << child.errorOutput;
    EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.errorOutput;
    EXPECT_EQ(RecordedSteps(child.errorOutput), StepsEndingAt("AutoLoadFile"));
    // Shows that the folders were really made, where the recorded names prove only that the steps
    // began.
    EXPECT_TRUE(std::filesystem::is_directory(m_Home.Home() / "LogFiles" / "Dumps"));
}

// One way for start-up to end early, with what must be seen afterwards.
struct SEarlyEnd
{
    // Becomes the suffix of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::vector<std::string> arguments;
    bool holdInstanceLock;
    const char* lastStep;
    int exitCode;
    bool createsFolders;
};

class StartupEarlyEndTest : public StartupTest, public ::testing::WithParamInterface<SEarlyEnd>
{
};

// Every stop step runs after a start-up that ended early, and stops only what never started.
TEST_P(StartupEarlyEndTest, StopsRunAfterAnEarlyEnd)
{
    const SEarlyEnd& end = GetParam();
    std::filesystem::create_directories(m_Home.Root() / "xdg" / "morvantis");
    // Lives until the end of the test, so the lock stays held for the child's whole run when the
    // case asks for it.
    CxLockFile held(platform::RuntimeDir() / kInstanceLockName);
    if (end.holdInstanceLock)
    {
        ASSERT_TRUE(held.TryLock(0));
    }

    const app_test::ChildResult child =
        app_test::RunInChild([&] { return RunApplication(ChildOptions(end.arguments)); });
    ASSERT_TRUE(WIFEXITED(child.status)) << child.errorOutput;
    EXPECT_EQ(WEXITSTATUS(child.status), end.exitCode) << child.errorOutput;
    EXPECT_EQ(RecordedSteps(child.errorOutput), StepsEndingAt(end.lastStep));
    // LogFiles tells whether start-up got past CreateProgramFolders: the missing configuration
    // ends after that step, the other two cases before it.
    EXPECT_EQ(std::filesystem::exists(m_Home.Home() / "LogFiles"), end.createsFolders);
    // A build switch ends before OpenSettingsStore, so it must leave no settings file. The second
    // instance gets past that step and is not checked. The std::string makes this a comparison of
    // text instead of pointers.
    if (end.lastStep == std::string("ParseCommandLine"))
    {
        EXPECT_FALSE(std::filesystem::exists(m_Home.Home() / CApplication::kSettingsFileName));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, StartupEarlyEndTest,
    ::testing::Values(
        SEarlyEnd{"BuildInfo", {"morvantis", "-buildinfo"}, false, "ParseCommandLine", kExitClean, false},
        SEarlyEnd{"SecondInstance", {"morvantis", "-Headless", "-NoMonitor"}, true, "RunWatchdog",
                  kExitFurtherInstanceDeclined, false},
        SEarlyEnd{"MissingConfiguration", {"morvantis", "-Headless", "-NoMonitor", "/nonexistent/Missing.zez"},
                  false, "ProcessShellCommand", kExitShellCommandFailed, true}),
    [](const ::testing::TestParamInfo<SEarlyEnd>& info) { return std::string(info.param.name); });

/// Starts the shell headless in a child; its exit status is 21 (live), 20 (not live) or 10 (no start).
app_test::ChildResult StartAndReportLiveServer()
{
    return app_test::RunInChild([] {
        CApplicationShell shell(ChildOptions({"morvantis", "-Headless", "-NoMonitor"}));
        const bool started = shell.InitInstance();
        const bool live = shell.App().IsLiveServer();
        // Runs after a failed start too, and only after the live state has been read into `live`.
        shell.ExitInstance();
        return started ? (live ? 21 : 20) : 10;
    });
}

// With nothing stored, the headless message box takes its default answer. The run goes on as not
// live, and the answer must not be written to the settings.
TEST_F(StartupTest, HeadlessLiveServerQuestionTakesNoForThisRunOnly)
{
    const app_test::ChildResult child = StartAndReportLiveServer();
    ASSERT_TRUE(WIFEXITED(child.status)) << child.errorOutput;
    EXPECT_EQ(WEXITSTATUS(child.status), 20) << child.errorOutput;
    EXPECT_THAT(child.errorOutput, HasSubstr("live production environment"));
    EXPECT_THAT(child.errorOutput, HasSubstr("[answered No by default]"));
    EXPECT_EQ(Setting("Live Server"), "<none>");  // asked again where a person can answer
}

TEST_F(StartupTest, StoredLiveServerAnswerIsNotAskedAgain)
{
    // Upper case here and lower case in later tests: both spellings have to count as an answer.
    SetSetting("Live Server", "FALSE");
    const app_test::ChildResult child = StartAndReportLiveServer();
    ASSERT_TRUE(WIFEXITED(child.status)) << child.errorOutput;
    EXPECT_EQ(WEXITSTATUS(child.status), 20) << child.errorOutput;
    EXPECT_THAT(child.errorOutput, Not(HasSubstr("live production environment")));
}

/// Writes a small configuration to each path (in the calling process; a child's own business).
bool WriteConfigurations(const std::filesystem::path& dataRoot, const std::vector<std::filesystem::path>& paths)
{
    // The services are installed before the document that works with them is constructed.
    SetDocumentServices(document_test::QuietServices());
    InstallModelServices();
    CMatrix_Document document(document_test::OptionsFor(dataRoot));
    document_test::BuildConfiguration(document, false);
    for (const std::filesystem::path& path : paths)
        if (!document.OnSaveDocument(path))
            return false;
    // Closes this document before the shell in the same process creates its own. After a failed
    // save the function returns early, and the child then ends with 10.
    document.OnCloseDocument();
    return true;
}

// Each failure has its own exit status from 10 to 15, so the parent can tell which check in the
// child failed.
TEST_F(StartupTest, ReloadRequestSwapsTheOpenConfiguration)
{
    const std::filesystem::path first = m_Home.Root() / "First.zez";
    const std::filesystem::path second = m_Home.Root() / "Second.zez";
    SetSetting("Live Server", "false");
    // Makes the AutoLoadFile step open the first configuration. The child writes that file before
    // it starts the shell.
    SetSetting("Auto Load File", first.string());
    const app_test::ChildResult child = app_test::RunInChild([&] {
        if (!WriteConfigurations(m_Home.Home(), {first, second}))
            return 10;
        CApplicationShell shell(ChildOptions({"morvantis", "-Headless", "-NoMonitor"}));
        if (!shell.InitInstance() || !GetMatrixDocument() || GetMatrixDocument()->GetTitle() != "First.zez")
            return 11;
        if (GetEventTimerThreadCount() != 1)
            return 13;  // the loaded configuration runs the deferred-action thread
        // Requested ahead of Quit, and the title is read only after Run has returned, so a reload
        // carried out by the loop is counted.
        RequestConfigurationReload(&second);
        shell.Dispatcher().Quit(kExitClean);
        shell.Run();
        const bool swapped = GetMatrixDocument() && GetMatrixDocument()->GetTitle() == "Second.zez";
        // Two threads would mean the first configuration's was left running, none that the
        // second's never started.
        if (GetEventTimerThreadCount() != 1)
            return 14;  // stopped with the first configuration, started with the second
        shell.ExitInstance();
        if (GetEventTimerThreadCount() != 0)
            return 15;
        // The thread checks return first, so 12 means that the counts were right but the title was
        // not.
        return swapped ? 0 : 12;
    });
    ASSERT_TRUE(WIFEXITED(child.status)) << child.errorOutput;
    EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.errorOutput;
}

// --- the settings start-up writes -----------------------------------------------------------

constexpr char kApplicationKey[] = "Stalmerund\\Morvantis";

/// The server identity stored in the settings file, as the zone register names its key.
std::optional<std::string> StoredIdentityKey(const platform::SettingsStore& store)
{
    const std::optional<std::vector<uint8_t>> raw =
        store.GetBinary(std::string(kApplicationKey) + "\\Settings", "GUID");
    // A missing value and one of the wrong length both count as no identity. The check also keeps
    // the copy below within its 16 bytes.
    if (!raw || raw->size() != 16)
        return std::nullopt;
    std::array<uint8_t, 16> bytes{};
    std::copy(raw->begin(), raw->end(), bytes.begin());
    return platform::ToString(platform::FromBytes(bytes), false);
}

TEST_F(StartupTest, WhatStartUpWritesIsOnDiskWhenItEnds)
{
    // The child ends at once after the start-up, without the shut-down's flush.
    const app_test::ChildResult child = app_test::RunInChild([] {
        // _exit runs no destructors, so ~CApplicationShell cannot call ExitInstance, and what is
        // found on disk was written by InitInstance alone.
        CApplicationShell shell(ChildOptions({"morvantis", "-Headless", "-NoMonitor"}));
        ::_exit(shell.InitInstance() ? 0 : 10);
        // Never reached; it gives the lambda its int return type.
        return 11;
    });
    ASSERT_TRUE(WIFEXITED(child.status)) << child.errorOutput;
    ASSERT_EQ(WEXITSTATUS(child.status), 0) << child.errorOutput;
    platform::SettingsStore store(m_Home.Home() / CApplication::kSettingsFileName);
    const std::optional<std::string> identity = StoredIdentityKey(store);
    ASSERT_TRUE(identity) << "the server identity";
    // Built from the identity just read, so the test also fails when the server registered itself
    // under another one.
    const std::string local = std::string(kApplicationKey) + "\\Registered Servers\\" + *identity;
    EXPECT_EQ(store.GetString(local, "Status"), "Local");
    EXPECT_EQ(store.GetDword(std::string(kApplicationKey) + "\\Settings", "Server Heartbeat Interval"), 100u)
        << "the defaults written back";
}

TEST_F(StartupTest, TheServerIdentityMadeAtStartUpOutlastsACrashRightAfter)
{
    const app_test::ChildResult child = app_test::RunInChild([] {
        SStartupOptions options = ChildOptions({"morvantis", "-Headless", "-NoMonitor"});
        // Replaces the recorder from ChildOptions. A step is announced as it begins, so at
        // "ReadZoneEndpoint" only the steps up to LoadStandardProfileSettings have done their
        // work. The identity therefore has to reach the disk by then, without waiting for the
        // batch that goes out at the end of start-up.
        options.recorder = [](std::string_view step) {
            if (step == "ReadZoneEndpoint")
                ::_exit(7);  // as a crash would end it, before the start-up's settings go out
        };
        return RunApplication(std::move(options));
    });
    ASSERT_TRUE(WIFEXITED(child.status)) << child.errorOutput;
    // No regular exit status of the process is 7, so it proves that the recorder ended the child
    // at the intended step.
    ASSERT_EQ(WEXITSTATUS(child.status), 7) << child.errorOutput;
    platform::SettingsStore store(m_Home.Home() / CApplication::kSettingsFileName);
    EXPECT_TRUE(StoredIdentityKey(store)) << "partners may have heard it already";
}

// --- SIGTERM to a running process ---------------------------------------------------------------

TEST_F(StartupTest, SigtermEndsTheLoopAndTheShutDownSavesTheStateFiles)
{
    const std::filesystem::path configuration = m_Home.Root() / "Studio.zez";
    SetSetting("Live Server", "false");
    SetSetting("Auto Load File", configuration.string());

    // Runs alongside the test, unlike RunInChild, because the signal has to be sent while the loop
    // is running.
    app_test::RunningChild child([&] {
        if (!WriteConfigurations(m_Home.Home(), {configuration}))
            return 10;
        CApplicationShell shell(ChildOptions({"morvantis", "-Headless", "-NoMonitor"}));
        // The first call of the loop: a state change waits for its save when the signal comes.
        shell.Dispatcher().Post([] {
            // Posted before Main but run by the loop, so start-up has already loaded the
            // configuration. Without one the ready text still appears, and the count of state
            // files fails later.
            if (CMatrix_Document* document = GetMatrixDocument())
                document->GetMatrix().ArmStateSave(eeStateSave_VirtualStates);
            // Written after the state change is armed, so the parent cannot send its signal before
            // there is something to save.
            const char ready[] = "LOOP RUNNING\n";
            [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, ready, sizeof ready - 1);
        });
        return shell.Main();
    });
    // Waiting for the loop also ensures that InstallSignalHandlers has run; before it, SIGTERM's
    // default action would kill the child.
    ASSERT_TRUE(child.WaitForText("LOOP RUNNING")) << child.Output();
    EXPECT_THAT(child.Output(), HasSubstr("configuration \"Studio.zez\" loaded "));
    ASSERT_EQ(::kill(child.Pid(), SIGTERM), 0);
    const int status = child.WaitForEnd();
    ASSERT_NE(status, -1) << "no end within the limit:\n" << child.Output();
    // A process killed by the signal itself would fail here; the handler has to turn SIGTERM into
    // a normal exit.
    ASSERT_TRUE(WIFEXITED(status)) << child.Output();
    EXPECT_EQ(WEXITSTATUS(status), kExitClean) << child.Output();
    EXPECT_THAT(child.Output(), HasSubstr("Morvantis: shut down (exit 0)"));

    const std::vector<std::string> steps = RecordedSteps(child.Output());
    EXPECT_EQ(steps, StepsEndingAt("AutoLoadFile"));

    int stateFiles = 0;
    // Searches all levels, so the test does not depend on the subfolder's name. Each match adds 1,
    // and exactly one file is expected.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_Home.Home() / "Storage"))
        stateFiles += entry.path().filename() == "VirtualStates.dat";
    EXPECT_EQ(stateFiles, 1);
}

}  // namespace
