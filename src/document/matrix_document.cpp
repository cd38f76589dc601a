/*
 * Opens, saves, reloads and closes the configuration document and keeps the files that go with it:
 * state files, backups and the remote copy. An open or reload reads and checks the file in an
 * SLoaded object beside the running configuration; InstallConfiguration then swaps it in, reads
 * the state files, publishes the document and activates its components. Other code reaches the
 * document through counted references, and close and reload withdraw the published pointer and
 * wait for that count to reach zero before the old root is deleted. Hooks into the application are
 * callbacks in a replaceable table, copied out under a lock before use.
 */
#include "document/matrix_document.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include "core/archive.h"
#include "core/cx_archive.h"
#include "core/deferred_deletion.h"
#include "core/precise_clock.h"
#include "core/seam_registry.h"
#include "core/trace.h"
#include "core/utility.h"
#include "core/version.h"
#include "document/document_messages.h"
#include "document/key_attachments.h"
#include "document/locks_and_alarms.h"
#include "document/persistent_gpos.h"
#include "document/scheduled_events.h"
#include "document/storage_groups.h"
#include "document/tombstone_file.h"
#include "document/virtual_states.h"
#include "engine/daily_log.h"
#include "engine/request_queue.h"
#include "model/view_information.h"
#include "platform/file_util.h"
#include "platform/paths.h"

namespace {

// Publication: the pointer and the pending-reference count, under one lock.
std::mutex g_ReferenceMutex;
// Notified on each release, so UnpublishAndWait can go on as soon as the last reference is gone.
std::condition_variable g_ReferencesReleased;
// Written under g_ReferenceMutex, but atomic because GetMatrixDocument reads it without the lock.
// A pointer read that way is not counted, so nothing keeps its document open.
std::atomic<CMatrix_Document*> g_pPublished{nullptr};
int32_t g_PendingReferences = 0;

// Guards the offer below, which SetPendingActivation stores and CheckPendingActivation takes out.
std::mutex g_PendingActivationMutex;
std::optional<SPendingActivation> g_PendingActivation;

/// The writer of the remote copy and its readers (the partners' file requests) hold it.
std::mutex g_RemoteCopyMutex;

/// Whether the remote copy at `path` holds exactly `bytes`.
bool RemoteCopyHoldsAlready(const std::filesystem::path& path, std::string_view bytes)
{
    // The size decides most differences without reading the file. A missing file sets the error
    // code and counts as different, so the caller writes it.
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) != bytes.size() || ec)
        return false;
    // Compared piece by piece: a second copy of a large configuration would only be allocated,
    // touched and dropped again while the load is at its peak.
    std::ifstream stored(path, std::ios::binary);
    // One 64 KiB buffer serves the whole comparison: 150000 bytes are compared as 65536, 65536 and
    // 18928.
    std::array<char, 65536> chunk;
    size_t at = 0;
    while (at < bytes.size()) {
        stored.read(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), bytes.size() - at)));
        // A read may give less than was asked for, so the position moves by what arrived. Nothing
        // read means the file could not be opened or has become shorter, which counts as
        // different.
        const size_t got = static_cast<size_t>(stored.gcount());
        if (got == 0 || bytes.compare(at, got, std::string_view(chunk.data(), got)) != 0)
            return false;
        at += got;
    }
    // A file that grew after its size was taken still has bytes left here and is not the same.
    return stored.peek() == std::ifstream::traits_type::eof();
}

std::mutex g_ServicesMutex;
// Until SetDocumentServices is called the queue functions are in place and the other callbacks
// listed here are null, so users of the table test a callback before calling it.
CMatrix_DocumentServices g_DocumentServices{nullptr, nullptr, nullptr, &SuspendQueues, &ResumeQueues, nullptr};

// Returns a copy, so that a callback runs with g_ServicesMutex free and may itself call
// SetDocumentServices without a deadlock.
CMatrix_DocumentServices DocumentServices()
{
    std::lock_guard lock(g_ServicesMutex);
    return g_DocumentServices;
}

/// The writer of each state kind.
struct SStateKindSave
{
    EStateSaveKind kind;
    bool (*save)(CMatrix& root, const CStateFileStore& store);
};
// SaveState searches this table by kind; a kind without an entry here is traced and not saved.
constexpr SStateKindSave kStateKindSaves[] = {
    {eeStateSave_VirtualStates, &SaveVirtualStates},   {eeStateSave_StorageGroups, &SaveStorageGroups},
    {eeStateSave_PanelAttachments, &SavePanelAttachments}, {eeStateSave_ScheduledEvents, &SaveScheduledEvents},
    {eeStateSave_Labels, &SaveLabels},                 {eeStateSave_Tombstones, &SaveTombstones},
    {eeStateSave_SignalLocks, &SaveSignalLocks},       {eeStateSave_Reporting, &SaveReporting},
    {eeStateSave_PersistentGPOs, &SavePersistentGpos},
};

/// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ull;

// Times up to 1970 become the epoch itself, since the unsigned subtraction would wrap around.
// Example: the epoch constant plus 10000000 units is 1000000000 ns, one second after 1970-01-01.
std::chrono::system_clock::time_point ToSystemTime(uint64_t fileTime)
{
    const uint64_t since1970 = fileTime > kUnixEpochInFileTime ? fileTime - kUnixEpochInFileTime : 0;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(since1970 * 100)));
}

// The reverse of ToSystemTime, with fractions below 100 ns dropped. Times up to 1970 give 0, which
// the change stamp functions take as "no stamp". Example: one second after the epoch is 10000000
// units plus the constant, 116444736010000000.
uint64_t ToFileTime(std::chrono::system_clock::time_point time)
{
    const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    return since1970 <= 0 ? 0 : static_cast<uint64_t>(since1970) / 100 + kUnixEpochInFileTime;
}

// The length is tested first because substr would throw on a start before the text. The cast to
// unsigned char is needed since tolower is undefined for negative char values, as UTF-8 bytes can
// be.
bool EndsWithZez(const std::string& text)
{
    if (text.size() < 4)
        return false;
    std::string tail = text.substr(text.size() - 4);
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".zez";
}

/// "%s.B%04d.zqcc" of the path without a trailing ".zez" (any case).
std::filesystem::path NumberedBackupPath(const std::filesystem::path& path, uint16_t build)
{
    // "Plant.ZEZ" of build 7 becomes "Plant.B0007.zqcc". The width only pads: build 12345 keeps
    // its five digits.
    std::string base = path.string();
    if (EndsWithZez(base))
        base.resize(base.size() - 4);
    return FormatDocumentText("%s.B%04u.zqcc", base.c_str(), static_cast<unsigned>(build));
}

/// The ".bak" copy of a save: the path with ".zez" replaced; nothing for other names.
std::filesystem::path SaveBackupPath(const std::filesystem::path& path)
{
    // Unlike EndsWithZez this search minds the case: "Plant.zez" gives "Plant.bak", while
    // "Plant.ZEZ" gives an empty path and OnSaveDocument then makes no backup.
    std::string text = path.string();
    const size_t at = text.rfind(".zez");
    if (at == std::string::npos)
        return {};
    text.replace(at, 4, ".bak");
    return text;
}

/// The end of loading: every logic module, then every count timer, in list order. A module's
/// activation may post requests, so the document is published by then.
void ActivateLoadedComponents(CMatrix& root)
{
    for (CMatrix_Component* module : root.GetModules())
        if (module)
            module->OnActivate();
    for (CMatrix_Component* timer : root.GetTimers())
        if (timer)
            timer->OnActivate();
}

}  // namespace

// Replaces the whole table, the default queue functions included: a caller that wants to change
// one callback starts from a full set. The returned table lets it put the former callbacks back
// later.
CMatrix_DocumentServices SetDocumentServices(const CMatrix_DocumentServices& services)
{
    std::lock_guard lock(g_ServicesMutex);
    const CMatrix_DocumentServices previous = g_DocumentServices;
    g_DocumentServices = services;
    return previous;
}

// Without a service the retention is 999 days.
int32_t CMatrix_Document::GetReportingRetentionDays()
{
    const auto days = DocumentServices().reportingRetentionDays;
    return days ? days() : 999;
}

// ---------------------------------------------------------------------------------------------
// Publication and references

CMatrix_Document* GetMatrixDocument() { return g_pPublished.load(std::memory_order_acquire); }

// The pointer is read and the count raised under the lock that also guards unpublishing. So either
// the reference is counted before the document is withdrawn, and the close waits for it, or the
// result is null. A null result is not counted and must not be released; any other needs exactly
// one ReleaseMatrixDocument.
CMatrix_Document* AcquireMatrixDocument()
{
    std::lock_guard lock(g_ReferenceMutex);
    CMatrix_Document* document = g_pPublished.load(std::memory_order_acquire);
    if (document)
        ++g_PendingReferences;
    return document;
}

// The count stops at zero, so a surplus release cannot make it negative and keep UnpublishAndWait
// waiting for a value it never reaches. The waiter is notified after the lock is free and can take
// it at once.
void ReleaseMatrixDocument()
{
    {
        std::lock_guard lock(g_ReferenceMutex);
        if (g_PendingReferences > 0)
            --g_PendingReferences;
    }
    g_ReferencesReleased.notify_all();
}

// On true the caller holds a reference and must release it; on false it holds none. A null
// `boundTo` accepts whatever document is open, any other value only that very document.
bool AcquireMatrixDocumentIf(const CMatrix_Document* boundTo)
{
    CMatrix_Document* open = AcquireMatrixDocument();
    if (!open)
        return false;
    if (boundTo && boundTo != open)
    {
        ReleaseMatrixDocument();
        return false;
    }
    return true;
}

