/*
 * Holds the process-wide state of the running program and carries work from other threads to the
 * user-interface thread. Start-up settles the program folder and build tag first, since profile
 * paths and crash dumps build on them, then reads settings and hands them to the trace,
 * delayed-save, deletion and daily-log code. RunWatchdog creates the instance control that the
 * later companion-panel and lock calls work through. Cross-thread work enters by PostThreadMessage
 * and comes out in DispatchThreadMessage; view updates also wait in a queue that idle time can
 * drain. Hooks, handlers and that queue share m_UiMutex, while the reload path, stamp and origin
 * share m_ReloadMutex.
 */
#include "app/application.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "app/crash_report.h"
#include "app/shell_registration.h"
#include "core/component.h"
#include "core/delayed_save.h"
#include "core/precise_clock.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "core/version.h"
#include "document/store_order.h"
#include "engine/daily_log.h"
#include "platform/file_util.h"
#include "platform/paths.h"

namespace {

// Atomic because GetApp may be called from one thread while another installs or destroys the
// application.
std::atomic<CApplication*> g_App{nullptr};

constexpr char kTitle[] = "Morvantis";

/// The program folders, in the order start-up creates them (string numbers of old beside).
constexpr const char* kProgramFolders[] = {
    "Resources",              // 285
    "Resources/tqzPanel",     // 511
    "Resources/Pictures",     // 318
    "Configurations",         // 286
    "Mapping",                // 350
    "Storage",                // 450
    "LogFiles",               // 436
    "LogFiles/Trace",         // 541
    "LogFiles/Dumps",         // 512
    "Firmware",               // 437
    "Firmware/Panel Layouts", // 636
    "Configurations/Remote",  // 313
};

constexpr char kLiveServerQuestion[] =
    "The Morvantis has to know if this instance is part of a live production environment. This setting is "
    "used to protect the user from shutting down a server by accident.\n\n"
    "Press NO if this is a test bed, configuration or private instance which at no time has a production "
    "relevant status.\n\n"
    "Press YES is this is a live server and production relevant.";

// Puts a question to the user interface if there is one; otherwise the default answer is traced
// and returned at once, so a caller never waits for a person who is not there.
SUserAnswer AskThrough(IUserInterface* ui, const SUserMessage& message)
{
    if (ui)
        return ui->Ask(message);
    TraceHighlighted("%s [answered %s by default]\n", message.text.c_str(), GetMessageAnswerName(message.defaultAnswer));
    // The false says that no person gave this answer; AskLiveServer relies on it to decide whether
    // the answer may be stored.
    return {message.defaultAnswer, false};
}

}  // namespace

// Builds one sentence from optional parts: holder 4711 gives "already running as process 4711
// (instance lock ...)", an unknown holder leaves out the process part, and an empty fileNotOpened
// leaves out the part about the file.
std::string FurtherInstanceRefusedText(std::optional<pid_t> holder, const std::filesystem::path& lock,
                                       const std::string& fileNotOpened)
{
    std::string text = "Morvantis is already running";
    if (holder)
        text += " as process " + std::to_string(*holder);
    text += " (instance lock " + lock.string() +
            "). A further instance would drive the same connections and state files, so this one ends";
    if (!fileNotOpened.empty())
        text += "; \"" + fileNotOpened + "\" was not opened";
    return text + ".";
}

CApplication* GetApp()
{
    return g_App.load();
}

// Hands back the application installed before, so a caller can put it back later. Neither one is
// created or deleted here.
CApplication* SetApp(CApplication* app)
{
    return g_App.exchange(app);
}

CApplication::CApplication() : m_TimerQueue(std::make_unique<CxTimerQueue>()) {}

CApplication::~CApplication()
{
    // The timer queue goes first: a reload retry waiting in it has captured this object and would
    // post through it.
    StopTimerQueue();
    CApplication* self = this;
    // Clears the global pointer only while it still names this object; an application installed
    // since by SetApp stays. The exchange writes the actual value into its first argument when it
    // fails, hence the local copy of this.
    g_App.compare_exchange_strong(self, nullptr);
}

