#include "app/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "app/crash_report.h"
#include "app/engine_services.h"
#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/network_watcher.h"
#include "comm/system_listeners.h"
#include "core/precise_clock.h"
#include "core/shared_resource.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "core/utility.h"
#include "document/document_messages.h"
#include "document/matrix_document.h"
#include "engine/daily_log.h"
#include "engine/engine_hooks.h"
#include "engine/request_queue.h"
#include "engine/request_sink.h"
#include "interconnect/configuration_bid.h"
#include "interconnect/self_monitoring.h"
#include "interconnect/zone_services.h"
#include "model/layer.h"
#include "model/model_services.h"
#include "model/pseudo_device.h"
#include "model/saveable_switch_information.h"
#include "model/request_seam.h"
#include "model/signal_collection.h"
#include "model/view_information.h"
#include "panels/model/panel_commands.h"
#include "panels/model/panel_services.h"
#include "panels/panel_layout_manager.h"
#include "panels/runtime/panel_runtime_services.h"
#include "platform/thread.h"
#include "timing/timeline_timer.h"

namespace startup_detail {

/// A folder's name for a message: without the trailing '/' the program folder carries.
std::string FolderText(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

/// Whether a file can be made in the folder; the error when not.
std::error_code ProbeWritable(const std::filesystem::path& folder)
{
    const std::filesystem::path probe = folder / (".write-check-" + std::to_string(::getpid()));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::error_code(errno, std::system_category());
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

}  // namespace startup_detail

namespace {

/// The shell whose document services are installed (the services are plain function pointers).
std::atomic<CApplicationShell*> g_Shell{nullptr};

/// Further tries of a reload's open, about 100 ms apart.
constexpr uint64_t kReloadRetries = 10;

std::string HookLocalComputerName()
{
    CApplication* app = GetApp();
    return app ? app->GetComputerName() : std::string();
}

/// The "Timer" thread's tick of the state saves. Through a document reference, so that a close
/// (which waits for references before it destroys the root) never pulls the root away mid-tick.
void TickStateSaves(CMatrix* root, uint32_t elapsedMs)
{
    CDocRef document;
    if (!document.IsValid() || &document->GetMatrix() != root)
        return;
    document->TickStateSaves(elapsedMs);
}

/// The self-monitoring's restart: the due state files and the queued log lines are written
/// before the exit (the monitor waits for this at most 2 s).
void FlushBeforeSelfMonitoringExit()
{
    {
        CDocRef document;
        if (document.IsValid())
        {
            // The first pass makes every running save timer due; each pass writes one kind.
            int passes = 0;
            do
                document->TickStateSaves(UINT32_MAX);
            while (document->GetMatrix().GetPendingSaves() != 0 && ++passes < 32);
        }
    }
    const uint64_t until = GetMonotonicMilliseconds() + CSelfMonitoring::kRestartFlushMs;
    while (GetRequestQueueService().GetReportsLength() > 0 && GetMonotonicMilliseconds() < until)
        usleep(10000);
}

// The toolkit ends the process with exit() when the display connection breaks (an X server that
// went away); the engine's threads would then run on into the static destructors and crash. While
// the loop runs, an exit() on the loop's thread shuts the studio down in order first (state files
// written, peers closed, "Application Shutdown" in the daily log) and ends the process there.
std::atomic<CApplicationShell*> g_RunningShell{nullptr};
std::thread::id g_LoopThread;

void ShutDownBeforeAnUnexpectedExit()
{
    CApplicationShell* shell = g_RunningShell.exchange(nullptr);
    if (!shell || std::this_thread::get_id() != g_LoopThread)
        return;
    shell->Problem("the process is being ended while running (the display connection broke?)",
                   "shutting down in order");
    shell->ExitInstance();
    std::fflush(nullptr);
    std::_Exit(kExitEndedWhileRunning);
}

void HookReportProblem(const std::string& line)
{
    if (CApplicationShell* shell = g_Shell.load())
        shell->Problem(line);
    else
        TraceText("\v*** " + line + "\v", 'R');
}

int32_t HookReportingRetentionDays()
{
    CApplicationShell* shell = g_Shell.load();
    return shell ? shell->App().GetReportingRetentionDays() : CApplication::kDefaultReportingRetentionDays;
}

EDocumentAnswer HookDocumentQuestion(const std::string& text, EDocumentAnswer unattended)
{
    CApplicationShell* shell = g_Shell.load();
    IUserInterface* ui = shell ? shell->App().GetUserInterface() : nullptr;
    if (!ui)
        return unattended;
    const auto toAnswer = [](EDocumentAnswer answer) {
        return answer == EDocumentAnswer::Yes  ? EMessageAnswer::Yes
               : answer == EDocumentAnswer::No ? EMessageAnswer::No
                                               : EMessageAnswer::Cancel;
    };
    SUserMessage question{"Morvantis", text, EMessageButtons::YesNoCancel, EMessageIcon::Exclamation,
                          EMessageAnswer::Yes};
    question.unattendedAnswer = toAnswer(unattended);
    switch (ui->Ask(question).answer)
    {
    case EMessageAnswer::Yes: return EDocumentAnswer::Yes;
    case EMessageAnswer::No: return EDocumentAnswer::No;
    default: return EDocumentAnswer::Cancel;
    }
}

}  // namespace

// --- construction --------------------------------------------------------------------------------------

CApplicationShell::CApplicationShell(SStartupOptions options) : m_Options(std::move(options))
{
    if (m_Options.processStartMs == 0)
        m_Options.processStartMs = GetTimeMs64();
    if (!m_Options.statusOutput)
        m_Options.statusOutput = WriteLineToStandardError;
    SetApp(&m_App);
    m_Dispatcher.SetIdleHandler([this](int32_t idleCount) { return m_App.OnIdle(idleCount); });
}

CApplicationShell::~CApplicationShell()
{
    ExitInstance();
}

void CApplicationShell::Step(const char* name)
{
    TracePlain("Start-up: %s\n", name);
    if (m_Options.recorder)
        m_Options.recorder(name);
}

void CApplicationShell::Status(const std::string& line)
{
    m_Options.statusOutput("Morvantis: " + line);
}

bool CApplicationShell::LockDataRoot()
{
    m_DataRootLock = CxLockFile(std::filesystem::path(m_App.GetProgramFolder()) / kDataRootLockName);
    if (m_DataRootLock.TryLock(0) || m_DataRootLock.LastError() != std::errc::resource_unavailable_try_again)
        return true;  // held, or the folder refuses files (the writing check says so)
    const std::optional<pid_t> holder = m_DataRootLock.ReadHolder();
    Problem("data root " + startup_detail::FolderText(m_App.GetProgramFolder()) + " is in use by " +
            (holder ? "process " + std::to_string(*holder) : std::string("another process")) + "; ending");
    return false;
}

void CApplicationShell::Problem(const std::string& line) { Problem(line, {}); }

void CApplicationShell::Problem(const std::string& line, const std::string& consequence)
{
    const std::string said = consequence.empty() ? line : line + "; " + consequence;
    Status(said);
    TraceText("\v*** " + said + "\v", 'R');
    std::lock_guard lock(m_ProblemsLock);
    if (!m_DailyLogOpen)
    {
        m_ProblemsForTheLog.push_back(said);
        return;
    }
    WriteLogBlockHeader(consequence.empty() ? said : line);
    if (!consequence.empty())
        QueueInformationLine(consequence);
}

int CApplicationShell::StartupExitCode() const
{
    switch (m_End)
    {
    case EStartupEnd::Running:
    case EStartupEnd::BuildInformation:
    case EStartupEnd::WatchdogParentDone:
        return kExitClean;
    case EStartupEnd::FurtherInstanceDeclined:
        return kExitFurtherInstanceDeclined;
    case EStartupEnd::ShellCommandFailed:
    case EStartupEnd::MainFrameFailed:
        return kExitShellCommandFailed;
    }
    return kExitShellCommandFailed;
}

// --- start-up ------------------------------------------------------------------------------------------

bool CApplicationShell::InitInstance()
{
    const bool started = RunStartupSteps();
    if (m_StartupSettings)
    {
        if (const std::error_code error = m_StartupSettings->Commit())
            TraceHighlighted("Settings not written: %s\n", error.message().c_str());
        m_StartupSettings.reset();
    }
    return started;
}

bool CApplicationShell::RunStartupSteps()
{
    Step("ClearLiveServer");
    m_App.SetLiveServer(false);

    Step("InitProgramFolder");
    m_App.InitProgramFolder();

    // The crash reports carry the build tag in their names, so it is set before the handler.
    Step("InitBuildTag");
    m_App.InitBuildTag();

    Step("InstallCrashHandler");  // the fatal signals and SIGABRT
    m_App.InstallCrashHandler();
    // Every thread started from now on gets its own alternate stack for the handler.
    m_ThreadStartHookBefore = platform::SetThreadStartHook(&InstallCrashStackOnThreadStart);

    Step("NameThread");
    platform::SetCurrentThreadName("Msg-Pump");

    Step("SeedRandom");
    std::srand(static_cast<unsigned>(GetTimeMs64()));

    Step("InitComputerName");
    m_App.InitComputerName();

    Step("ParseCommandLine");
    ParseCommandLine(m_CommandLine, m_Options.arguments);
    if (m_CommandLine.m_bEndAfterParsing)
    {
        m_End = EStartupEnd::BuildInformation;
        return false;
    }

    Step("CreateUserInterface");
    if (!ShouldRunHeadless(m_CommandLine))
    {
        if (m_Options.createEditor)
            m_Editor = m_Options.createEditor(*this);
        if (!m_Editor)
            TracePlain("Start-up: no editor here; running without windows\n");
    }
    m_App.SetUserInterface(&Loop());

    Step("SetRegistryKey");
    m_App.SetRegistryKey(CApplication::kRegistryKey);

    Step("OpenSettingsStore");
    if (const platform::SettingsLoadReport settings = m_App.OpenSettingsStore(); settings.error)
        Problem("settings file damaged: " + settings.message +
                (settings.from_backup ? "; running on the backup"
                                      : "; running with EMPTY settings (no connections, no configuration)"));

    // The communication service's sections live below the application's key, as the
    // application's own do; connections and communication numbers an earlier build kept at
    // the store's root move there.
    SetSettingsRoot(m_App.ApplicationKeyPath());
    if (platform::SettingsStore* store = m_App.GetSettingsStore())
    {
        MoveConnectionsToSettingsRoot(*store);
        MoveCommunicationSettingsToSettingsRoot(*store);
    }
    CSerial_Admin::SetSettingsStore(m_App.GetSettingsStore());

    Step("RunWatchdog");
    const bool monitor = !m_CommandLine.m_bNoMonitor &&
                         ::strcasecmp(m_App.GetProfileString(CApplication::kSettings, "Monitor", "False").c_str(),
                                      "True") == 0;
    if (m_App.RunWatchdog(m_CommandLine.m_bNoMonitor, m_CommandLine.m_strFileName))
    {
        // The parent ends without watchdog mode; a declined further instance is what remains.
        m_End = monitor && !m_App.IsWatchdogMode() ? EStartupEnd::WatchdogParentDone
                                                   : EStartupEnd::FurtherInstanceDeclined;
        return false;
    }
    // The instance lock lives in the runtime folder; a second instance with another runtime
    // folder would still write this data root's settings and state files.
    if (!LockDataRoot())
    {
        m_End = EStartupEnd::FurtherInstanceDeclined;
        return false;
    }
    // From here on this process alone writes the settings (a watchdog parent has ended above).
    // Start-up writes a dozen values (defaults written back, the zone register's records, the
    // connections started): one durable rewrite of the file at its end instead of one each.
    // Only this thread's writes wait; what another thread writes goes out at once and takes
    // them along, and what must outlast a crash during start-up is flushed where it is written.
    if (platform::SettingsStore* store = m_App.GetSettingsStore())
        m_StartupSettings.emplace(*store, platform::SettingsStore::BatchScope::kThisThread);

    // Only the working instance turns the signals into a shut-down: a watchdog parent keeps
    // the default, so that SIGTERM ends it while it waits for its child.
    Step("InstallSignalHandlers");
    ::signal(SIGPIPE, SIG_IGN);  // a peer that went away is an error return, never the end
    const bool watching = m_Signals.Start([this](int signal) {
        TraceHighlighted("\v*** Shut-down requested by signal %d\v", signal);
        Loop().Quit(kExitClean);
    });
    if (!watching)
        TraceHighlighted("Start-up: SIGINT and SIGTERM are not watched; they end the process at once\n");

    Step("StartCompanionPanel");
    m_App.StartCompanionPanel();

    Step("LoadStartupSettings");
    m_App.LoadStartupSettings();

    Step("LoadStandardProfileSettings");  // the recent-file list
    m_App.LoadStandardProfileSettings();

    // The zone port, the bind address and the computer name, in one place.
    Step("ReadZoneEndpoint");
    ReadZoneEndpoint(m_App);

    Step("TakeStartTime");
    m_App.TakeStartTime();

    Step("CreateProgramFolders");
    m_App.CreateProgramFolders();
    if (const std::error_code error = startup_detail::ProbeWritable(m_App.GetProgramFolder()))
        Problem("data root " + startup_detail::FolderText(m_App.GetProgramFolder()) + " is not writable (" + error.message() +
                "): settings, state files and logs are not saved");

    Step("CreateDocumentTemplates");
    if (m_Editor)
        m_Editor->CreateDocumentTemplates();

    // Only with a desktop to open files from.
    Step("RegisterShellCommands");
    if (m_Editor)
        m_App.RegisterShellCommands(m_Editor->MainDocumentString());

    Step("SelfMonitoringMode");
    {
        const int mode = m_App.ReadSelfMonitoringMode();
        TracePlain("Start-up: self-monitoring mode %d\n", mode);
        GetSelfMonitoring().SetMode(mode);
        GetSelfMonitoring().SetFlushBeforeExit(&FlushBeforeSelfMonitoringExit);
    }

    Step("AskLiveServer");
    m_App.AskLiveServer();

    Step("InstallEngineServices");
    InstallEngineServices();

    // Hidden: it shows itself once the loop runs.
    Step("CreateMainFrame");
    if (m_Editor &&
        !m_Editor->CreateMainFrame(!EqualsNoCase(m_App.GetProfileString(CApplication::kSettings, "Show Splash", "true"),
                                                 "false")))
    {
        Status("the main frame could not be created; ending");
        m_End = EStartupEnd::MainFrameFailed;
        return false;
    }

    Step("ReadRetentionLimits");
    for (const std::string& problem : m_App.ReadRetentionLimits())
        Problem(problem);

    Step("LoadZoneServers");
    LoadZoneServers(m_App);

    Step("LoadConnections");
    CConnection::Initialize();

    Step("StartRequestQueues");
    StartRequestQueues();
    {
        // The daily log is open now: what went wrong before goes into it too.
        std::lock_guard lock(m_ProblemsLock);
        m_DailyLogOpen = true;
        for (const std::string& line : m_ProblemsForTheLog)
            WriteLogBlockHeader(line);
        m_ProblemsForTheLog.clear();
    }

    Step("StartCommunication");
    for (const std::string& problem : CSerial_Admin::CheckNumberSettings())
        Problem(problem);
    CSerial_Admin::Start();
    CSerial_Admin::StartNetworkWatcher();

    // Only a file named on the command line is opened: no empty configuration at start-up. It
    // opens where "Auto Load File" does, once the zone, the connections, the request queues and
    // the communication run, so that both ways load the same: the zone knows this server for its
    // master and what the state files post at the load is executed.
    Step("ProcessShellCommand");
    if (m_CommandLine.m_nShellCommand == CCommandLineInfo::EShellCommand::FileOpen &&
        !m_App.OpenDocumentFile(m_CommandLine.m_strFileName))
    {
        Status("configuration \"" + m_CommandLine.m_strFileName + "\" not opened (" + m_Document->GetLastFailure() +
               "); ending");
        m_End = EStartupEnd::ShellCommandFailed;
        return false;
    }

    Step("AutoLoadFile");
    const std::string autoLoad = m_App.GetProfileString(CApplication::kSettings, "Auto Load File", "");
    if (!autoLoad.empty())
    {
        // Said once: the failure with its reason as the header, then that the program runs on.
        m_Document->SetFailureSaidByCaller(true);
        const bool opened = m_App.OpenDocumentFile(autoLoad);
        m_Document->SetFailureSaidByCaller(false);
        if (!opened)
        {
            const std::string failure =
                "Load Failed on \"" + autoLoad + "\" - " + m_Document->GetLastFailureReason();
            Problem(failure, "running without a configuration");
        }
    }

    if (m_CommandLine.m_bActivate)
    {
        Step("ActivateConfiguration");
        if (m_Document && GetMatrixDocument() == m_Document.get() &&
            m_Document->ActivateConfiguration(m_App.GetComputerName()))
        {
            // Offers taken before (the zone's links run from the start) are not fetched now.
            ResetBidTime();
            Status("configuration \"" + m_Document->GetTitle() + "\" activated");
        }
        else
        {
            Status("no configuration activated");
        }
    }

    Status("running (process " + std::to_string(::getpid()) + ", start-up " +
           std::to_string(GetTimeMs64() - m_Options.processStartMs) + " ms, " +
           (m_Editor ? "with the editor" : "headless") + ")");
    return true;
}

void CApplicationShell::InstallEngineServices()
{
    // Every seam of the engine first (engine_services.cpp), then what the shell itself provides.
    m_SeamsBackup = InstallEngineSeams();
    SEngineHooks engine = GetEngineHooks();
    engine.localComputerName = &HookLocalComputerName;
    SetEngineHooks(engine);
    SetRequestQueueHost(&m_App);
    // Without the editor nobody shows the switched signals: each batch is dropped when it is
    // announced, so the collection never grows.
    if (!m_Editor)
        m_App.SetMessageHandler(EUiMessage::UpdateSwitched, [](uint64_t, int64_t) {
            std::unique_ptr<CMatrix_SignalCollection> switched;
            TakeSwitchedSignals(switched);
        });

    InstallPanelLayouts();
    // The panel resources the panels ask for by number; a file over the limit is not served.
    CxSharedResource::SetFolder(m_App.ProgramPath("Resources/tqzPanel"));
    const int32_t resourceLimitMb = m_App.GetProfileInt(CApplication::kSettings, "Panel Resource Limit (MB)",
                                                        static_cast<int32_t>(CxSharedResource::kDefaultSizeLimit >> 20));
    CxSharedResource::SetSizeLimit(static_cast<uint64_t>(std::max(resourceLimitMb, 0)) << 20);

    CSerial_Admin::SHooks comm = CSerial_Admin::GetHooks();
    comm.tickStateSaves = &TickStateSaves;
    comm.rescanPanelLayouts = &CPanel_LayoutManager::RequestRescan;
    comm.reportProblem = &HookReportProblem;
    CSerial_Admin::SetHooks(std::move(comm));

    // The one configuration document of the process (the document template's part).
    CMatrix_Document::SOptions options;
    options.dataRoot = m_App.GetProgramFolder();
    m_Document = std::make_unique<CMatrix_Document>(options);
    g_Shell.store(this);
    CMatrix_DocumentServices services;
    services.onConfigurationLoaded = &DocumentLoaded;
    services.onConfigurationStored = &DocumentStored;
    services.onConfigurationClosed = &DocumentClosed;
    services.onConfigurationKept = &DocumentKept;
    services.suspendQueues = &SuspendQueues;
    services.resumeQueues = &ResumeQueues;
    services.requestReload = &DocumentReload;
    services.reportingRetentionDays = &HookReportingRetentionDays;
    services.startEventTimer = &StartEventTimer;
    services.stopEventTimer = &StopEventTimer;
    m_DocumentServicesBefore = std::make_shared<const CMatrix_DocumentServices>(SetDocumentServices(services));
    SetDocumentQuestionSink(&HookDocumentQuestion);

    CApplication::SDocumentHooks hooks;
    hooks.openDocumentFile = [this](const std::string& path) { return m_Document->OnOpenDocument(path); };
    hooks.isDocumentOpen = [] { return GetMatrixDocument() != nullptr; };
    hooks.notifyGpisChanged = [] {
        if (CMatrix_Document* document = GetMatrixDocument())
            document->NotifyGpisChanged();
    };
    hooks.updateAllDocuments = [](int32_t hint, CObject* object) {
        if (CMatrix_Document* document = GetMatrixDocument())
            document->UpdateAllViews(nullptr, hint, object);
    };
    m_App.SetDocumentHooks(std::move(hooks));
    // The engine's batch of switched signals reaches the panel contexts on this thread.
    // The editor's main frame takes this message over and fans the batch out itself.
    m_App.SetMessageHandler(EUiMessage::UpdateSwitched, &OnUpdateSwitchedMessage);
    m_ServicesInstalled = true;
}

void CApplicationShell::InstallPanelLayouts()
{
    // The "Timer" thread watches the three folders and asks for the layout rescans.
    const std::filesystem::path layouts = m_App.ProgramPath("Firmware/Panel Layouts");
    CSerial_Admin::SetWatchedFolders(
        {m_App.ProgramPath("Firmware"), m_App.ProgramPath("Resources/tqzPanel"), layouts});
    CPanel_LayoutManager::SOptions options;
    options.folder = layouts;
    options.numberLimit = m_App.GetProfileInt(CApplication::kSettings, "Panel Layout Number Limit",
                                              CPanel_LayoutManager::kDefaultNumberLimit);
    CPanel_LayoutManager::SetOptions(options);
}

void CApplicationShell::DocumentLoaded(CMatrix_Document* document)
{
    if (!document)
        return;
    CMatrix_PseudoDevice::SetActiveMatrix(&document->GetMatrix());
    CSerial_Admin::OnConfigurationLoaded(document, &document->GetMatrix());
    CreatePanelContexts(document->GetMatrix());
    OpenPanelsAfterLoad(document->GetMatrix());
    if (CApplicationShell* shell = g_Shell.load())
    {
        // Every configuration read from a file is the last one loaded; a load that failed never
        // gets here and leaves the value as it was.
        if (!document->GetPathName().empty())
            shell->m_App.WriteProfileString(CApplication::kSettings, "Last Loaded Configuration",
                                            document->GetPathName().c_str());
        shell->OnConfigurationLoaded(document);
    }
}

void CApplicationShell::DocumentStored(CMatrix_Document* document)
{
    CSerial_Admin::OnConfigurationStored(document);
}

void CApplicationShell::DocumentClosed(CMatrix_Document* document)
{
    CSerial_Admin::OnConfigurationClosed(document);
    CMatrix_PseudoDevice::SetActiveMatrix(nullptr);
}

void CApplicationShell::DocumentKept(CMatrix_Document* document)
{
    if (!document)
        return;
    TracePlain("\v*** Close timed out: the configuration stays open\v");
    CMatrix_PseudoDevice::SetActiveMatrix(&document->GetMatrix());
    CSerial_Admin::OnConfigurationLoaded(document, &document->GetMatrix());
}

void CApplicationShell::DocumentReload(const std::filesystem::path* path)
{
    CApplicationShell* shell = g_Shell.load();
    if (!shell)
        return;
    if (path)
        shell->m_App.SetReloadPath(path->string());
    // On the user-interface thread: an open configuration is swapped in place (it stays loaded
    // when the new file cannot be read); without one the reload message retries the open.
    shell->Loop().Post([shell] {
        const std::string reloadPath = shell->m_App.GetReloadPath();
        if (reloadPath.empty())
        {
            TracePlain("\v*** Reload requested without a configuration file\v");
            return;
        }
        if (shell->m_Document && GetMatrixDocument() == shell->m_Document.get())
            shell->m_Document->Reload(reloadPath);
        else
            shell->m_App.PostThreadMessage(EUiMessage::Reload, kReloadRetries, 0);
    });
}

void CApplicationShell::OnConfigurationLoaded(CMatrix_Document* document)
{
    // The start-up time as far as a configuration is concerned: the first load only.
    if (m_ConfigurationLoadedMs)
        return;
    const uint64_t elapsed = GetTimeMs64() - m_Options.processStartMs;
    m_ConfigurationLoadedMs = elapsed;
    const std::string title = document->GetTitle();
    TraceHighlighted("\v*** Start-up: configuration \"%s\" loaded %llu ms after process start\v", title.c_str(),
                     static_cast<unsigned long long>(elapsed));
    LogMessage("Start-up: configuration \"%s\" loaded %llu ms after process start", title.c_str(),
               static_cast<unsigned long long>(elapsed));
    Status("configuration \"" + title + "\" loaded " + std::to_string(elapsed) + " ms after process start");
}

// --- the loop and the shut-down ----------------------------------------------------------------------

IMessageLoop& CApplicationShell::Loop()
{
    if (m_Editor)
        return m_Editor->GetLoop();
    return m_Dispatcher;
}

int CApplicationShell::Run()
{
    static const bool registered = std::atexit(&ShutDownBeforeAnUnexpectedExit) == 0;
    if (registered)
    {
        g_LoopThread = std::this_thread::get_id();
        g_RunningShell.store(this);
    }
    const int code = Loop().Run();
    g_RunningShell.store(nullptr);
    return code;
}

bool CApplicationShell::CloseConfiguration()
{
    // Offers activated before the close are not taken any more.
    ResetBidTime();
    bool closed = true;
    if (m_Document && GetMatrixDocument() == m_Document.get())
    {
        closed = m_Document->OnCloseDocument() == CMatrix_Document::ECloseResult::Closed;
        // Updates queued for the closed configuration name its objects: none may reach a view.
        if (closed)
            m_App.DiscardPendingViewUpdates();
    }
    // The empty configuration left behind started the thread again (every root does); a
    // configuration that stayed open keeps it.
    if (closed)
        StopEventTimer();
    return closed;
}

void CApplicationShell::UninstallEngineServices()
{
    if (!m_ServicesInstalled)
        return;
    m_ServicesInstalled = false;
    // What the process had before: a later start-up or caller finds the services as it left them.
    if (m_DocumentServicesBefore)
        SetDocumentServices(*m_DocumentServicesBefore);
    else
        SetDocumentServices(CMatrix_DocumentServices{nullptr, nullptr, nullptr, &SuspendQueues, &ResumeQueues, nullptr});
    m_DocumentServicesBefore.reset();
    SetDocumentQuestionSink(nullptr);
    CMatrix_RootServices root = GetMatrixRootServices();
    root.startEventTimer = nullptr;  // roots made after the shut-down start no thread
    SetMatrixRootServices(root);
    g_Shell.store(nullptr);
    m_App.SetDocumentHooks({});
    m_App.SetMessageHandler(EUiMessage::UpdateSwitched, nullptr);
    SetRequestQueueHost(nullptr);
    if (m_SeamsBackup)
        RestoreEngineSeams(*m_SeamsBackup);
    m_SeamsBackup.reset();
}

int CApplicationShell::ExitInstance()
{
    if (m_Exited)
        return m_ExitCode;
    m_Exited = true;

    // The editor's windows go before the configuration they show.
    Step("CloseEditorWindows");
    if (m_Editor)
        m_Editor->CloseWindows();

    // Link traffic stops before the configuration goes: no driver, peer or request reaches
    // into a configuration being torn down.
    Step("StopCommunication");
    CSerial_Admin::StopNetworkWatcher();
    CSerial_Admin::Stop();
    CPanel_LayoutManager::StopScanWorker();

    Step("StopRequestQueues");
    StopRequestQueues();

    // The main frame's close: the configuration writes its due state files and closes.
    Step("CloseConfiguration");
    if (!CloseConfiguration())
    {
        TraceAlert("\v*** Shut-down: the configuration did not close (references held)\v");
        StopEventTimer();
    }

    Step("ShutdownConnections");
    CConnection::shutdownConnections();

    Step("FreeZoneServers");
    FreeZoneServers();

    Step("StopTimerQueue");  // waits for a running call-back
    m_App.StopTimerQueue();

    Step("StopReportQueue");  // "Application Shutdown" into the daily log
    StopReportQueue();

    // The watchdog parent learns of this orderly end from the exit status.
    Step("ReleaseInstanceLocks");
    m_App.ReleaseInstanceLocks();
    m_DataRootLock.Release();

    Step("FlushSettings");
    m_App.FlushSettings();

    Step("RemoveSignalHandlers");
    m_Signals.Stop();

    Step("ReleaseApplication");
    UninstallEngineServices();
    if (m_ThreadStartHookBefore)
        platform::SetThreadStartHook(*m_ThreadStartHookBefore);
    m_ThreadStartHookBefore.reset();
    ClearMessages();
    CSerial_Admin::SetSettingsStore(nullptr);
    m_App.SetUserInterface(nullptr);
    m_Editor.reset();
    CApplication* self = &m_App;
    if (GetApp() == self)
        SetApp(nullptr);

    m_ExitCode = kExitClean;
    return m_ExitCode;
}

int CApplicationShell::Main()
{
    const bool started = InitInstance();
    const int loopCode = started ? Run() : StartupExitCode();
    const int exitCode = ExitInstance();
    const int status = loopCode != kExitClean ? loopCode : exitCode;
    if (started)
        Status("shut down (exit " + std::to_string(status) + ")");
    return status;
}

int RunApplication(SStartupOptions options)
{
    CApplicationShell shell(std::move(options));
    return shell.Main();
}