bool HasPendingDocumentReferences()
{
    std::lock_guard lock(g_ReferenceMutex);
    return g_PendingReferences != 0;
}

// Holds a reference for the life of the object. The count does not know threads: a thread that
// closes or reloads while it holds a CDocRef itself waits for its own reference until the limit
// runs out.
CDocRef::CDocRef() : m_pDocument(AcquireMatrixDocument()) {}

CDocRef::~CDocRef()
{
    if (m_pDocument)
        ReleaseMatrixDocument();
}

// Only passes the request on; the reload is up to the service. The modified flag of the published
// document is cleared first, even when no service takes the request. `path` may be null and is
// handed over as it is.
void RequestConfigurationReload(const std::filesystem::path* path)
{
    if (CMatrix_Document* document = GetMatrixDocument())
        document->SetModifiedFlag(false);
    if (auto request = DocumentServices().requestReload)
        request(path);
    else
        TracePlain("\v*** Configuration reload requested, but no application takes it\v");
}

// ---------------------------------------------------------------------------------------------
// The document

struct CMatrix_Document::SLoaded
{
    // Declared before the view, which is built on the commissioner of this root: members are
    // destroyed in reverse order, so the view goes first.
    std::unique_ptr<CMatrix> root;
    std::unique_ptr<CMatrix_ViewInformation> masterView;
    SDocumentHeader header;
    std::vector<uint32_t> colors;
    // The file exactly as read. InstallConfiguration writes it to the numbered backup and to the
    // remote copy, so neither depends on storing the components again.
    std::string bytes;
};

CMatrix_Document::CMatrix_Document() : CMatrix_Document(SOptions{}) {}

// Makes an empty root that is not yet published; OnNewDocument or InstallConfiguration does that.
// The program's own version is filled in only when both halves are zero, so a caller may give one
// half alone.
CMatrix_Document::CMatrix_Document(SOptions options) : m_Options(std::move(options))
{
    if (m_Options.dataRoot.empty())
        m_Options.dataRoot = platform::DataRoot();
    if (m_Options.productVersionLow == 0 && m_Options.productVersionHigh == 0)
    {
        m_Options.productVersionLow = GetVersionInfo().m_ProductVersionLS;
        m_Options.productVersionHigh = GetVersionInfo().m_ProductVersionMS;
    }
    InstallVirtualStateServices();
    InstallStateKindServices();
    SetDocumentOpenQuery([] { return ::GetMatrixDocument() != nullptr; });
    m_pMatrix = std::make_unique<CMatrix>(this);
    m_pMasterView = std::make_unique<CMatrix_ViewInformation>(&m_pMatrix->GetCommissioner());
}

// Withdraws the pointer only if it names this document, so destroying one never unpublishes
// another. It does not wait for held references; OnCloseDocument does. The view goes before the
// root it was built on.
CMatrix_Document::~CMatrix_Document()
{
    m_bCurrent.store(false);
    {
        std::lock_guard lock(g_ReferenceMutex);
        CMatrix_Document* self = this;
        g_pPublished.compare_exchange_strong(self, nullptr);
    }
    m_pMasterView.reset();
    m_pMatrix.reset();
}

void CMatrix_Document::Publish()
{
    std::lock_guard lock(g_ReferenceMutex);
    g_pPublished.store(this, std::memory_order_release);
}

// Withdraws the document and waits for the references, at most referenceWaitLimitMs. On false the
// document stays unpublished, and the caller must publish it again if it was published before.
bool CMatrix_Document::UnpublishAndWait()
{
    {
        std::lock_guard lock(g_ReferenceMutex);
        // compare_exchange_strong overwrites its first argument when the values differ, hence the
        // local copy of `this`.
        CMatrix_Document* self = this;
        g_pPublished.compare_exchange_strong(self, nullptr);
    }
    // A reference acquired from here on is empty; wait for the ones held.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_Options.referenceWaitLimitMs);
    std::unique_lock lock(g_ReferenceMutex);
    // The count is tested before the deadline, so a last reference released just in time still
    // counts as success. With a limit of 250 ms the waits end after about 100, 200 and 250 ms at
    // the latest, and each round traces the references still held.
    while (g_PendingReferences != 0)
    {
        TraceHighlighted("*** Waiting for %d Pending References...\v", g_PendingReferences);
        if (std::chrono::steady_clock::now() >= deadline)
        {
            TraceAlert("*** Close: %d references still held - configuration not closed\v", g_PendingReferences);
            return false;
        }
        g_ReferencesReleased.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                                     std::chrono::milliseconds(100)));
    }
    return true;
}

std::string CMatrix_Document::GetLastFailure() const
{
    std::lock_guard lock(m_FailureLock);
    return m_LastFailure;
}

std::string CMatrix_Document::GetLastFailureReason() const
{
    std::lock_guard lock(m_FailureLock);
    return m_LastFailureReason;
}