// --- process-wide values -------------------------------------------------------------------------------

void CApplication::InitProgramFolder()
{
    try
    {
        std::string folder = platform::DataRoot().string();
        if (folder.empty())
            folder = ".";
        // The folder is kept with a trailing slash, so "/srv/m" is stored as "/srv/m/". An unknown
        // data root ends as "./", which follows the same rule.
        if (folder.back() != '/')
            folder += '/';
        m_ProgramFolder = folder;
    }
    catch (const std::exception& error)
    {
        TraceHighlighted("Data root unknown (%s); using the current folder\n", error.what());
        m_ProgramFolder = "./";
    }
}

// Joins a relative path to the program folder, or to the current folder as long as
// InitProgramFolder has not run. An absolute argument would replace the folder altogether, as path
// joining does.
std::filesystem::path CApplication::ProgramPath(std::string_view relative) const
{
    return std::filesystem::path(m_ProgramFolder.empty() ? "./" : m_ProgramFolder) / relative;
}

void CApplication::InitComputerName()
{
    SetComputerName(platform::ComputerName());
}

// An empty name leaves the previous one in place. Others are cut to 255 bytes and lowered byte by
// byte, so "Studio-A" is kept as "studio-a".
void CApplication::SetComputerName(std::string_view name)
{
    if (name.empty())
        return;
    std::string lower(name.substr(0, 255));
    // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
    // can hold for non-ASCII bytes.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    m_ComputerName = lower;
}

// Keeps the build text up to its first dash: "512-beta" becomes "512". Without a dash, find
// returns npos and substr keeps the whole text.
void CApplication::InitBuildTag()
{
    const std::string& build = GetVersionInfo().m_BuildText;
    m_BuildTag = build.substr(0, build.find('-'));
}

// Fills in the program folder and build tag itself when they are still empty, so it can be called
// ahead of the other start-up steps. The leading :: below picks the free function; without it the
// method would not reach the handler of the same name.
void CApplication::InstallCrashHandler()
{
    if (m_ProgramFolder.empty())
        InitProgramFolder();
    if (m_BuildTag.empty())
        InitBuildTag();
    ::InstallCrashHandler(ProgramPath("LogFiles/Dumps"), m_BuildTag);
}

// Writes the desktop's file-type registration for this program. Problems are only traced and
// nothing is returned, so a failed registration does not hold up the start.
void CApplication::RegisterShellCommands(std::string_view documentString)
{
    const std::optional<shell_registration::SFiles> files =
        shell_registration::BuildFiles(documentString, kTitle, OwnCommand().program);
    if (!files)
        return;
    const shell_registration::SResult result = shell_registration::Write(
        *files, platform::XdgDataHomeFor(platform::ProcessEnv), shell_registration::RunFromPath);
    for (const std::string& problem : result.problems)
        TracePlain("Shell registration: %s\n", problem.c_str());
    for (const std::filesystem::path& file : result.written)
        TracePlain("Shell registration: %s written\n", file.c_str());
}

// A folder that cannot be created is traced and the loop goes on, so one failure does not keep the
// remaining folders from being made.
void CApplication::CreateProgramFolders()
{
    for (const char* folder : kProgramFolders)
    {
        const std::filesystem::path path = ProgramPath(folder);
        if (const std::error_code error = platform::EnsureFolder(path))
            TracePlain("Folder %s not created (%s)\n", path.c_str(), error.message().c_str());
    }
}

