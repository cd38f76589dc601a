// The application object: the process-wide state other subsystems read (program folder, computer
// name, build tag, live-server flag, retention limits, server identity, timer queue, the UI call
// queue and the reload fields), the settings functions on the settings store, the watchdog and
// instance decision, and the engine side of the user-interface messages.
//
// Settings: the registry key "HKLM\software\Stalmerund\Morvantis" becomes the key
// "Stalmerund\Morvantis" of the settings store file "<data root>/Morvantis.settings"; each
// section is a key below it, each entry a value. Reads and writes judge the stored values as the
// registry did, by their registry image (UTF-16 text with its NUL, 4-byte DWORD, ...).
//
// Threads: start-up and the handlers run on the user-interface thread. Any thread may call the
// settings functions, PostUpdateAllViews, PostThreadMessage and the getters of the values set at
// start-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/instance_control.h"
#include "app/recent_files.h"
#include "app/timer_queue.h"
#include "app/user_interface.h"
#include "core/attributes.h"
#include "core/number_setting.h"
#include "document/system_settings.h"
#include "engine/request_queue.h"
#include "platform/guid.h"
#include "platform/settings_store.h"

class CObject;

/// View update hints (lHint of a view update; the object each names in brackets). Some numbers
/// carry two names: the older name of the engine side and the one the editor views use.
enum class EViewUpdateHint : int32_t
{
    DocumentOpened = 1,              // none: a new or opened configuration
    ObjectChanged = 2,               // the component or none: added or changed, redraw it
    SignalsEdited = 4,               // none: signals were edited or deleted
    PanelsChanged = 5,               // none: the panel list or a panel's list data changed
    PanelChanged = 6,                // the panel
    MonitorWallsChanged = 9,         // none or the wall
    MonitorWallDisplayAssigned = 10, // the wall's display tile
    GpiChanged = 14,                 // the GPI
    GpiListChanged = 15,             // none: GPIs added, copied or regrouped
    EditGpi = 16,                    // the GPI: open it in the GPI editor
    GpiDeleting = 17,                // the GPI, about to be deleted
    NodeSelected = 18,               // the crosspoint or none
    MonitorDisplaysChanged = 19,     // none
    MonitorDisplayChanged = 20,      // the display
    TargetSwitched = 21,             // a pair of source and target signal
    SignalStateChanged = 21,
    PanelKeyChanged = 22,            // the component: a key's run-time state in a panel context
    ObjectsDeleted = 24,             // the object being deleted by the delete commands
    PeriodicState = 25,              // none
    ConfigurationRedraw = 26,        // none: redraw everything
    GpisChanged = 29,                // none: GPI states changed
    GadgetTreeChanged = 30,          // none: rebuild the gadget tree
    GadgetChanged = 31,              // the gadget: children or parameters added or removed
    GadgetParameterChanged = 31,
    GadgetDetached = 32,             // the gadget
    GadgetSelected = 33,             // the gadget or none; sender the gadget tree
    GadgetParameterValue = 34,       // the parameter: its value or state changed
    PanelContextReset = 35,          // the panel context rebuilt its scopes
    PanelSignalChanged = 36,         // the signal shown by a panel context
    PanelDeleted = 37,               // the panel: deleted or replaced, its editor closes
    PanelObjectRemoved = 38,         // the key or page item removed from its panel
    PanelPoolsChanged = 39,          // the pool or the object dropped on
    PanelPageLayout = 41,            // the key button or page item: appearance or page layout
    PanelKeyPressed = 42,            // the component: a key handled in a run-time context
    TimelineEventsChanged = 43,      // the event or none
    RuntimeStateChanged = 43,
    PanelRedraw = 44,                // none: redraw the panel editors
    SignalsSwitched = 47,            // the targets switched in the last 100 ms
    SignalConnectOrLockChanged = 48,
    StorageSelected = 51,            // the storage or none; sender the storage tree
    StorageChanged = 52,             // the storage: contents or template changed
    StorageUpdate = 52,
    StorageDeleted = 53,             // the storage
    ModuleChanged = 54,              // the module
    ModuleSelected = 56,             // the module or none; sender a module tree
    ModuleAdded = 57,                // the module
    TimerDeleting = 59,              // the timer, about to be deleted
    TimersChanged = 61,              // none
    MonitorDisplayDeleting = 66,     // the display, about to be deleted
    MonitorWallDeleting = 67,        // the wall, about to be deleted
    BoxingSpaceAdded = 68,           // the space
    BoxingSpaceChanged = 69,         // the space
    BoxingSpaceDeleted = 70,         // the space
    BoxingSpaceSelected = 71,        // the space or none; sender the boxing tree
    BoxingMapEntryChanged = 73,      // the entry, or none after a deletion
    PictureLibrarySelected = 74,     // the picture group; sender the library tree
    PictureLibraryChanged = 75,      // none
    PictureRemoved = 76,             // none; sender the picture view
};