// Stores and traces the failure in any case. While m_bFailureSaidByCaller is set, the log block
// and the message are left out, because the caller tells the user itself. An empty `reason` makes
// the full text the reason.
void CMatrix_Document::ReportFailure(const std::string& text, const std::string& reason)
{
    {
        std::lock_guard lock(m_FailureLock);
        m_LastFailure = text;
        m_LastFailureReason = reason.empty() ? text : reason;
    }
    TraceAlert("*** %s\v", text.c_str());
    if (m_bFailureSaidByCaller.load())
        return;
    WriteLogBlockHeader(text);
    ShowDocumentMessage(text, eeDocumentMessage_Error);
}

// Bound to the identity of the current root, so during an installation it must be called after
// ReplaceContents.
CStateFileStore CMatrix_Document::GetStateFiles() const
{
    return CStateFileStore(m_Options.dataRoot, m_pMatrix->GetConfigurationId());
}

// Named after the configuration's identity and not its file name: the same configuration opened
// from two paths shares one remote copy.
std::filesystem::path CMatrix_Document::GetRemoteCopyPath() const
{
    return m_Options.dataRoot / "Configurations" / "Remote" /
           (platform::ToString(m_pMatrix->GetConfigurationId(), true) + ".zez");
}

// The queues stand still from before the old root is deleted until the new one is in place, so
// they do not run into a half replaced document. One copy of the services is used throughout, so
// the resume belongs to the suspend even if the table changes in between.
void CMatrix_Document::ReplaceContents(std::unique_ptr<CMatrix> root, std::unique_ptr<CMatrix_ViewInformation> view)
{
    const CMatrix_DocumentServices services = DocumentServices();
    if (services.suspendQueues)
        services.suspendQueues();
    m_pMasterView.reset();  // the view belongs to the old root: it goes first
    m_pMatrix = std::move(root);
    m_pMasterView = std::move(view);
    if (services.resumeQueues)
        services.resumeQueues();
}

// --- new and open --------------------------------------------------------------------------

void CMatrix_Document::OnNewDocument()
{
    m_bModified.store(false);
    m_bHousekeepingStarted.store(false);
    Publish();
    // From here on TickStateSaves works; before that it does nothing.
    m_bCurrent.store(true);
    if (auto loaded = DocumentServices().onConfigurationLoaded)
        loaded(this);
}

// Fills `loaded` and leaves the running root alone. On failure it returns false with the root and
// view of `loaded` empty and the failure recorded.
bool CMatrix_Document::ReadConfiguration(const std::filesystem::path& path, SLoaded& loaded)
{
    // The file functions return an error code, so a true value here means failure.
    if (std::error_code ec = platform::ReadFileBytes(path, loaded.bytes, kMaxConfigurationBytes))
    {
        ReportFailure(FormatDocumentText("Failed to open document \"%s\" - %s", path.c_str(), ec.message().c_str()),
                      ec.message());
        return false;
    }
    TracePlain("\v*** Loading Configuration: %s\v", path.c_str());
    // Components read into the new root mark the document modified; a failed read must not.
    const bool modified = m_bModified.load();
    loaded.root = std::make_unique<CMatrix>(this);
    loaded.masterView = std::make_unique<CMatrix_ViewInformation>(&loaded.root->GetCommissioner());
    try
    {
        // An empty file is a cut one: its header is missing like the rest.
        CMemFile file{std::string_view(loaded.bytes)};
        SConfigurationParts parts{loaded.masterView.get()};
        LoadDocument(file, loaded.header, *loaded.root, parts, loaded.colors);
        return true;
    }
    catch (const CException& error)
    {
        const std::string message = error.GetErrorMessage().substr(0, 255);
        // The view goes before its root. Only then is the modified flag put back, as the read may
        // have set it for the running configuration.
        loaded.masterView.reset();
        loaded.root.reset();
        m_bModified.store(modified);
        TraceAlert("*** Failed to load \"%s\" - %s\v", path.c_str(), message.c_str());
        const std::string shown = FormatDocumentText("Failed to open document \"%s\" - %s", path.c_str(), message.c_str());
        {
            std::lock_guard lock(m_FailureLock);
            m_LastFailure = shown;
            m_LastFailureReason = message;
        }
        if (m_bFailureSaidByCaller.load())
            return false;
        WriteLogBlockHeader(FormatDocumentText("Load Failed on \"%s\" - %s", path.c_str(), message.c_str()));
        ShowDocumentMessage(shown, eeDocumentMessage_Error);
        return false;
    }
}