// Reads the start-up settings and passes most of them on to process-wide switches, so it has to
// run before the code that depends on those. It also writes: a missing identity is created and
// stored here.
void CApplication::LoadStartupSettings()
{
    std::vector<uint8_t> bytes;
    // A stored identity counts only with exactly 16 bytes. A missing or differently sized value is
    // replaced by a new GUID, under which partners then see this server.
    if (GetProfileBinary(kSettings, "GUID", bytes) && bytes.size() == 16)
    {
        std::array<uint8_t, 16> raw{};
        std::copy(bytes.begin(), bytes.end(), raw.begin());
        m_ServerIdentity = platform::FromBytes(raw);
    }
    else
    {
        m_ServerIdentity = platform::NewGuid();
        const std::array<uint8_t, 16> raw = platform::ToBytes(m_ServerIdentity);
        WriteProfileBinary(kSettings, "GUID", raw);
        // Partners hear the identity from the first heartbeat on: it outlasts a crash at once.
        FlushSettings();
    }

    // A stored "True" is put back to "False" at every start, so the option does not carry over to
    // the next run. A missing value reads as "False" and nothing is written.
    if (EqualsNoCase(GetProfileString(kSettings, "AutoGenerate NORV Gains", "False"), "True"))
        WriteProfileString(kSettings, "AutoGenerate NORV Gains", "False");

    // Only "True", in either case of letters, keeps the fixup on; any other stored text turns it
    // off. A missing setting leaves it on.
    m_SkipVBitsFixup = !EqualsNoCase(GetProfileString(kSettings, "Fixup VBits", "True"), "True");
    SetVBitsFixupEnabled(!m_SkipVBitsFixup);

    // State files wait for a quiet period after a change, but never longer than this after the
    // first unsaved change.
    const int32_t maximumSaveDelay =
        GetProfileInt(kSettings, "Maximum Save Delay (ms)", static_cast<int32_t>(kDefaultMaximumSaveDelayMs));
    // Negative values become 0 before the conversion to unsigned; a plain cast would turn -1 into
    // 4294967295 ms, a delay of about 49 days.
    SetMaximumSaveDelay(maximumSaveDelay > 0 ? static_cast<uint32_t>(maximumSaveDelay) : 0);
    // Retired objects wait out their deletion delay; past this many the oldest go early.
    const int32_t deletionLimit = GetProfileInt(kSettings, "Deferred Deletion Limit",
                                                static_cast<int32_t>(CComponent::kDefaultDeferredDeletionLimit));
    // The same guard for size_t, where a converted -1 would amount to no limit at all.
    CComponent::SetDeferredDeletionLimit(deletionLimit > 0 ? static_cast<size_t>(deletionLimit) : 0);

    // A trace file rolls over past this size, so a fast peer cannot fill the disk with it.
    const int32_t traceLimitMb =
        GetProfileInt(kSettings, "Trace File Limit (MB)", static_cast<int32_t>(kDefaultTraceFileLimitMb));
    // The shift by 20 turns megabytes into bytes: 64 becomes 67108864. The value is widened to 64
    // bits first, since 4096 MB would already overflow 32 bits.
    SetTraceFileLimit(traceLimitMb > 0 ? static_cast<uint64_t>(traceLimitMb) << 20 : 0);

    // The flags in force serve as the fallback, so a missing setting leaves them unchanged.
    const auto flags = static_cast<int32_t>(g_DebugFlags.load());
    SetDebugFlags(static_cast<uint32_t>(GetProfileInt(kSettings, "Startup Debug Flags", flags)));
}

// Maps the setting text to a level: "Report" 1, "Dump" 2, "Restart" 3, and 0 for other text.
// Restart is granted only in watchdog mode and counts as Dump without it.
int CApplication::ParseSelfMonitoringMode(std::string_view text, bool watchdogMode)
{
    if (EqualsNoCase(text, "Report"))
        return 1;
    if (EqualsNoCase(text, "Dump"))
        return 2;
    if (EqualsNoCase(text, "Restart"))
        return watchdogMode ? 3 : 2;
    return 0;
}

