// CMatrix_Document: the one open configuration of the process. It owns the configuration root
// (CMatrix) with its master view, the header values of the configuration file, the
// configuration's colour list and the run-time state files beside the configuration.
//
// Life of a configuration:
//
//     constructed (empty root, unpublished)
//       -> OnOpenDocument: the file is read into a NEW root; only when the whole file was read
//          is it swapped in (a failed read leaves the previous contents untouched), then the
//          state files are loaded and the document is published
//       -> loaded (published; the "Timer" thread ticks the state saves)
//       -> OnCloseDocument: every due state file is written, the document is unpublished, the
//          close waits (bounded) for CDocRef holders, the queues are suspended while the root is
//          destroyed
//
// Files are never replaced in place: a save writes the whole file to "<name>.new" in the same
// folder, syncs it to disk and renames it over the old file (after copying the old one to
// ".bak"). Every failure of a save is reported (trace, daily log, message) and returned.
//
// Publication: GetMatrixDocument() returns the published document; threads that use it across
// blocking work hold a CDocRef, which keeps the close waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/document_file.h"
#include "document/gpio_state.h"
#include "document/state_files.h"
#include "model/matrix.h"

class CMatrix_SignalCollection;
class CMatrix_ViewInformation;
class CMonitorDisplay;
class CMonitorWall;
class CQueued_GPIs;
class CmReportingEvent;
class CmSignal_Family;
class IGpi;
class IUserInterface;
struct SSystemSettings;
class ISystemSettingsProfile;

/// What the signal wizard gives for new signals: one signal per name; the labels are the
/// texts when there are any (one per name), else "01", "02", ...
struct SNewSignals
{
    /// The wizard's pages applied to a new signal that is already in the signal list (under the
    /// engine lock): its name, its text (null without texts) and its position among the new ones.
    using ApplyPages = std::function<void(CmSignal& signal, const std::string& name, const std::string* text,
                                          int32_t index)>;

    std::vector<std::string> names;
    /// Empty, or one text per name (a missing text is an empty label).
    std::vector<std::string> texts;
    /// When set, the pages name and label each signal (instead of the name and label above).
    ApplyPages applyPages;
};

/// What the new-monitor-wall dialog gives.
struct SNewMonitorWall
{
    int32_t number = 0;
    std::string name;
};

/// What the monitor display sheet applies to a display.
struct SMonitorDisplaySettings
{
    uint32_t number = 0;
    std::string name;
    std::string comment;
    int32_t format = 0;
};

/// Hint 21: a target of the master view switched (OnTargetSwitched); the object of the hint.
class CSwitchedTarget : public CObject
{
public:
    CSwitchedTarget(CmSignal* source, CmSignal* target) : m_pSource(source), m_pTarget(target) {}
    CmSignal* GetSource() const { return m_pSource; }
    CmSignal* GetTarget() const { return m_pTarget; }

private:
    CmSignal* m_pSource;
    CmSignal* m_pTarget;
};

/// What the document calls of subsystems that are wired by the application. Installed at
/// start-up; a missing entry does nothing.
struct CMatrix_DocumentServices
{
    /// CCommunicationService::OnConfigurationLoaded / OnConfigurationStored /
    /// OnConfigurationClosed.
    void (*onConfigurationLoaded)(CMatrix_Document* document) = nullptr;
    void (*onConfigurationStored)(CMatrix_Document* document) = nullptr;
    void (*onConfigurationClosed)(CMatrix_Document* document) = nullptr;
    /// SuspendQueues / ResumeQueues of the request queues (around the destruction of a root).
    void (*suspendQueues)() = nullptr;
    void (*resumeQueues)() = nullptr;
    /// Hands a reload request to the application (its reload handler runs Reload); null path
    /// for "close for reload" only.
    void (*requestReload)(const std::filesystem::path* path) = nullptr;
    /// The retention limit of reporting entries in days (0 and 999: no limit). Missing: no limit.
    int32_t (*reportingRetentionDays)() = nullptr;
    /// StartEventTimer at the end of a load, StopEventTimer when a configuration closes (before
    /// it stops being the current one).
    void (*startEventTimer)() = nullptr;
    void (*stopEventTimer)() = nullptr;
    /// A close that timed out waiting for references: the configuration stays open, and what
    /// onConfigurationClosed let go attaches to it again.
    void (*onConfigurationKept)(CMatrix_Document* document) = nullptr;
};

