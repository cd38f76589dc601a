// The start-up and shut-down of the engine process (InitInstance / ExitInstance).
//
// Start-up, every step on the user-interface thread (the main thread), in this order:
//
//     ClearLiveServer  InitProgramFolder  InitBuildTag  InstallCrashHandler  NameThread
//     SeedRandom  InitComputerName  ParseCommandLine (build switches end here)
//     CreateUserInterface  SetRegistryKey  OpenSettingsStore  RunWatchdog (parent / declined
//     instance end here)  InstallSignalHandlers  StartCompanionPanel  LoadStartupSettings
//     LoadStandardProfileSettings  ReadZoneEndpoint  TakeStartTime  CreateProgramFolders
//     CreateDocumentTemplates  RegisterShellCommands  SelfMonitoringMode  AskLiveServer  InstallEngineServices
//     CreateMainFrame (a main frame that cannot be made ends here)  ReadRetentionLimits
//     LoadZoneServers  LoadConnections  StartRequestQueues  StartCommunication
//     ProcessShellCommand (a file named on the command line that does not open ends here)
//     AutoLoadFile
//     [ActivateConfiguration, with the "Activate" switch]
//
// Shut-down, in this order, also after a start-up that ended early (every step accepts a
// service that never started):
//
//     CloseEditorWindows  StopCommunication (no link traffic reaches the closing configuration)
//     StopRequestQueues  CloseConfiguration (the bid time reset, state files written)
//     ShutdownConnections  FreeZoneServers  StopTimerQueue  StopReportQueue
//     ReleaseInstanceLocks  FlushSettings  RemoveSignalHandlers  ReleaseApplication
//
// The user interface: with the switch "Headless", without a display (neither DISPLAY nor
// WAYLAND_DISPLAY) or without an editor factory the process runs with the headless dispatcher
// (message boxes go to the trace, the daily log and standard error and take their default
// answer). Otherwise the editor's factory (SStartupOptions::createEditor, the Qt editor in the
// program) makes the user interface at CreateUserInterface; a factory that cannot open the
// display returns null and the process runs headless. The editor's steps (templates, main
// frame, closing its windows) do nothing headless. SIGINT and SIGTERM end the loop; the
// shut-down then runs and the process exits 0.
//
// The watchdog parent judges a child's end by its exit status (instance_control.h): the codes
// below stay clear of the crash and self-monitoring codes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "app/command_line.h"
#include "app/instance_control.h"
#include "app/user_interface.h"
#include "platform/settings_store.h"
#include "platform/shutdown_signal.h"
#include "platform/thread.h"

class CMatrix_Document;
struct CMatrix_DocumentServices;
struct SEngineSeamsBackup;
class CApplicationShell;

/// The editor as the start-up and the shut-down see it (app/editor implements it on Qt).
class IEditorShell
{
public:
    virtual ~IEditorShell() = default;
    /// The user-interface thread's loop; lives as long as the editor.
    virtual IMessageLoop& GetLoop() = 0;
    /// The editor window kinds (document templates).
    virtual void CreateDocumentTemplates() = 0;
    /// The main template's document string (title, names, filter, extension, file type).
    virtual std::string MainDocumentString() const = 0;
    /// Creates the main frame, hidden (it shows itself once the loop runs); false ends the
    /// start-up. `showSplash` from "Show Splash".
    virtual bool CreateMainFrame(bool showSplash) = 0;
    /// Destroys every editor window without asking (the shut-down, before the configuration
    /// closes).
    virtual void CloseWindows() = 0;
};

/// Makes the editor for the shell; null when it cannot run here (no display could be opened).
using EditorFactory = std::function<std::unique_ptr<IEditorShell>(CApplicationShell& shell)>;

/// Exit statuses of the process.
inline constexpr int kExitClean = 0;
/// A configuration named on the command line could not be opened (or the main frame failed).
inline constexpr int kExitShellCommandFailed = 1;
/// Another instance holds the instance lock and no further instance was admitted.
inline constexpr int kExitFurtherInstanceDeclined = 3;
/// The process was ended from outside the shut-down while running (the toolkit's exit when the
/// display connection breaks); the shut-down ran in order before it ended.
inline constexpr int kExitEndedWhileRunning = 4;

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
    /// The editor, used unless the process runs headless; empty: always headless.
    EditorFactory createEditor;
};