// Its result depends on m_WatchdogMode, which RunWatchdog sets; read earlier, "Restart" may come
// out as 2 instead of 3. A missing setting counts as "Report".
int CApplication::ReadSelfMonitoringMode() const
{
    return ParseSelfMonitoringMode(GetProfileString(kSettings, "Self Monitoring Mode", "Report"), m_WatchdogMode);
}

void CApplication::AskLiveServer()
{
    const std::string value = GetProfileString(kSettings, "Live Server", "unknown");
    // Only a stored "true" or "false" settles the matter without a question; other text, such as
    // the fallback "unknown", counts as not answered yet.
    if (EqualsNoCase(value, "true") || EqualsNoCase(value, "false"))
    {
        SetLiveServer(EqualsNoCase(value, "true"));
        return;
    }
    SUserMessage question{kTitle, kLiveServerQuestion, EMessageButtons::YesNo, EMessageIcon::Question,
                          EMessageAnswer::Yes};
    // Nobody to answer (headless): a server never declares itself live on its own.
    question.unattendedAnswer = EMessageAnswer::No;
    const SUserAnswer answer = AskThrough(GetUserInterface(), question);
    const bool live = answer.answer == EMessageAnswer::Yes;
    SetLiveServer(live);
    // Only a person's answer is kept: the question comes again where somebody can answer it.
    if (answer.byPerson)
    {
        WriteProfileString(kSettings, "Live Server", live ? "true" : "false");
        FlushSettings();
    }
}

// Loads the three limits in the order of kRetentionSettings: log days, log size, reporting days. A
// value out of range is replaced by its default for this run and described in the returned list;
// the stored setting is not corrected.
std::vector<std::string> CApplication::ReadRetentionLimits()
{
    std::vector<std::string> problems;
    int32_t values[3] = {};
    for (size_t i = 0; i < 3; ++i)
    {
        const SNumberSetting& setting = kRetentionSettings[i];
        const SCheckedNumber checked =
            CheckNumberSetting(setting, GetProfileInt(kSettings, setting.name, static_cast<int32_t>(setting.fallback)),
                               ENumberOutOfRange::UseDefault);
        values[i] = static_cast<int32_t>(checked.value);
        if (!checked.problem.empty())
            problems.push_back("setting " + checked.problem);
    }
    SetRetentionLimits(values[0], values[1], values[2]);
    return problems;
}

// Publishes the limits without writing settings or deleting files. The three relaxed stores are
// independent, so a reader on another thread may briefly see a new day count beside an old size
// limit. The daily log gets negative values as 0, while the members keep them as given.
void CApplication::SetRetentionLimits(int32_t logDays, int32_t logGb, int32_t reportingDays)
{
    m_LogRetentionDays.store(logDays, std::memory_order_relaxed);
    m_LogRetentionGb.store(logGb, std::memory_order_relaxed);
    m_ReportingRetentionDays.store(reportingDays, std::memory_order_relaxed);
    SLogRetentionLimits limits;
    limits.days = static_cast<uint32_t>(std::max(logDays, 0));
    limits.gib = static_cast<uint32_t>(std::max(logGb, 0));
    GetDailyLog().SetRetentionLimits(limits);
}

std::string CApplication::GetAutoLoadFile() const { return GetProfileString(kSettings, "Auto Load File", ""); }

void CApplication::SetAutoLoadFile(const std::string& path)
{
    WriteProfileString(kSettings, "Auto Load File", path.empty() ? nullptr : path.c_str());
}

// Takes limits changed at run time. Unlike ReadRetentionLimits, it moves a value out of range to
// the nearest bound instead of the default, and it stores the result.
void CApplication::ApplyRetentionLimits(int32_t logDays, int32_t logGb, int32_t reportingDays)
{
    int32_t values[3] = {logDays, logGb, reportingDays};
    for (int i = 0; i < 3; ++i)
    {
        values[i] = std::clamp<int32_t>(values[i], static_cast<int32_t>(kRetentionSettings[i].minimum),
                                        static_cast<int32_t>(kRetentionSettings[i].maximum));
        WriteProfileInt(kSettings, kRetentionSettings[i].name, values[i]);
    }
    // Has to come before ApplyRetention, which would otherwise clean up by the old limits.
    SetRetentionLimits(values[0], values[1], values[2]);
    // The running log follows at once: files beyond a lowered limit go now.
    GetDailyLog().ApplyRetention();
}