/// Installs the services (all at once) and returns the ones installed before.
CMatrix_DocumentServices SetDocumentServices(const CMatrix_DocumentServices& services);

/// A configuration received from a partner server. The next load of `path` takes its
/// activation time and origin (instead of activation 0); it refuses a file whose identity is not
/// `identity`, and keeps a running configuration activated later than `activationTime`. The
/// next load of any file forgets it.
struct SPendingActivation
{
    std::filesystem::path path;
    uint64_t activationTime = 0;
    std::string origin;
    platform::Guid identity;
};
/// Process-wide; any thread.
void SetPendingActivation(SPendingActivation activation);
std::optional<SPendingActivation> GetPendingActivation();

class CMatrix_Document final : public IMatrixOwner
{
public:
    struct SOptions
    {
        /// The program folder that holds Storage and Configurations; empty: platform::DataRoot().
        std::filesystem::path dataRoot;
        /// This program's product version (low part: patch << 16 | build); 0/0: the version
        /// resource of the process.
        uint32_t productVersionLow = 0;
        uint32_t productVersionHigh = 0;
        /// Longest wait of a close for pending references.
        uint32_t referenceWaitLimitMs = 30000;
    };

    enum class ECloseResult
    {
        Closed,             // contents destroyed; an empty configuration is left
        ReferencesPending,  // the wait for CDocRef holders timed out: nothing destroyed
    };

    /// Largest configuration file a load accepts.
    static constexpr size_t kMaxConfigurationBytes = size_t{1} << 30;

    CMatrix_Document();
    explicit CMatrix_Document(SOptions options);
    /// Unpublishes; the root is destroyed (no state save: close first).
    ~CMatrix_Document();

    CMatrix_Document(const CMatrix_Document&) = delete;
    CMatrix_Document& operator=(const CMatrix_Document&) = delete;

    // --- the application shell's operations -------------------------------------------------

    /// A new empty configuration (the wizard's values come later): published, the
    /// communication service told.
    void OnNewDocument();
    /// Loads the configuration file (see the file comment). False, with the failure reported
    /// and the document unchanged and unpublished, when it cannot be opened or read.
    bool OnOpenDocument(const std::filesystem::path& path);
    /// Why the latest open, load or save failed (the text the user was shown); empty when none did.
    std::string GetLastFailure() const;
    /// The reason alone of that failure (the file error or the read's message), for a caller
    /// that names the file in its own words; empty when none failed.
    std::string GetLastFailureReason() const;
    /// While set, a failure is recorded (GetLastFailure) and traced, but neither written to the
    /// daily log nor shown: the caller says it in its own words, once (the start-up's "Auto Load
    /// File").
    void SetFailureSaidByCaller(bool caller) { m_bFailureSaidByCaller.store(caller); }
    /// Saves with backup ".bak", change stamp and remote copy; a modified configuration counts
    /// its revision up. False (reported; the old file untouched) when the save failed.
    bool OnSaveDocument(const std::filesystem::path& path);
    /// Writes the file itself (temporary file, sync, rename). False (reported) on failure.
    bool SaveToFile(const std::filesystem::path& path);
    /// Writes every due state file, unpublishes, waits for references (bounded), then destroys
    /// the contents with the request queues suspended.
    ECloseResult OnCloseDocument();
    /// Close then open `path`, with the queues suspended around the swap. When the new file
    /// cannot be read the previous configuration stays loaded and is published again.
    bool Reload(const std::filesystem::path& path);
    /// "Activating Configuration...": saves the configuration under its file, then its
    /// activation time becomes now and its origin `origin` (the computer name), so that the
    /// zone's servers take it. False, with nothing activated, when there is no file or the save
    /// failed.
    bool ActivateConfiguration(const std::string& origin);