// Matches the file with the activation offered by a partner. A file with no offer passes as an
// ordinary load. An offer older than the running activation is refused, an equally old one is not:
// with 500 running, 400 is refused and 500 goes on to the identity check.
bool CMatrix_Document::CheckPendingActivation(const std::filesystem::path& path, SLoaded& loaded)
{
    // Cleared first, so that values left from an earlier check cannot end up in this
    // configuration.
    m_NextActivationTime = 0;
    m_NextActivationOrigin.clear();
    std::optional<SPendingActivation> pending;
    {
        std::lock_guard lock(g_PendingActivationMutex);
        // The offer is taken out whatever the outcome, so it serves one load only, even when its
        // path turns out to be another.
        pending = std::exchange(g_PendingActivation, std::nullopt);
    }
    if (!pending || pending->path != path)
        return true;
    // A configuration activated here since the offer was taken stays (the newest activation
    // runs in the zone).
    if (m_pMatrix->GetActivationTime().GetValue() > pending->activationTime)
    {
        ReportFailure(FormatDocumentText("Received configuration \"%s\" was activated before the running one; not loaded",
                                         path.c_str()));
        return false;
    }
    if (loaded.root->GetConfigurationId() != pending->identity)
    {
        ReportFailure(FormatDocumentText("Received configuration \"%s\" is not the one offered (%s); not loaded",
                                         path.c_str(), platform::ToString(pending->identity).c_str()));
        return false;
    }
    m_NextActivationTime = pending->activationTime;
    m_NextActivationOrigin = pending->origin;
    return true;
}

// Runs after all checks have passed and has no way back: the old contents are gone after its first
// step. That step must come first, since the state files, the remote copy path and the change
// stamp are all taken from the current root.
void CMatrix_Document::InstallConfiguration(const std::filesystem::path& path, SLoaded& loaded)
{
    ReplaceContents(std::move(loaded.root), std::move(loaded.masterView));
    BindGpis();
    m_Header = loaded.header;
    m_Colors = std::move(loaded.colors);
    if (m_Header.hasWriterVersion)
        m_FileBuild = m_Header.GetWriterBuild();
    // SaveToFile starts from m_Header, so the next save declares the current format and not the
    // one the file was read in.
    m_Header.componentFormat = kCurrentComponentFormat;

    m_bModified.store(false);
    WriteLogBlockHeader(FormatDocumentText("Loaded \"%s\"", path.c_str()));
    ApplyChangeStampToFile(path);

    // A file of another build is kept as it was, beside the original.
    if (m_FileBuild != GetProgramBuild())
    {
        // Made from the bytes in memory, before a conversion in OnOpenDocument or Reload saves
        // over the original. If the backup cannot be written, the load goes on.
        const std::filesystem::path backup = NumberedBackupPath(path, m_FileBuild);
        if (!platform::WriteFileAtomic(backup, loaded.bytes))
            ApplyChangeStampToFile(backup);
    }

    CMatrix& root = *m_pMatrix;
    const uint64_t now = GetPreciseTime();
    root.SetLoadTime(now);
    // A configuration received from a partner keeps the activation it was offered with.
    root.SetActivationTime(std::exchange(m_NextActivationTime, 0));
    // The exchange empties the members, so an offered activation is used for one installation
    // only.
    root.SetActivationText(std::exchange(m_NextActivationOrigin, {}));

    // Empty picture slots are removed. The index steps back after a removal because the rest moves
    // up: in {A, null, B} slot 1 is removed and then looked at again, now holding B.
    auto& pictures = root.GetButtonBitmaps();
    for (int i = 0; i < pictures.GetSize(); ++i)
        if (!pictures.GetAt(i))
            pictures.RemoveAt(i--);

    // The state files in their order: the first kinds before the document goes public, the
    // others after (their loads post requests that need a published document).
    const CStateFileStore states = GetStateFiles();
    LoadPanelAttachments(root, states);
    // Must come before the signal locks and the reporting entries, which refuse objects whose RSN
    // is tombstoned.
    LoadTombstones(root, states);
    LoadVirtualStates(root, states, now);
    LoadSignalLocks(root, states);
    LoadReporting(root, states);
    m_bHousekeepingStarted.store(false);
    Publish();
    ApplyStartupGpis(root);
    LoadPersistentGpos(root, states);
    LoadStorageGroups(root, states, m_Header.storageGroupsOnlyInConfiguration);
    if (!m_Header.labelsOnlyInConfiguration)
        LoadLabels(root, states);
    LoadScheduledEvents(root, states);
    // Drops saves asked for while the states were read, as the files hold those states already. It
    // stands before the activation, so that saves the modules ask for stay pending.
    root.CancelStateSaves();
    ActivateLoadedComponents(root);

    StoreRemoteCopy(loaded.bytes);
    m_Title = path.filename().string();
    m_PathName = path;
    // Set only when everything is in place, so TickStateSaves does not write state files of a half
    // installed configuration.
    m_bCurrent.store(true);
    if (auto start = DocumentServices().startEventTimer)
        start();
    if (auto loadedService = DocumentServices().onConfigurationLoaded)
        loadedService(this);
}