void CApplication::TakeStartTime()
{
    m_StartTime = GetPreciseTime();
}

// Calls Delete on the queue but keeps the object, so the pointer OnReloadMessage uses without a
// check does not become null.
void CApplication::StopTimerQueue()
{
    if (m_TimerQueue)
        m_TimerQueue->Delete();
}

// Stamp and origin are set under one lock, so a reload never pairs the stamp of one request with
// the origin of another. A second call before the reload runs replaces the first.
void CApplication::SetPendingReload(uint64_t stamp, std::string origin)
{
    std::lock_guard lock(m_ReloadMutex);
    m_PendingReloadStamp = stamp;
    m_PendingReloadOrigin = std::move(origin);
}

void CApplication::SetReloadPath(std::string path)
{
    std::lock_guard lock(m_ReloadMutex);
    m_ReloadPath = std::move(path);
}

std::string CApplication::GetReloadPath() const
{
    std::lock_guard lock(m_ReloadMutex);
    return m_ReloadPath;
}

// Set by OnReloadMessage just before it opens the document and back to 0 afterwards, so code
// running inside that open call can tell which reload it belongs to. The origin follows the same
// course.
uint64_t CApplication::GetCurrentReloadStamp() const
{
    std::lock_guard lock(m_ReloadMutex);
    return m_CurrentReloadStamp;
}

std::string CApplication::GetCurrentReloadOrigin() const
{
    std::lock_guard lock(m_ReloadMutex);
    return m_CurrentReloadOrigin;
}

// --- watchdog and instance locks -----------------------------------------------------------------------

bool CApplication::RunWatchdog(bool noMonitor, const std::string& fileToOpen)
{
    const bool monitor = EqualsNoCase(GetProfileString(kSettings, "Monitor", "False"), "True");

    CInstanceControl::SHooks hooks;
    hooks.watchdog = m_WatchdogHooks;
    // The restart question is settled in order: a hook supplied from outside wins, then the
    // announceRestart dialog, and last the plain question below.
    if (!hooks.watchdog.confirmRestart && m_InstanceDialogs.announceRestart)
        hooks.watchdog.confirmRestart = [announce = m_InstanceDialogs.announceRestart](int waitStatus) {
            const bool start = announce();
            TracePlain("Watchdog: restart after %s %s\n", DescribeWaitStatus(waitStatus).c_str(),
                       start ? "confirmed" : "aborted");
            return start;
        };
    if (!hooks.watchdog.confirmRestart)
        hooks.watchdog.confirmRestart = [this](int waitStatus) {
            // Without a user interface AskThrough returns the default Ok, so an unattended program
            // is started again.
            SUserMessage question{kTitle,
                                  "Morvantis ended unexpectedly (" + DescribeWaitStatus(waitStatus) +
                                      "). Start it again?",
                                  EMessageButtons::OkCancel, EMessageIcon::Exclamation, EMessageAnswer::Ok};
            return AskThrough(GetUserInterface(), question).answer == EMessageAnswer::Ok;
        };
    // A further instance would run a second engine on the same connections and state files:
    // it is refused whoever answers; the box only says why.
    hooks.confirmFurtherInstance = [this, fileToOpen](std::optional<pid_t> holder, const std::filesystem::path& lock) {
        const SUserMessage notice{kTitle, FurtherInstanceRefusedText(holder, lock, fileToOpen), EMessageButtons::Ok,
                                  EMessageIcon::Exclamation, EMessageAnswer::Ok};
        if (IUserInterface* ui = GetUserInterface())
            ui->ShowMessage(notice);
        else
            TraceHighlighted("%s\n", notice.text.c_str());
        return false;
    };

    hooks.waitForInstanceLock = m_InstanceDialogs.waitForInstanceLock;

    // The hooks capture this object, which is sound because the application owns the instance
    // control that keeps them.
    m_InstanceControl = std::make_unique<CInstanceControl>(platform::RuntimeDir(), std::move(hooks));
    const bool end = m_InstanceControl->RunWatchdog(noMonitor, monitor);
    // The mode is known only once RunWatchdog has returned. The crash handler is told as well, and
    // ReadSelfMonitoringMode uses the member.
    m_WatchdogMode = m_InstanceControl->IsWatchdogMode();
    SetCrashHandlerWatchdogMode(m_WatchdogMode);
    return end;
}