    /// Writes every state file whose countdown runs, now (not one per tick). Returns the number
    /// of saves that failed (each reported).
    int FlushStateSaves();
    /// The "Timer" thread's tick of the state saves; nothing while the configuration is not
    /// current (before the open finished, after the close began).
    void TickStateSaves(uint32_t elapsedMs);

    // --- contents ---------------------------------------------------------------------------

    CMatrix& GetMatrix() { return *m_pMatrix; }
    CMatrix_Commissioner& GetCommissioner() { return m_pMatrix->GetCommissioner(); }
    CMatrix_ViewInformation* GetMasterView() { return m_pMasterView.get(); }
    /// Header values (sizes, revision, flags) as loaded or to be written.
    SDocumentHeader& GetHeader() { return m_Header; }
    std::vector<uint32_t>& GetColors() { return m_Colors; }
    /// The build that wrote the loaded file (0 before a file of format 31 or later loaded).
    uint16_t GetFileBuild() const { return m_FileBuild; }
    uint16_t GetProgramBuild() const { return static_cast<uint16_t>(m_Options.productVersionLow & 0xFFFF); }
    uint32_t GetRevision() const { return m_Header.revision; }
    bool IsModified() const { return m_bModified.load(); }
    bool IsCurrent() const { return m_bCurrent.load(); }
    const std::string& GetTitle() const { return m_Title; }
    /// The state files of the loaded configuration.
    CStateFileStore GetStateFiles() const;
    /// "<data root>/Configurations/Remote/{IDENTITY}.zez".
    std::filesystem::path GetRemoteCopyPath() const;
    /// Reads the remote copy under the lock its writer holds; false when it cannot be read or
    /// holds more than `limit` bytes (`tooLarge` then tells which).
    bool ReadRemoteCopy(std::string& bytes, uint64_t limit, bool* tooLarge = nullptr) const;
    /// The file the configuration was loaded from (empty for a new one).
    const std::filesystem::path& GetPathName() const { return m_PathName; }
    /// After a save under a new name: the configuration's file and title follow it.
    void SetPathName(const std::filesystem::path& path)
    {
        m_PathName = path;
        m_Title = path.filename().string();
    }
    /// Saves of state files that failed since construction, and the last reason.
    int GetStateSaveFailures() const { return m_StateSaveFailures.load(); }

    // --- GPI state tables (document_gpis.cpp) --------------------------------------------------
    //
    // Entries live until the configuration closes; threads that read them across blocking work
    // hold a CDocRef.

    /// The entry of `number` in `table` (0 inputs, 1 outputs), made on first use; the dummy
    /// entry for 65536 and above and for other tables.
    SGpioState* GetGpioState(int32_t table, uint32_t number);
    /// The entry, or the dummy entry when there is none (yet).
    SGpioState* LookupGpiState(int32_t table, uint32_t number) const;
    /// Advance the table's generation atomically; the new value.
    uint64_t NextInputGeneration() { return m_GpiInputs.NextGeneration(); }
    uint64_t NextOutputGeneration() { return m_GpiOutputs.NextGeneration(); }
    /// Exchange the caller's copy with the output (input) generation; true when it differed.
    bool HasGpiStateChanged(uint64_t& copy) const { return m_GpiOutputs.HasChangedSince(copy); }
    bool HasGpiInputStateChanged(uint64_t& copy) const { return m_GpiInputs.HasChangedSince(copy); }
    /// The queue service publishes the change on its next tick.
    void MarkGpisChanged();
    /// The views hear of GPI changes (hint 25); called by the "Requests" tick.
    void NotifyGpisChanged();
    /// UpdateAllViews with hint 29.
    void OnGpisChanged();
    /// The first GPI of the configuration's GPI list with that direction and number, or null.
    IGpi* FindGpi(int32_t direction, int32_t number);
    /// Binds every GPI of the configuration to its number's entry (a configuration read into a
    /// new root binds only when it becomes the document's: a failed load leaves the running
    /// bindings alone).
    void BindGpis();
    /// Executes a GPI request on the "GPIs" thread (the caller holds a CDocRef): applies it to
    /// the tables or its GPI, traces it, stamps the generations; true when anything changed.
    bool ApplyGpiRequest(CQueued_GPIs& request);