class CApplication : public IRequestQueueHost, public ISystemSettingsProfile
{
public:
    static constexpr char kRegistryKey[] = "Stalmerund";
    static constexpr char kProfileName[] = "Morvantis";
    static constexpr char kSettings[] = "Settings";
    static constexpr char kSettingsFileName[] = "Morvantis.settings";

    static constexpr int32_t kDefaultLogRetentionDays = 999;
    static constexpr int32_t kDefaultLogRetentionGb = 999;
    static constexpr int32_t kDefaultReportingRetentionDays = 60;
    /// The retention limits of "Settings" with the ranges the system settings allow (999: no
    /// limit): log files in days and GB, reporting events in days.
    static constexpr SNumberSetting kRetentionSettings[3] = {
        {"Retention limit for Log Files (Days)", 30, 999, kDefaultLogRetentionDays},
        {"Retention limit for Log Files (GB)", 12, 999, kDefaultLogRetentionGb},
        {"Retention limit for Reporting Events (Days)", 7, 999, kDefaultReportingRetentionDays},
    };
    /// Same string and qualifier of "ZEZ:UserMessage" within this time: shown once.
    static constexpr uint64_t kUserMessageRepeatMs = 5000;
    static constexpr uint32_t kReloadRetryMs = 100;

    /// What the document and the editor lend the application; unset members do nothing.
    struct SDocumentHooks
    {
        /// Calls every open document's view update once (no sender).
        std::function<void(int32_t hint, CObject* object)> updateAllDocuments;
        /// Opens the configuration file; true on success.
        std::function<bool(const std::string& path)> openDocumentFile;
        /// True while a configuration is open.
        std::function<bool()> isDocumentOpen;
        /// The open documents' resync operation.
        std::function<void()> resyncDocuments;
        /// CMatrix_Document::NotifyGpisChanged.
        std::function<void()> notifyGpisChanged;
        /// The text of a string resource (for "ZEZ:UserMessage").
        std::function<std::string(uint32_t id)> loadString;
    };

    /// A registered message's handler outside the application (main frame, views).
    using MessageHandler = std::function<void(uint64_t wParam, int64_t lParam)>;

    /// No settings store attached, timer queue running, flags clear (remove-failed-recent-entry set).
    CApplication();
    ~CApplication() override;
    CApplication(const CApplication&) = delete;
    CApplication& operator=(const CApplication&) = delete;

    // --- settings ---------------------------------------------------------------------------

    /// Selects the registry key: from now on the profile functions use "<key>\Morvantis".
    void SetRegistryKey(std::string_view key);
    const std::string& GetRegistryKey() const { return m_RegistryKey; }
    /// The store the profile functions use (not owned; null: none, reads give defaults and
    /// writes fail).
    void AttachSettingsStore(platform::SettingsStore* store);
    /// Opens `file` as the process's store (owned) and attaches it; the load report tells how
    /// the file was found.
    platform::SettingsLoadReport OpenSettingsStore(const std::filesystem::path& file = DefaultSettingsFile());
    platform::SettingsStore* GetSettingsStore() const { return m_Store.load(); }
    /// Writes the settings now, also while a batch holds changes back; a failure is traced.
    void FlushSettings();
    /// "<data root>/Morvantis.settings".
    static std::filesystem::path DefaultSettingsFile();