// Does nothing until RunWatchdog has created the instance control; the same holds for
// ReleaseInstanceLocks.
void CApplication::StartCompanionPanel()
{
    if (m_InstanceControl)
        m_InstanceControl->StartCompanionPanel(GetProfileString(kSettings, "tqzPanel Path", ""));
}

void CApplication::ReleaseInstanceLocks()
{
    if (m_InstanceControl)
        m_InstanceControl->ReleaseLocks();
}

// --- the user-interface thread ---------------------------------------------------------------------------

void CApplication::SetUserInterface(IUserInterface* ui)
{
    // Null means headless: questions then get their default answer and posted messages other than
    // view updates are dropped.
    m_Ui.store(ui);
}

// Users of these hooks copy the one they need under m_UiMutex and call it after unlocking, so a
// hook may call back into the application without blocking on that mutex. A call already under way
// can still run the previous hook.
void CApplication::SetDocumentHooks(SDocumentHooks hooks)
{
    std::lock_guard lock(m_UiMutex);
    m_Hooks = std::move(hooks);
}

void CApplication::SetStringLoader(std::function<std::string(uint32_t id)> loader)
{
    std::lock_guard lock(m_UiMutex);
    m_StringLoader = std::move(loader);
}

// Tells only of a loader set by SetStringLoader; the loadString hook that OnUserMessage falls back
// on does not count.
bool CApplication::HasStringLoader() const
{
    std::lock_guard lock(m_UiMutex);
    return static_cast<bool>(m_StringLoader);
}

// One handler per message, a later one replacing the earlier. DispatchThreadMessage treats
// UpdateAllViews, Reload, Resync and UserMessage itself and does not look up handlers for them.
void CApplication::SetMessageHandler(EUiMessage message, MessageHandler handler)
{
    const auto index = static_cast<size_t>(message);
    if (index >= static_cast<size_t>(EUiMessage::Count))
        return;
    std::lock_guard lock(m_UiMutex);
    m_Handlers[index] = std::move(handler);
}

void CApplication::PostUpdateAllViews(int32_t hint, CObject* object)
{
    {
        std::lock_guard lock(m_UiMutex);
        // Queued before the message is posted, since a message that found the queue empty would
        // return and leave this call for idle time. The raw object pointer must stay valid until
        // the call has run or been discarded.
        m_UiCalls.push_back([this, hint, object] { UpdateAllDocuments(hint, object); });
    }
    PostThreadMessage(EUiMessage::UpdateAllViews);
}

void CApplication::UpdateAllDocuments(int32_t hint, CObject* object)
{
    std::function<void(int32_t, CObject*)> update;
    {
        std::lock_guard lock(m_UiMutex);
        update = m_Hooks.updateAllDocuments;
    }
    if (update)
        update(hint, object);
}

size_t CApplication::PendingUiCalls() const
{
    std::lock_guard lock(m_UiMutex);
    return m_UiCalls.size();
}

