// The start-up and shut-down of the engine process (InitInstance / ExitInstance).
//
// Start-up, every step on the user-interface thread (the main thread), in this order:
//
//     ClearLiveServer  InitProgramFolder  InitBuildTag  InstallCrashHandler  NameThread
//     SeedRandom  InitComputerName  ParseCommandLine (build switches end here)
//     CreateUserInterface  SetRegistryKey  OpenSettingsStore  RunWatchdog (parent / declined
//     instance end here)  InstallSignalHandlers  StartCompanionPanel  LoadStartupSettings
//     TakeStartTime  CreateProgramFolders  SelfMonitoringMode  AskLiveServer
//     InstallEngineServices  ProcessShellCommand (a file named on the command line that does
//     not open ends here)  ReadRetentionLimits  LoadConnections  StartRequestQueues
//     StartCommunication  AutoLoadFile
//
// Shut-down, in this order, also after a start-up that ended early (every step accepts a
// service that never started):
//
//     CloseConfiguration (state files written)  StopRequestQueues  StopCommunication
//     ShutdownConnections  StopTimerQueue  StopReportQueue  ReleaseInstanceLocks
//     FlushSettings  RemoveSignalHandlers  ReleaseApplication
//
// There is no editor in this build: the process always runs with the headless dispatcher
// (message boxes go to the trace, the daily log and standard error and take their default
// answer). SIGINT and SIGTERM end its loop; the shut-down then runs and the process exits 0.
//
// The watchdog parent judges a child's end by its exit status (instance_control.h): the codes
// below stay clear of the crash and self-monitoring codes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "app/command_line.h"
#include "app/user_interface.h"
#include "platform/shutdown_signal.h"

class CMatrix_Document;

/// Exit statuses of the process.
inline constexpr int kExitClean = 0;
/// A configuration named on the command line could not be opened.
inline constexpr int kExitShellCommandFailed = 1;
/// Another instance holds the instance lock and no further instance was admitted.
inline constexpr int kExitFurtherInstanceDeclined = 3;

/// Receives the name of each start-up and shut-down step as it begins.
using StartupRecorder = std::function<void(std::string_view step)>;

struct SStartupOptions
{
    /// The process's arguments, program name first.
    std::vector<std::string> arguments;
    /// Told every step; may be empty.
    StartupRecorder recorder;
    /// GetTimeMs64 when the process started (main's first statement); 0: when the shell was made.
    uint64_t processStartMs = 0;
    /// Where the one-line status reports go ("Morvantis: ..."); standard error by default.
    std::function<void(std::string_view line)> statusOutput;
};

/// How start-up ended.
enum class EStartupEnd
{
    Running,                  ///< start-up went through: run the loop
    BuildInformation,         ///< a build-information switch did its work
    WatchdogParentDone,       ///< this process was the watchdog parent; its child has ended
    FurtherInstanceDeclined,  ///< another instance runs
    ShellCommandFailed        ///< the configuration of the command line did not open
};

/// The application object with everything start-up creates for it, kept for the shut-down.
class CApplicationShell
{
public:
    explicit CApplicationShell(SStartupOptions options);
    /// ExitInstance when it has not run.
    ~CApplicationShell();
    CApplicationShell(const CApplicationShell&) = delete;
    CApplicationShell& operator=(const CApplicationShell&) = delete;

    /// The start-up sequence; false ends the process (ExitInstance must still run).
    bool InitInstance();
    /// The user-interface loop, until Quit or SIGINT / SIGTERM; its exit code.
    int Run();
    /// The shut-down sequence; runs once (later calls return the first result).
    int ExitInstance();
    /// InitInstance, Run when it succeeded, ExitInstance: the process's exit status.
    int Main();

    EStartupEnd GetStartupEnd() const { return m_End; }
    /// The exit status for how start-up ended (kExitClean while running).
    int StartupExitCode() const;

    CApplication& App() { return m_App; }
    CHeadlessDispatcher& Dispatcher() { return m_Dispatcher; }
    const CApplicationCommandLineInfo& CommandLine() const { return m_CommandLine; }
    /// The configuration document (null before InstallEngineServices).
    CMatrix_Document* Document() { return m_Document.get(); }
    /// Milliseconds from process start to the first configuration loaded; nullopt before.
    std::optional<uint64_t> GetConfigurationLoadedMs() const { return m_ConfigurationLoadedMs; }

private:
    void Step(const char* name);
    void Status(const std::string& line);
    void InstallEngineServices();
    /// The panel layout folder, its number limit and the folders the "Timer" thread watches.
    void InstallPanelLayouts();
    void UninstallEngineServices();
    void OnConfigurationLoaded(CMatrix_Document* document);
    void CloseConfiguration();

    static void DocumentLoaded(CMatrix_Document* document);
    static void DocumentStored(CMatrix_Document* document);
    static void DocumentClosed(CMatrix_Document* document);
    static void DocumentReload(const std::filesystem::path* path);

    SStartupOptions m_Options;
    CHeadlessDispatcher m_Dispatcher;
    CApplication m_App;
    CApplicationCommandLineInfo m_CommandLine;
    platform::ShutdownSignalWatcher m_Signals;
    // Declared last: destroyed first, while the application still lives.
    std::unique_ptr<CMatrix_Document> m_Document;
    EStartupEnd m_End = EStartupEnd::Running;
    bool m_ServicesInstalled = false;
    bool m_Exited = false;
    int m_ExitCode = kExitClean;
    std::optional<uint64_t> m_ConfigurationLoadedMs;
};

/// main's body: CApplicationShell(options).Main().
int RunApplication(SStartupOptions options);