// Refused while this document is published; Reload replaces a running configuration. The three
// checks run in this order, and the first that fails leaves the contents as they were. A
// conversion is saved after the installation, and the open counts as successful even if that save
// fails.
bool CMatrix_Document::OnOpenDocument(const std::filesystem::path& path)
{
    if (::GetMatrixDocument() == this)
    {
        ReportFailure(FormatDocumentText("A configuration is open already; \"%s\" not loaded", path.c_str()));
        return false;
    }
    SLoaded loaded;
    bool convert = false;
    if (!ReadConfiguration(path, loaded) || !CheckStateFileVersions(path, loaded, convert) ||
        !CheckPendingActivation(path, loaded))
        return false;
    InstallConfiguration(path, loaded);
    if (convert)
        OnSaveDocument(path);
    return true;
}

// Looks at the state files of the configuration just read, not of the running one. A header
// without a writer version counts as build 0. `convert` tells the caller to save the document once
// it is installed.
bool CMatrix_Document::CheckStateFileVersions(const std::filesystem::path& path, SLoaded& loaded, bool& convert)
{
    const uint16_t build = loaded.header.hasWriterVersion ? loaded.header.GetWriterBuild() : 0;
    const CStateFileStore states(m_Options.dataRoot, loaded.root->GetConfigurationId());
    if (CheckScheduledEventsVersion(states, build, convert))
        return true;
    TraceAlert("*** \"%s\" not opened: the conversion of its scheduled events was cancelled\v", path.c_str());
    std::lock_guard lock(m_FailureLock);
    m_LastFailure = m_LastFailureReason = "the conversion of its scheduled events was cancelled";
    return false;
}

// The new file is read and checked while the old configuration still runs, so a bad file costs
// nothing, but both are in memory for a time.
bool CMatrix_Document::Reload(const std::filesystem::path& path)
{
    SLoaded loaded;
    bool convert = false;
    if (!ReadConfiguration(path, loaded) || !CheckStateFileVersions(path, loaded, convert) ||
        !CheckPendingActivation(path, loaded))
        return false;  // the running configuration stays as it is
    // InstallConfiguration reads the state files again. Without this flush, changes still waiting
    // to be saved would be lost when the same configuration is loaded again.
    FlushStateSaves();
    const CMatrix_DocumentServices services = DocumentServices();
    if (services.stopEventTimer)
        services.stopEventTimer();
    m_bCurrent.store(false);
    const bool wasPublished = ::GetMatrixDocument() == this;
    if (!UnpublishAndWait())
    {
        // References were still held: the old configuration is put back in service, published
        // again only if it was so before, with its state saves and event timer running.
        if (wasPublished)
            Publish();
        m_bCurrent.store(true);
        if (services.startEventTimer)
            services.startEventTimer();
        return false;
    }
    // Called only after the wait has succeeded, so this path needs no onConfigurationKept as
    // OnCloseDocument does.
    if (auto closed = DocumentServices().onConfigurationClosed)
        closed(this);
    InstallConfiguration(path, loaded);
    if (convert)
        OnSaveDocument(path);
    return true;
}

// Saves first and activates only what is safely in the file. The activation time is 0 from before
// the save until it has succeeded, so after a failed save the configuration has none, and
// CheckPendingActivation then finds no offer too old.
bool CMatrix_Document::ActivateConfiguration(const std::string& origin)
{
    CMatrix& root = *m_pMatrix;
    if (m_PathName.empty())
    {
        ReportFailure("Activating Configuration: the configuration has no file; not activated");
        return false;
    }
    root.SetActivationTime(0);
    if (!OnSaveDocument(m_PathName))
        return false;  // reported by the save
    WriteLogBlockHeader("Activating Configuration...");
    root.SetActivationText(origin);
    root.SetActivationTime(GetPreciseTime());
    TracePlain("**** Activating Configuration: %s\v", FormatTimeOfDay(root.GetActivationTime().GetValue()).c_str());
    return true;
}

// Shares its lock with StoreRemoteCopy, so a reader does not meet a copy being replaced. With a
// limit of 1000 a copy of 1000 bytes is read; one of 1001 gives false with `tooLarge` set, and a
// missing one gives false with it clear.
bool CMatrix_Document::ReadRemoteCopy(std::string& bytes, uint64_t limit, bool* tooLarge) const
{
    const std::filesystem::path remote = GetRemoteCopyPath();
    std::lock_guard lock(g_RemoteCopyMutex);
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(remote, ec);
    if (tooLarge)
        *tooLarge = !ec && size > limit;
    if (ec || size > limit)
        return false;
    return !platform::ReadFileBytes(remote, bytes, static_cast<size_t>(limit)) && bytes.size() == size;
}

// --- save ----------------------------------------------------------------------------------