    // --- reporting entries (document_reporting.cpp) -------------------------------------------
    //
    // On the zone master a signalled report of a source (a GPI or an alarm module) ends the
    // source's open entry and opens a new one; a non-signalled report only ends it. Operators
    // process and acknowledge entries; a retention pass removes those past the limit.

    /// A source reported signalled or not at `eventTime` (the "GPIs" thread, alarm modules).
    void ReportSignalledEvent(CMatrix_Component* source, uint64_t eventTime, bool signalled);
    /// Panel command "Process": the entry (else the source's open one) is processed by `text`.
    void ProcessReportingEntry(uint64_t time, CMatrix_Component* source, CmReportingEvent* entry,
                               const std::string& text);
    /// Panel command "CancelProcessLock": releases the process lock of the entry and of every
    /// entry of its processing owner.
    void CancelProcessLock(uint64_t time, CMatrix_Component* source, CmReportingEvent* entry);
    /// Panel commands "Acknowledge" (true) and "CancelAcknowledge" (false).
    void AcknowledgeReportingEntry(uint64_t time, CMatrix_Component* source, CmReportingEvent* entry,
                                   const std::string& text, bool acknowledge);
    /// The retention limit of reporting entries (days) from the document services; 999 (no
    /// limit) without one.
    static int32_t GetReportingRetentionDays();
    /// The retention pass: once the oldest entry is more than ten minutes past the limit, every
    /// entry past it is deleted (at most 1001 a pass).
    void PurgeReportingEvents();
    /// The deferred-action thread's once-a-second housekeeping asks this first: true once per
    /// loaded configuration (its first new second, when input GPI 0 is propagated), false
    /// afterwards (when the retention pass may run). False while the document is not current.
    bool BeginHousekeeping();

    // --- editor services (editor_services.cpp) ------------------------------------------------
    //
    // User-interface thread. Removals the run-time threads may race with take g_EngineLock
    // exclusively; questions go through `ui` (none: the default, No).

    /// View update hints of the editor services.
    enum EViewHint : int32_t
    {
        eeHint_SignalsChanged = 2,
        eeHint_SettingsChanged = 3,
        eeHint_AfterNewSignals = 4,
        eeHint_OneNewSignal = 8,
        eeHint_MonitorWallsChanged = 9,
        eeHint_GpiDeleting = 17,
        eeHint_MonitorDisplaysChanged = 19,
        eeHint_MonitorDisplayChanged = 20,
        eeHint_TargetSwitched = 21,
        eeHint_SignalDeleting = 24,
        eeHint_LayerDeleting = 50,
        eeHint_MonitorDisplayDeleting = 66,
        eeHint_MonitorWallDeleting = 67,
    };

    /// Recomputes the layers' derived references: the master view relinks its headers, the
    /// tie-line list and every layer's tie-line and park data are rebuilt from the signals.
    void RebuildLayerCrossReferences();
    /// The signal of the master view's source (target) edge at `index`, or null. Any thread:
    /// read under the view's lock.
    CmSignal* GetMasterSource(int index);
    CmSignal* GetMasterTarget(int index);
    /// One more than the largest number of any monitor display, at least 1.
    uint32_t NextMonitorDisplayNumber();
    /// Hint 21 with the master target at `index` and its current source; nothing when the
    /// target edge has no signal there.
    void OnTargetSwitched(int index);
    /// Every switched signal with its current source to every panel context.
    void PublishSwitchedSignals(CMatrix_SignalCollection& signals);