// The queued calls hold raw object pointers, so clearing them keeps late updates from reaching
// objects deleted in the meantime. Messages already posted then find the queue empty and return; a
// call already taken from it still runs.
void CApplication::DiscardPendingViewUpdates()
{
    std::lock_guard lock(m_UiMutex);
    m_UiCalls.clear();
}

// Runs one waiting call per pass and asks for another pass while some remain: with three queued,
// the results are true, true, false. Without a user interface this is what drains the queue.
bool CApplication::OnIdle(int32_t)
{
    OnUpdateAllViewsMessage();
    return PendingUiCalls() > 0;
}

void CApplication::OnUpdateAllViewsMessage()
{
    std::function<void()> call;
    {
        std::lock_guard lock(m_UiMutex);
        if (m_UiCalls.empty())
            return;  // run early by the idle handler
        // Taken out under the lock but run after it, because UpdateAllDocuments locks m_UiMutex
        // again and a view may post further updates.
        call = std::move(m_UiCalls.front());
        m_UiCalls.pop_front();
    }
    call();
}

// Carries a message from any thread to the user interface, which runs it later through Post. The
// posted function holds this object, so the application must outlive what it has posted.
void CApplication::PostThreadMessage(EUiMessage message, uint64_t wParam, int64_t lParam)
{
    IUserInterface* ui = GetUserInterface();
    if (!ui)
    {
        if (message != EUiMessage::UpdateAllViews)  // its call waits in the queue for OnIdle
            TracePlain("%s dropped: no user-interface thread\n", GetUiMessageName(message));
        return;
    }
    ui->Post([this, message, wParam, lParam] { DispatchThreadMessage(message, wParam, lParam); });
}

void CApplication::DispatchThreadMessage(EUiMessage message, uint64_t wParam, int64_t lParam)
{
    switch (message)
    {
    case EUiMessage::UpdateAllViews:
        OnUpdateAllViewsMessage();
        return;
    case EUiMessage::Reload:
        OnReloadMessage(wParam, lParam);
        return;
    case EUiMessage::Resync:
        OnResyncMessage();
        return;
    case EUiMessage::UserMessage:
        OnUserMessage(wParam, lParam);
        return;
    default:
        break;
    }
    // The remaining messages go to the handler registered for them; with none registered they pass
    // without effect.
    MessageHandler handler;
    {
        std::lock_guard lock(m_UiMutex);
        const auto index = static_cast<size_t>(message);
        if (index < static_cast<size_t>(EUiMessage::Count))
            handler = m_Handlers[index];
    }
    if (handler)
        handler(wParam, lParam);
}

// Tries to open the reload path; retries is the number of tries still to follow, so 2 leads to
// three tries in all. The next one is scheduled before the outcome is known, but OpenDocumentFile
// returns at once when a document is open by then.
void CApplication::OnReloadMessage(uint64_t retries, int64_t qualifier)
{
    // The next try comes from the timer queue, so the user-interface thread never sleeps.
    if (retries > 0)
        m_TimerQueue->AddOneShot(kReloadRetryMs, [this, retries, qualifier] {
            PostThreadMessage(EUiMessage::Reload, retries - 1, qualifier);
        });
    std::string path;
    {
        std::lock_guard lock(m_ReloadMutex);
        m_CurrentReloadOrigin = m_PendingReloadOrigin;
        m_CurrentReloadStamp = m_PendingReloadStamp;
        path = m_ReloadPath;
    }
    // Runs without m_ReloadMutex, because code reached from the open call may ask for the current
    // stamp or origin, which lock it.
    OpenDocumentFile(path);
    std::lock_guard lock(m_ReloadMutex);
    m_CurrentReloadOrigin.clear();
    m_CurrentReloadStamp = 0;
    m_PendingReloadOrigin.clear();
    m_PendingReloadStamp = 0;
}

void CApplication::OnResyncMessage()
{
    std::function<void()> resync;
    {
        std::lock_guard lock(m_UiMutex);
        resync = m_Hooks.resyncDocuments;
    }
    if (resync)
        resync();
}