bool CMatrix_Document::SaveToFile(const std::filesystem::path& path)
{
    // The document is built in memory first and then written atomically, so neither an error while
    // storing nor one while writing damages the file on disk.
    CMemFile memory;
    try
    {
        SConfigurationParts parts{m_pMasterView.get()};
        // The writer's version goes into a copy; m_Header keeps the one the file was loaded with.
        SDocumentHeader header = m_Header;
        header.writerVersionLow = m_Options.productVersionLow;
        header.writerVersionHigh = m_Options.productVersionHigh;
        StoreDocument(memory, header, *m_pMatrix, parts, m_Colors);
    }
    catch (const CException& error)
    {
        ReportFailure(FormatDocumentText("Failed to save document \"%s\" - %s", path.c_str(),
                                         error.GetErrorMessage().c_str()));
        return false;
    }
    if (std::error_code ec = platform::WriteFileAtomic(path, memory.GetDataString(), 0644))
    {
        ReportFailure(FormatDocumentText("Failed to save document \"%s\" - %s", path.c_str(), ec.message().c_str()));
        return false;
    }
    m_bModified.store(false);
    return true;
}

bool CMatrix_Document::OnSaveDocument(const std::filesystem::path& path)
{
    // The previous file stays as ".bak"; a failed copy does not stop the save.
    if (const std::filesystem::path backup = SaveBackupPath(path); !backup.empty())
    {
        // On the first save there is no previous file: the read fails and no backup is written.
        std::string previous;
        if (!platform::ReadFileBytes(path, previous, kMaxConfigurationBytes))
            platform::WriteFileAtomic(backup, previous);
    }
    // Remembered here because SaveToFile clears the flag on success, while the remote copy below
    // depends on it.
    const bool modified = m_bModified.load();
    const uint32_t revision = m_Header.revision;
    const CxTime stamp = m_pMatrix->GetFileTime();
    if (modified)
    {
        // Revision and stamp are part of what is stored, so they change before the save and are
        // taken back if it fails: 41 becomes 42 in the file, or stays 41. An unmodified document
        // keeps both.
        ++m_Header.revision;
        m_pMatrix->SetFileTime(ToFileTime(std::chrono::system_clock::now()));
    }
    if (!SaveToFile(path))
    {
        // Nothing was stored: the revision and the change stamp stay those of the file on disk.
        m_Header.revision = revision;
        m_pMatrix->SetFileTime(stamp);
        m_bModified.store(modified);
        return false;
    }
    ApplyChangeStampToFile(path);
    if (modified)
    {
        // Read back from disk, so the copy equals the stored file byte for byte. A save without
        // changes leaves the remote copy alone.
        std::string bytes;
        if (!platform::ReadFileBytes(path, bytes, kMaxConfigurationBytes))
            StoreRemoteCopy(bytes);
    }
    if (auto stored = DocumentServices().onConfigurationStored)
        stored(this);
    return true;
}

// --- file helpers --------------------------------------------------------------------------

void CMatrix_Document::TakeChangeStampFromFile(const std::filesystem::path& path)
{
    if (m_pMatrix->GetFileTime().GetValue() != 0)
        return;
    std::chrono::system_clock::time_point when;
    if (!platform::GetFileModificationTime(path, when))
        m_pMatrix->SetFileTime(ToFileTime(when));
}

// Keeps the file's modification time equal to the configuration's stamp. A configuration without a
// stamp (0) works the other way round and takes its stamp from the file. A missing file is passed
// over in silence; other errors are only traced.
void CMatrix_Document::ApplyChangeStampToFile(const std::filesystem::path& path)
{
    const uint64_t stamp = m_pMatrix->GetFileTime().GetValue();
    if (stamp == 0)
    {
        TakeChangeStampFromFile(path);
        return;
    }
    if (std::error_code ec = platform::SetFileModificationTime(path, ToSystemTime(stamp)))
        if (ec != std::errc::no_such_file_or_directory)
            TracePlain("\v%s\v", ec.message().c_str());
}

// A failure is only traced: neither the load nor the save that calls this depends on the copy.
void CMatrix_Document::StoreRemoteCopy(std::string_view bytes)
{
    const std::filesystem::path remote = GetRemoteCopyPath();
    std::lock_guard lock(g_RemoteCopyMutex);
    // A configuration loaded again mostly finds its copy as it left it; rewriting and syncing
    // the same bytes would only hold up the load.
    if (RemoteCopyHoldsAlready(remote, bytes))
        return;
    std::error_code ec = platform::EnsureFolder(remote.parent_path());
    if (!ec)
        ec = platform::WriteFileAtomic(remote, bytes);
    if (ec)
        TracePlain("\v*** Storeage of Remote Copy Failed: %08x (%s)\v", static_cast<unsigned>(ec.value()),
                   ec.message().c_str());
}

// --- close ---------------------------------------------------------------------------------