    /// Appends one signal per name (see SNewSignals) under the engine lock, the master view's
    /// edges relinked, the views told; the only way the editor creates signals. The first new
    /// one, or null for no names.
    CmSignal* NewSignals(const SNewSignals& wizard);
    CMonitorWall* NewMonitorWall(const SNewMonitorWall& dialog);
    CMonitorDisplay* NewMonitorDisplay(const SMonitorDisplaySettings& sheet);
    /// Applies the sheet to the display; false for no display.
    bool EditMonitorDisplay(CMonitorDisplay* display, const SMonitorDisplaySettings& sheet);
    /// String 134 when `ask`; anything but Yes changes nothing. Unless `keepReferences` the
    /// layers' references are rebuilt afterwards.
    bool DeleteSignal(CmSignal* signal, bool ask, bool keepReferences, IUserInterface* ui);
    /// Always asked (strings 153 and 249).
    bool DeleteMonitorWall(CMonitorWall* wall, IUserInterface* ui);
    bool DeleteMonitorDisplay(CMonitorDisplay* display, IUserInterface* ui);
    /// String 237 when `ask`. The GPI leaves its state slot before it leaves the list.
    bool DeleteGpi(CMatrix_Component* gpi, bool ask, IUserInterface* ui);
    /// Every signal of the family loses it; the family is removed and deleted.
    bool RemoveSignalFamily(CmSignal_Family* family);

    // --- system settings (system_settings.cpp) -----------------------------------------------

    /// Applies what the system settings sheet confirmed (see system_settings.h); `profile`
    /// takes the machine-wide values. The record's layers are taken (it is left without any).
    void OnSystemSettings(SSystemSettings& sheet, ISystemSettingsProfile& profile);

    // --- sending the configuration (configuration_export.cpp) -------------------------------

    /// "Konfiguration senden...": the configuration is saved to a temporary file and packed as
    /// one deflated file (named by GetAttachmentTitle) into the archive `target` when its name
    /// ends in ".zip", else into GetArchiveName() in the folder `target` (made when missing). The revision and
    /// the modified flag stay as they were and the temporary files go on every path. Returns
    /// the archive, or an empty path when it failed (reported; a failed archive with the box
    /// "Failed to create zip archive").
    std::filesystem::path OnSendConfiguration(const std::filesystem::path& target);
    /// The mail program (xdg-email) in an absolute folder of the search path; empty when there
    /// is none, and the configuration is then saved as an archive instead.
    static std::filesystem::path FindMailProgram();
    /// "Konfiguration senden..." through `mailer`: the archive (as OnSendConfiguration writes it)
    /// in a new temporary folder is handed over as "--subject <archive name> --attach <archive>"
    /// (an argument vector, no shell) and the folder removed once the program has returned or
    /// failed. A failure shows "Send Mail error" with the reason; false then. The configuration
    /// and its modified flag stay as they were.
    bool SendConfigurationByMail(const std::filesystem::path& mailer);
    /// The name the configuration travels under: the file name of its path, else its title
    /// with `templateExtension` appended when the title has no "." (at most 260 bytes).
    std::string GetAttachmentTitle(const std::string& templateExtension = ".zez") const;
    /// The archive's name: the title with every ".zez" as ".zip", else ".zip" appended.
    std::string GetArchiveName() const;

    // --- IMatrixOwner -----------------------------------------------------------------------

    CMatrix_Document* GetMatrixDocument() override { return this; }
    void SetModifiedFlag(bool modified) override { m_bModified.store(modified); }
    /// The editor's views of this document (UpdateDocumentViews); nothing headless.
    void UpdateAllViews(void* sender, int32_t hint, CObject* object) override
    {
        UpdateDocumentViews(this, sender, hint, object);
    }
    /// Writes the state file of one kind.
    void SaveState(EStateSaveKind kind) override;
    /// The engine lock, held shared while the saves count down and write.
    CxReadWriteLockObject* GetStateSaveLock() override;

private:
    /// The sheet's channel list taken over; true when any channel changed.
    bool ApplySheetChannels(SSystemSettings& sheet);
    /// The sheet's push-to-talk colours and times written; true when any differed.
    bool ApplySheetPushToTalk(const SSystemSettings& sheet);

    struct SLoaded;