    /// Null section or entry gives the default; a value whose registry image is 4 bytes, of any
    /// type, is the result; any other gives the default.
    int32_t GetProfileInt(const char* section, const char* entry, int32_t defaultValue) const;
    /// Text up to its first NUL; a multi-string with every NUL turned into CR; an expandable
    /// string unexpanded; a number or bytes give the default.
    std::string GetProfileString(const char* section, const char* entry, std::string_view defaultValue = {}) const;
    /// The value's registry image of any type; false (and no bytes) when missing.
    bool GetProfileBinary(const char* section, const char* entry, std::vector<uint8_t>& bytes) const;
    bool WriteProfileInt(const char* section, const char* entry, int32_t value);
    /// Null section fails; null entry deletes the section key; null text deletes the value.
    bool WriteProfileString(const char* section, const char* entry, const char* text);
    bool WriteProfileBinary(const char* section, const char* entry, std::span<const uint8_t> bytes);
    /// The section's key (created when missing); nullopt for a null section or without a store.
    std::optional<CxSettingsKey> OpenSettingsKey(const char* section) const;
    /// The store path of the application key, "Stalmerund\Morvantis"; empty before SetRegistryKey.
    std::string ApplicationKeyPath() const;

    // --- process-wide values -----------------------------------------------------------------

    /// The program folder: the data root with a trailing '/' (never throws; "./" when the data
    /// root cannot be found).
    void InitProgramFolder();
    const std::string& GetProgramFolder() const { return m_ProgramFolder; }
    /// The program folder joined with a relative path ("LogFiles/Dumps").
    std::filesystem::path ProgramPath(std::string_view relative) const;
    /// The host's name, lower case, at most 255 characters.
    void InitComputerName();
    /// Replaces the name ("Computer Name" of the zone settings): lower case, at most 255
    /// characters; an empty name keeps the host's.
    void SetComputerName(std::string_view name);
    const std::string& GetComputerName() const { return m_ComputerName; }
    /// The build text up to its first '-' ("B0007").
    void InitBuildTag();
    const std::string& GetBuildTag() const { return m_BuildTag; }
    /// Installs the crash handler for the program's dump folder and build tag (folder and tag
    /// are initialised first when they are not yet).
    void InstallCrashHandler();
    /// Creates the twelve program folders below the program folder; failures are traced.
    void CreateProgramFolders();
    /// Makes ".zez" files open in this program from the desktop: the file type of the main
    /// template's document string (seven parts, see shell_registration.h) registered below the
    /// user's data home. Only when its file type identifier is not empty; errors are traced
    /// ("Shell registration: <file> not written (<reason>)") and otherwise ignored.
    void RegisterShellCommands(std::string_view documentString);

    /// The start-up settings: "GUID" (server identity, made and stored when not 16 bytes),
    /// "AutoGenerate NORV Gains", "Fixup VBits", "Startup Debug Flags".
    void LoadStartupSettings();
    const platform::Guid& GetServerIdentity() const { return m_ServerIdentity; }
    bool SkipVBitsFixup() const { return m_SkipVBitsFixup; }

    /// "Self Monitoring Mode": "Report" 1, "Dump" 2, "Restart" 3 under the watchdog else 2,
    /// anything else 0 (case-insensitive).
    static int ParseSelfMonitoringMode(std::string_view text, bool watchdogMode);
    int ReadSelfMonitoringMode() const;

    /// The live-server question: "Live Server" "true"/"false" decides; otherwise the question is
    /// asked and a person's answer stored. A default answer (nobody could answer) counts for
    /// this run only: Yes, the live server, which guards against a careless shut-down.
    void AskLiveServer();
    bool IsLiveServer() const { return m_LiveServer.load(std::memory_order_relaxed); }
    void SetLiveServer(bool live) { m_LiveServer.store(live, std::memory_order_relaxed); }

    /// Reads the three retention limits from "Settings" and sets them running; a stored value
    /// outside its range counts as the default. What to say about such values (one line each).
    std::vector<std::string> ReadRetentionLimits();
    int32_t GetLogRetentionDays() const override { return m_LogRetentionDays.load(std::memory_order_relaxed); }
    int32_t GetLogRetentionGb() const override { return m_LogRetentionGb.load(std::memory_order_relaxed); }
    int32_t GetReportingRetentionDays() const override
    {
        return m_ReportingRetentionDays.load(std::memory_order_relaxed);
    }
    /// The running limits, the daily log's included (the start-up and the system settings).
    void SetRetentionLimits(int32_t logDays, int32_t logGb, int32_t reportingDays);

    // --- ISystemSettingsProfile (the system settings of a configuration) --------------------