CMatrix_Document::ECloseResult CMatrix_Document::OnCloseDocument()
{
    // Pending states are written while the root still exists and its identity still names the
    // right state files.
    FlushStateSaves();
    const CMatrix_DocumentServices services = DocumentServices();
    // The empty root that follows is made first: making a root starts the event timer, which
    // must stay stopped while the old root goes (its modules' timers would fire into objects
    // already deleted).
    auto root = std::make_unique<CMatrix>(this);
    auto view = std::make_unique<CMatrix_ViewInformation>(&root->GetCommissioner());
    if (services.stopEventTimer)
        services.stopEventTimer();
    m_bCurrent.store(false);
    const bool wasPublished = ::GetMatrixDocument() == this;
    // Called before the wait, unlike in Reload, so that the service can let go of references it
    // holds; if the close fails, onConfigurationKept tells it that the configuration stays.
    if (services.onConfigurationClosed)
        services.onConfigurationClosed(this);
    if (!UnpublishAndWait())
    {
        if (wasPublished)
            Publish();
        // A document that was not published before does not become current through a failed close.
        m_bCurrent.store(wasPublished);
        if (wasPublished && services.startEventTimer)
            services.startEventTimer();
        if (wasPublished && services.onConfigurationKept)
            services.onConfigurationKept(this);
        return ECloseResult::ReferencesPending;
    }
    ReplaceContents(std::move(root), std::move(view));
    if (services.startEventTimer)
        services.startEventTimer();  // for the empty root, as its making did before
    // The GPIs of the old configuration are gone with it; so are the levels of its numbers.
    m_GpiInputs.Clear();
    m_GpiOutputs.Clear();
    // The document itself lives on, unpublished and with an empty root, and can open another file.
    m_Header = SDocumentHeader{};
    m_Colors.clear();
    m_FileBuild = 0;
    m_bModified.store(false);
    WriteLogBlockHeader("Config File Closed");
    m_Title.clear();
    m_PathName.clear();
    return ECloseResult::Closed;
}

// --- state files ---------------------------------------------------------------------------

int CMatrix_Document::FlushStateSaves()
{
    // The first tick passes about three days (268435455 ms) at once, so that the delays of waiting
    // saves run out; further ticks of 0 ms go on until none is pending. The result counts the
    // saves that failed in this call: 2 failures before and 3 after give 1.
    const int before = m_StateSaveFailures.load();
    m_pMatrix->TickStateSaves(0x0FFFFFFF);
    while (m_pMatrix->GetPendingSaves() != 0)
        m_pMatrix->TickStateSaves(0);
    return m_StateSaveFailures.load() - before;
}

// Does nothing while a configuration is being replaced or closed; FlushStateSaves ticks the root
// directly and is not held back by this.
void CMatrix_Document::TickStateSaves(uint32_t elapsedMs)
{
    if (m_bCurrent.load())
        m_pMatrix->TickStateSaves(elapsedMs);
}

// A failed save is counted and not reported here; FlushStateSaves turns the count into its result.
void CMatrix_Document::SaveState(EStateSaveKind kind)
{
    for (const SStateKindSave& entry : kStateKindSaves)
        if (entry.kind == kind)
        {
            if (!entry.save(*m_pMatrix, GetStateFiles()))
                ++m_StateSaveFailures;
            return;
        }
    TraceAlert("*** State file of unknown kind 0x%x not saved\v", static_cast<unsigned>(kind));
}

CxReadWriteLockObject* CMatrix_Document::GetStateSaveLock() { return &g_EngineLock; }

// Must be set before the load it is meant for, with the same path as is then opened. A newer offer
// replaces one not yet taken.
void SetPendingActivation(SPendingActivation activation)
{
    std::lock_guard lock(g_PendingActivationMutex);
    g_PendingActivation = std::move(activation);
}

// Returns a copy and leaves the offer in place; only CheckPendingActivation uses it up.
std::optional<SPendingActivation> GetPendingActivation()
{
    std::lock_guard lock(g_PendingActivationMutex);
    return g_PendingActivation;
}

// One entry for each callback used above; a callback added to the table needs its own line here.
MV_SEAM("CMatrix_DocumentServices.onConfigurationLoaded", DocumentServices().onConfigurationLoaded);
MV_SEAM("CMatrix_DocumentServices.onConfigurationStored", DocumentServices().onConfigurationStored);
MV_SEAM("CMatrix_DocumentServices.onConfigurationClosed", DocumentServices().onConfigurationClosed);
MV_SEAM("CMatrix_DocumentServices.onConfigurationKept", DocumentServices().onConfigurationKept);
MV_SEAM("CMatrix_DocumentServices.suspendQueues", DocumentServices().suspendQueues);
MV_SEAM("CMatrix_DocumentServices.resumeQueues", DocumentServices().resumeQueues);
MV_SEAM("CMatrix_DocumentServices.requestReload", DocumentServices().requestReload);
MV_SEAM("CMatrix_DocumentServices.reportingRetentionDays", DocumentServices().reportingRetentionDays);
MV_SEAM("CMatrix_DocumentServices.startEventTimer", DocumentServices().startEventTimer);
MV_SEAM("CMatrix_DocumentServices.stopEventTimer", DocumentServices().stopEventTimer);