    /// Reads the file into a new root; false (reported) on failure.
    bool ReadConfiguration(const std::filesystem::path& path, SLoaded& loaded);
    /// Swaps a read configuration in and runs the steps after the read: backups, stamps,
    /// state loads, publication.
    void InstallConfiguration(const std::filesystem::path& path, SLoaded& loaded);
    /// The pending activation's check of a read file: false (reported) when it is the received
    /// file and does not carry the offered identity.
    bool CheckPendingActivation(const std::filesystem::path& path, SLoaded& loaded);
    /// The version checks of the state files before they load (the scheduled events of old
    /// builds); false cancels the open. `convert`: save the configuration once it is open.
    bool CheckStateFileVersions(const std::filesystem::path& path, SLoaded& loaded, bool& convert);
    /// Unpublishes and waits for the references; false when they are still held at the limit.
    bool UnpublishAndWait();
    void Publish();
    void ReplaceContents(std::unique_ptr<CMatrix> root, std::unique_ptr<CMatrix_ViewInformation> view);
    void ApplyChangeStampToFile(const std::filesystem::path& path);
    void TakeChangeStampFromFile(const std::filesystem::path& path);
    void StoreRemoteCopy(std::string_view bytes);
    /// `reason`: the cause alone, when `text` says more than it (GetLastFailureReason).
    void ReportFailure(const std::string& text, const std::string& reason = {});

    SOptions m_Options;
    // The master view is declared after the root so that it is destroyed first.
    std::unique_ptr<CMatrix> m_pMatrix;
    std::unique_ptr<CMatrix_ViewInformation> m_pMasterView;
    SDocumentHeader m_Header;
    std::vector<uint32_t> m_Colors;
    uint16_t m_FileBuild = 0;
    std::atomic<bool> m_bModified{false};
    std::atomic<bool> m_bCurrent{false};
    std::atomic<int> m_StateSaveFailures{0};
    std::string m_Title;
    mutable std::mutex m_FailureLock;
    std::string m_LastFailure;
    std::string m_LastFailureReason;
    std::atomic<bool> m_bFailureSaidByCaller{false};
    CGpioStateTable m_GpiInputs;
    CGpioStateTable m_GpiOutputs;
    // Whether the current configuration had its first housekeeping second.
    std::atomic<bool> m_bHousekeepingStarted{false};
    std::filesystem::path m_PathName;
    /// Taken from a pending activation by InstallConfiguration.
    uint64_t m_NextActivationTime = 0;
    std::string m_NextActivationOrigin;
};

/// Scans a "NORV=" text after its first five characters and posts one control event (kind 1,
/// number, mode) per decimal number; "S"/"s" switches the mode on, "C"/"c" off, for this and
/// the following numbers, starting from `level`: NORV=S12,C13 7 posts 12 on, 13 off, 7 off.
void ForwardGpiToRouterGpios(std::string_view text, bool level);

// --- publication and references -------------------------------------------------------------

/// The published document, or null while none is loaded, while one loads, and from the first
/// step of its close on.
CMatrix_Document* GetMatrixDocument();
/// Under the reference lock: the published document with its pending-reference count raised,
/// or null.
CMatrix_Document* AcquireMatrixDocument();
/// Under the reference lock: lowers the count when it is above 0.
void ReleaseMatrixDocument();
/// A reference as AcquireMatrixDocument takes it, kept only when a document is published and,
/// unless `boundTo` is null, it is that one (the engine's acquireConfiguration hook); true when
/// kept, and then ReleaseMatrixDocument ends it.
bool AcquireMatrixDocumentIf(const CMatrix_Document* boundTo);
/// Under the reference lock: whether any reference is pending.
bool HasPendingDocumentReferences();

/// A scoped reference to the published document; the close waits until it is released.
class CDocRef
{
public:
    CDocRef();
    virtual ~CDocRef();
    CDocRef(const CDocRef&) = delete;
    CDocRef& operator=(const CDocRef&) = delete;

    bool IsValid() const { return m_pDocument != nullptr; }
    CMatrix_Document* Get() const { return m_pDocument; }
    CMatrix_Document* operator->() const { return m_pDocument; }

private:
    CMatrix_Document* m_pDocument = nullptr;
};

/// Callable from any thread: clears the published document's modified flag (so the close does
/// not ask) and hands the reload to the application (CMatrix_DocumentServices::requestReload).
void RequestConfigurationReload(const std::filesystem::path* path);