    std::string GetAutoLoadFile() const override;
    void SetAutoLoadFile(const std::string& path) override;
    /// Each limit clamped to its range, written to "Settings" and set running.
    void ApplyRetentionLimits(int32_t logDays, int32_t logGb, int32_t reportingDays) override;

    /// The precise time taken at start-up.
    void TakeStartTime();
    uint64_t GetStartTime() const { return m_StartTime; }

    /// One-shot timers for every subsystem; deleted at shut-down (StopTimerQueue).
    CxTimerQueue& GetTimerQueue() { return *m_TimerQueue; }
    /// Deletes the timer queue, waiting for a running call-back.
    void StopTimerQueue();

    bool GetRemoveFailedRecentEntry() const { return m_RemoveFailedRecentEntry; }
    void SetRemoveFailedRecentEntry(bool remove) { m_RemoveFailedRecentEntry = remove; }

    // Reload fields (the partner link sets the pending pair; the reload handler hands it on).
    void SetPendingReload(uint64_t stamp, std::string origin);
    void SetReloadPath(std::string path);
    std::string GetReloadPath() const;
    uint64_t GetCurrentReloadStamp() const;
    std::string GetCurrentReloadOrigin() const;

    // --- watchdog and instance locks ----------------------------------------------------------

    /// The watchdog and instance decision (reads "Monitor"); questions go to the user interface
    /// (restart after a crash: default OK). A further instance never runs beside the first (never
    /// a second engine on the same connections): with the instance dialogs it waits for the lock
    /// to come free, else it is refused with a notice. True: this process ends now.
    /// `fileToOpen`: the configuration named on the command line, which the notice names.
    bool RunWatchdog(bool noMonitor, const std::string& fileToOpen = {});
    bool IsWatchdogMode() const { return m_WatchdogMode; }
    /// Starts the companion panel of "tqzPanel Path" when configured (after RunWatchdog).
    void StartCompanionPanel();
    /// Closes the instance and monitor locks (shut-down).
    void ReleaseInstanceLocks();
    /// The instance control in use (after RunWatchdog), null before.
    CInstanceControl* GetInstanceControl() const { return m_InstanceControl.get(); }
    /// Replaces the watchdog's child starter and pause (tests); before RunWatchdog.
    void SetWatchdogHooks(CWatchdog::SHooks hooks) { m_WatchdogHooks = std::move(hooks); }

    /// The windows of the instance decision, installed by the editor (headless none: a second
    /// instance ends at once with its notice, a restart takes the question's default).
    struct SInstanceDialogs
    {
        /// The instance-running dialog: waits for the lock (tried through `tryLock`); true: start.
        std::function<bool(const std::function<bool()>& tryLock)> waitForInstanceLock;
        /// The restart announcement of the watchdog; true: start the instance again now.
        std::function<bool()> announceRestart;
    };
    /// Before RunWatchdog; empty members leave the headless behaviour.
    void SetInstanceDialogs(SInstanceDialogs dialogs) { m_InstanceDialogs = std::move(dialogs); }

    // --- the user-interface thread --------------------------------------------------------------

    /// The user-interface thread's interface (not owned); null: posts wait in the queue.
    void SetUserInterface(IUserInterface* ui);
    IUserInterface* GetUserInterface() const { return m_Ui.load(); }
    void SetDocumentHooks(SDocumentHooks hooks);
    /// The string table for "ZEZ:UserMessage" (the editor's); kept apart from the document hooks.
    void SetStringLoader(std::function<std::string(uint32_t id)> loader);
    bool HasStringLoader() const;
    /// Installs the handler of a registered message the application does not handle itself.
    void SetMessageHandler(EUiMessage message, MessageHandler handler);

    /// Queues UpdateAllDocuments(hint, object) and wakes the user-interface thread with
    /// "ZEZ:UpdateAllViews". Any thread; returns at once. `object` must live until the call ran.
    void PostUpdateAllViews(int32_t hint, CObject* object) override;
    /// Every open document's view update, once (user-interface thread).
    void UpdateAllDocuments(int32_t hint, CObject* object);
    /// Runs one queued UI call; true when more calls wait.
    bool OnIdle(int32_t idleCount);
    /// Calls waiting in the UI call queue.
    size_t PendingUiCalls() const;
    /// Drops the queued view updates (a configuration closed: their objects are gone).
    void DiscardPendingViewUpdates();