/// How start-up ended.
enum class EStartupEnd
{
    Running,                  ///< start-up went through: run the loop
    BuildInformation,         ///< a build-information switch did its work
    WatchdogParentDone,       ///< this process was the watchdog parent; its child has ended
    FurtherInstanceDeclined,  ///< another instance runs
    ShellCommandFailed,       ///< the configuration of the command line did not open
    MainFrameFailed           ///< the editor's main frame could not be created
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
    /// The loop in use: the editor's once it was made, else the headless dispatcher.
    IMessageLoop& Loop();
    /// The editor (null while headless).
    IEditorShell* Editor() { return m_Editor.get(); }
    const CApplicationCommandLineInfo& CommandLine() const { return m_CommandLine; }
    /// Between InstallEngineServices and the release of the application at the shut-down.
    bool AreEngineServicesInstalled() const { return m_ServicesInstalled; }
    /// The configuration document (null before InstallEngineServices).
    CMatrix_Document* Document() { return m_Document.get(); }
    /// The close of the open configuration (the document's close command and the shut-down):
    /// offers activated before now are not taken any more, the configuration writes its due
    /// state files and closes, the view updates queued for it are dropped and the event timer
    /// stops. False when it stayed open (references held past the wait); true also when none
    /// was open.
    bool CloseConfiguration();
    /// Milliseconds from process start to the first configuration loaded; nullopt before.
    std::optional<uint64_t> GetConfigurationLoadedMs() const { return m_ConfigurationLoadedMs; }

    /// Something the operator must hear of: standard error and the trace at once, the daily log
    /// as soon as it is open. Any thread.
    void Problem(const std::string& line);
    /// The same with what follows from it: one line on standard error and in the trace
    /// ("<line>; <consequence>"); in the daily log the problem as the header and the
    /// consequence as the one line below it.
    void Problem(const std::string& line, const std::string& consequence);

private:
    /// The steps of InitInstance, which closes the start-up's settings batch after them.
    bool RunStartupSteps();
    void Step(const char* name);
    void Status(const std::string& line);
    /// Holds the data root's own lock file; false (said) when another process holds it.
    bool LockDataRoot();
    void InstallEngineServices();
    /// The panel layout folder, its number limit and the folders the "Timer" thread watches.
    void InstallPanelLayouts();
    void UninstallEngineServices();
    void OnConfigurationLoaded(CMatrix_Document* document);

    static void DocumentLoaded(CMatrix_Document* document);
    static void DocumentStored(CMatrix_Document* document);
    static void DocumentClosed(CMatrix_Document* document);
    /// A close that timed out: the communication service attaches to the configuration again.
    static void DocumentKept(CMatrix_Document* document);
    static void DocumentReload(const std::filesystem::path* path);

    SStartupOptions m_Options;
    CHeadlessDispatcher m_Dispatcher;
    CApplication m_App;
    // After the application: destroyed before it, after the shut-down released its windows.
    std::unique_ptr<IEditorShell> m_Editor;
    CApplicationCommandLineInfo m_CommandLine;
    platform::ShutdownSignalWatcher m_Signals;
    // Declared last: destroyed first, while the application still lives.
    std::unique_ptr<CMatrix_Document> m_Document;
    EStartupEnd m_End = EStartupEnd::Running;
    bool m_ServicesInstalled = false;
    bool m_Exited = false;
    int m_ExitCode = kExitClean;
    std::optional<uint64_t> m_ConfigurationLoadedMs;
    std::shared_ptr<SEngineSeamsBackup> m_SeamsBackup;  // the seams as they were before start-up
    std::shared_ptr<const CMatrix_DocumentServices> m_DocumentServicesBefore;  // likewise the document's
    CxLockFile m_DataRootLock;
    std::mutex m_ProblemsLock;  // Problem may be called from the engine's threads
    std::vector<std::string> m_ProblemsForTheLog;  // reported before the daily log opened
    bool m_DailyLogOpen = false;
    std::optional<platform::ThreadStartHook> m_ThreadStartHookBefore;  // set while start-up's hook is in
    // The settings this thread writes during start-up go out in one write at its end.
    std::optional<platform::SettingsStore::Batch> m_StartupSettings;
};

/// main's body: CApplicationShell(options).Main().
int RunApplication(SStartupOptions options);