// Shows a numbered message, dropping a repeat with the same id and qualifier. Shown at time 1000,
// it is suppressed up to and including 1000 + kUserMessageRepeatMs, and dropped repeats do not
// extend that. Only the last message is remembered, so A, B, A in quick succession opens three
// boxes.
void CApplication::OnUserMessage(uint64_t stringId, int64_t qualifier)
{
    const uint64_t now = GetTimeMs64();
    std::function<std::string(uint32_t)> loadString;
    {
        std::lock_guard lock(m_UiMutex);
        if (stringId == m_LastUserMessageId && qualifier == m_LastUserMessageQualifier && now <= m_UserMessageDeadline)
            return;
        // Set before the box opens, so that a repeat arriving meanwhile is dropped.
        m_UserMessageDeadline = now + kUserMessageRepeatMs;
        m_LastUserMessageId = stringId;
        m_LastUserMessageQualifier = qualifier;
        // The loader from SetStringLoader takes precedence over the document hook.
        loadString = m_StringLoader ? m_StringLoader : m_Hooks.loadString;
    }
    const auto id = static_cast<uint32_t>(stringId);
    std::string text = loadString ? loadString(id) : std::string();
    // A text that cannot be loaded still leaves a trace for the user: id 436 is shown as "Message
    // 436".
    if (text.empty())
        text = "Message " + std::to_string(id);
    if (IUserInterface* ui = GetUserInterface())
        ui->ShowMessage({kTitle, text, EMessageButtons::Ok, EMessageIcon::Exclamation, EMessageAnswer::Ok});
}

// True means that a document is open, not that this path was opened: with one already open, the
// path is ignored and the recent list stays as it is. Only a path opened here enters the list.
bool CApplication::OpenDocumentFile(const std::string& path)
{
    std::function<bool()> isOpen;
    std::function<bool(const std::string&)> open;
    {
        std::lock_guard lock(m_UiMutex);
        isOpen = m_Hooks.isDocumentOpen;
        open = m_Hooks.openDocumentFile;
    }
    if (isOpen && isOpen())
        return true;
    if (!open || path.empty() || !open(path))
        return false;
    AddToRecentFileList(path);
    return true;
}

void CApplication::AddToRecentFileList(const std::string& path)
{
    m_RecentFiles.Add(path);
    m_RecentFiles.WriteList(*this);
}

void CApplication::LoadStandardProfileSettings()
{
    m_RecentFiles.ReadList(*this);
}

bool CApplication::OpenRecentFile(size_t index)
{
    if (index >= m_RecentFiles.Entries().size())
        return false;
    // Set before the attempt, so that anything clearing it while the file is being opened keeps a
    // failed entry in the list.
    m_RemoveFailedRecentEntry = true;
    // A copy, because a successful open adds the path to the recent list and may move the entries
    // about.
    const std::string path = m_RecentFiles.Entries()[index];
    if (OpenDocumentFile(path))
        return true;
    if (m_RemoveFailedRecentEntry)
    {
        m_RecentFiles.Remove(index);
        m_RecentFiles.WriteList(*this);
    }
    return false;
}

void CApplication::PostUpdateSwitched()
{
    PostThreadMessage(EUiMessage::UpdateSwitched);
}

// Answers false as long as no isDocumentOpen hook is set.
bool CApplication::IsConfigurationLoaded()
{
    std::function<bool()> isOpen;
    {
        std::lock_guard lock(m_UiMutex);
        isOpen = m_Hooks.isDocumentOpen;
    }
    return isOpen && isOpen();
}

// Runs the hook directly on the calling thread, unlike PostUpdateSwitched, which goes through the
// user-interface thread.
void CApplication::NotifyGpisChanged()
{
    std::function<void()> notify;
    {
        std::lock_guard lock(m_UiMutex);
        notify = m_Hooks.notifyGpisChanged;
    }
    if (notify)
        notify();
}