    /// A thread message to the user-interface thread: its handler runs there, in posting order.
    /// Any thread. Dropped (traced) without a user interface.
    void PostThreadMessage(EUiMessage message, uint64_t wParam = 0, int64_t lParam = 0);
    /// Runs the message's handler (user-interface thread).
    void DispatchThreadMessage(EUiMessage message, uint64_t wParam, int64_t lParam);

    void OnUpdateAllViewsMessage();
    void OnReloadMessage(uint64_t retries, int64_t qualifier);
    void OnResyncMessage();
    void OnUserMessage(uint64_t stringId, int64_t qualifier);

    /// Only one configuration: returns true without loading when one is open. A successful
    /// open puts the file first in the recent-file list and stores the list at once.
    bool OpenDocumentFile(const std::string& path);
    /// The recent-file list (read at start-up, LoadStandardProfileSettings).
    CRecentFileList& GetRecentFiles() { return m_RecentFiles; }
    /// Reads the recent-file list from "Recent File List".
    void LoadStandardProfileSettings();
    /// Commands 57616..57631: opens recent entry `index`; a failed open removes the entry unless
    /// the document cleared the remove-failed-recent-entry flag. True when it opened.
    bool OpenRecentFile(size_t index);
    /// Puts a configuration saved under a new name first in the recent-file list and writes it.
    void AddToRecentFileList(const std::string& path);

    // IRequestQueueHost (the rest of it)
    void PostUpdateSwitched() override;
    bool IsConfigurationLoaded() override;
    void NotifyGpisChanged() override;

private:
    std::optional<platform::SettingValue> ReadValue(const char* section, const char* entry) const;
    std::string SectionPath(const char* section) const;

    // settings
    std::string m_RegistryKey;
    std::atomic<platform::SettingsStore*> m_Store{nullptr};
    std::unique_ptr<platform::SettingsStore> m_OwnedStore;

    // values set at start-up
    std::string m_ComputerName;
    std::string m_ProgramFolder;
    std::string m_BuildTag;
    bool m_WatchdogMode = false;
    std::atomic<bool> m_LiveServer{false};
    std::atomic<int32_t> m_LogRetentionDays{kDefaultLogRetentionDays};
    std::atomic<int32_t> m_LogRetentionGb{kDefaultLogRetentionGb};
    std::atomic<int32_t> m_ReportingRetentionDays{kDefaultReportingRetentionDays};
    bool m_SkipVBitsFixup = false;
    bool m_RemoveFailedRecentEntry = true;
    uint64_t m_StartTime = 0;
    platform::Guid m_ServerIdentity;
    std::unique_ptr<CxTimerQueue> m_TimerQueue;

    // instance control
    CWatchdog::SHooks m_WatchdogHooks;
    SInstanceDialogs m_InstanceDialogs;
    std::unique_ptr<CInstanceControl> m_InstanceControl;

    // reload fields
    mutable std::mutex m_ReloadMutex;
    uint64_t m_PendingReloadStamp = 0;
    uint64_t m_CurrentReloadStamp = 0;
    std::string m_ReloadPath;
    std::string m_PendingReloadOrigin;
    std::string m_CurrentReloadOrigin;

    CRecentFileList m_RecentFiles;

    // user interface
    std::atomic<IUserInterface*> m_Ui{nullptr};
    mutable std::mutex m_UiMutex;  // guards the UI call queue, the hooks and the handlers
    std::deque<std::function<void()>> m_UiCalls;
    SDocumentHooks m_Hooks;
    std::function<std::string(uint32_t id)> m_StringLoader;
    MessageHandler m_Handlers[static_cast<size_t>(EUiMessage::Count)];
    uint64_t m_LastUserMessageId = 0;
    int64_t m_LastUserMessageQualifier = 0;
    uint64_t m_UserMessageDeadline = 0;
};

/// The notice of a refused further instance (another process holds the instance lock).
std::string FurtherInstanceRefusedText(std::optional<pid_t> holder, const std::filesystem::path& lock,
                                       const std::string& fileNotOpened = {});

/// The process's application object (null until one is installed).
CApplication* GetApp();
/// Installs the process's application object (null removes it); returns the one before.
CApplication* SetApp(CApplication* app);
