/*
 * Carries preset loads, saves and syncs from a call to their execution on a storage bin and their
 * line in the log. The local builders go through Submit, which stamps the request and, for a load
 * on a server that is not the master, sends it to the partners before posting it. Requests and bin
 * copies that come from a partner are posted directly, so they are not sent out again. Execute
 * keeps what the report needs, such as a dropped load or the bin a sync found, so FormatReport has
 * to run after it.
 */
#include "engine/queued_storage.h"

#include "core/cx_archive.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "document/storage_groups.h"
#include "engine/daily_log.h"
#include "engine/queued_connect.h"
#include "engine/request_queue.h"
#include "model/signal_transfer.h"
#include "model/storage_seam.h"

MV_IMPLEMENT_DYNAMIC(CQueued_Storage, CQueued)
MV_IMPLEMENT_QUEUED_POOL(CQueued_Storage)

namespace queued_storage_detail {

constexpr uint16_t kStorageEntryVersion = 1;
/// View hint of a bin that a partner's copy changed.
constexpr int32_t kHintStorageSynced = 52;

// Bins are reported by their full description and second components by their display name; a null
// component gives "{error}", so the report line keeps its form.
std::string NameOr(const CMatrix_Component* component, bool description)
{
    if (!component)
        return "{error}";
    return description ? component->GetDescription() : component->GetDisplayName();
}

/// What a load line adds when the load was dropped.
std::string DroppedText(bool dropped) { return dropped ? " - dropped (recall pending)" : std::string(); }

/// Builds and posts; loads on a server that is not the zone master are forwarded first.
void Submit(CQueued_Storage* request)
{
    // Stamped before anything is sent, so the forwarded entry and the local request carry the same
    // time.
    request->GetRequestTime();
    const int32_t operation = request->GetOperation();
    // Saves fail this test and are simply posted on the server where they were asked for.
    if ((operation == eeStorage_Load || operation == eeStorage_LoadInto) && !IsLocalServerMaster())
    {
        request->SetDelegationCode(CQueued::kDelegatedForwarded);
        // The entry is written from the request itself, so sending comes before Post hands the
        // request to the queue.
        SendInterconnectRequest("Preset load", [request] { return WriteInterconnectStorageRequest(*request); });
    }
    request->Post();
}

}  // namespace queued_storage_detail

namespace qstd = queued_storage_detail;

CQueued_Storage::CQueued_Storage(int32_t operation, CMatrix_Component* requester, CMatrix_Component* bin,
                                 CMatrix_Component* second, int32_t mode)
    : m_Operation(operation),
      m_Requester(this, eeComponentPointer_Plain),
      m_Bin(this, eeComponentPointer_Plain),
      m_Second(this, eeComponentPointer_Plain),
      m_Mode(mode)
{
    m_Requester = requester;
    m_Bin = bin;
    m_Second = second;
}

void CQueued_Storage::Execute()
{
    // Handled before the bin test below, because a sync request is built without a bin and looks
    // it up itself.
    if (m_Operation == eeStorage_Sync)
    {
        Sync();
        return;
    }
    IStorageBin* bin = AsStorageBin(m_Bin.Get());
    if (!bin)
        return;
    switch (m_Operation)
    {
    // RecallEntries returns false when the bin drops the load; the flag then adds the "dropped"
    // note to the report.
    case eeStorage_Load: m_bDropped = !bin->RecallEntries(m_Requester.Get(), m_Mode); break;
    case eeStorage_LoadInto:
        m_bDropped = !bin->RecallEntriesIntoBox(m_Requester.Get(), m_Second.Get(), m_Mode);
        break;
    // A plain save names neither requester nor source, whereas SaveFrom passes both.
    case eeStorage_Save: bin->CaptureEntries(nullptr, nullptr); break;
    case eeStorage_SaveFrom: bin->CaptureEntries(m_Requester.Get(), m_Second.Get()); break;
    default: break;
    }
}

void CQueued_Storage::Sync()
{
    CDocRef document;
    if (!document.IsValid() || !m_pReceived)
        return;
    CMatrix& root = document->GetMatrix();
    // The received copy is a separate object, so the configuration's own bin has to be found
    // through the RSN.
    CMatrix_Component* component = root.LookupComponent(m_pReceived->GetRsn());
    IStorageBin* bin = AsStorageBin(component);
    if (!bin)
        return;
    // Set before the stamps are compared, so the report names the bin even when the copy turns out
    // to be too old. The returns above leave it null, and the report then shows "{error}".
    m_Bin = component;
    // Held to the end of the function, so the comparison and the restore form one step for other
    // code that takes this section.
    std::lock_guard section(GetStorageSection());
    // Equal stamps count as not newer: for a bin at 100, copies at 99 and 100 are ignored and one
    // at 101 is restored.
    if (bin->GetStamp1() >= m_pReceived->GetStamp1())
        return;
    // The bin keeps the copy's change time (a time of 0 leaves it), so the change is not sent
    // back to the partners as a newer one.
    m_pReceived->RestoreInto(*bin);
    root.MarkComponentModified(component, 0, 0);
    // Comes after RestoreInto, so that the snapshot is updated from the restored bin.
    UpdateStorageGroupSnapshot(root, bin);
    PostUpdateAllViews(qstd::kHintStorageSynced, component);
}

std::string CQueued_Storage::FormatReport() const
{
    if (IsReportSuppressed())
        return {};
    std::string requester = m_Requester.Get() ? DescribeRequester(m_Requester.Get()) : "via View";
    std::string suffix = FormatDelegated();
    // The delegation note takes precedence. Only an undelegated request with an origin swaps its
    // requester for the "forwarded from" text.
    if (suffix.empty() && !GetOriginServer().empty())
    {
        requester.clear();
        suffix = FormatForwardedFrom();
    }
    std::string text = FormatStamp() + " " + requester + suffix + "\r\n";
    const std::string bin = qstd::NameOr(m_Bin.Get(), true);
    const std::string second = qstd::NameOr(m_Second.Get(), false);
    switch (m_Operation)
    {
    case eeStorage_Load: text += "   - Load: " + bin + qstd::DroppedText(m_bDropped) + "\r\n"; break;
    case eeStorage_LoadInto:
        text += "   - Load: " + bin + " into " + second + qstd::DroppedText(m_bDropped) + "\r\n";
        break;
    case eeStorage_Save: text += "   - Save: " + bin + "\r\n"; break;
    case eeStorage_SaveFrom: text += "   - Save: " + bin + " from " + second + "\r\n"; break;
    case eeStorage_Sync: text += "   - Sync: " + bin + "\r\n"; break;
    default: break;
    }
    return text;
}

void CQueued_Storage::WriteReport(CxLogFile* file)
{
    const std::string text = FormatReport();
    if (!text.empty())
        WriteLogText(file, text);
}

// ---------------------------------------------------------------------------------------------
// Builders

std::vector<uint8_t> WriteInterconnectStorageRequest(const CQueued_Storage& request)
{
    // GetRequestTime is not const, hence the cast. Submit has already stamped the request by the
    // time it is written here.
    auto& mutableRequest = const_cast<CQueued_Storage&>(request);
    return WriteInterconnectRequest(kEntryPresetRequest, qstd::kStorageEntryVersion, mutableRequest.GetRequestTime(),
                                    request.GetOriginServer(), [&](CxArchive& ar) {
                                        // The order is part of the entry's format. All three
                                        // references are written even when one is null, as the
                                        // second is for a plain load, so the mode keeps its place.
                                        ar << request.GetOperation();
                                        CmSignal_Transfer(request.GetRequester()).Serialize(ar);
                                        CmSignal_Transfer(request.GetBin()).Serialize(ar);
                                        CmSignal_Transfer(request.GetSecond()).Serialize(ar);
                                        ar << request.GetMode();
                                    });
}

void QueueStorageLoad(CMatrix_Component* requester, CMatrix_Component* bin, int32_t mode)
{
    // Without a bin the call ends silently, with no request and no trace.
    if (bin)
        qstd::Submit(new CQueued_Storage(eeStorage_Load, requester, bin, nullptr, mode));
}

void QueueStorageLoadInto(CMatrix_Component* requester, CMatrix_Component* bin, CMatrix_Component* target,
                          int32_t mode)
{
    if (bin && target)
        qstd::Submit(new CQueued_Storage(eeStorage_LoadInto, requester, bin, target, mode));
}

void QueueStorageSave(CMatrix_Component* requester, CMatrix_Component* bin)
{
    if (bin)
        qstd::Submit(new CQueued_Storage(eeStorage_Save, requester, bin, nullptr, CQueued_Storage::kSaveMode));
}

void QueueStorageSaveFrom(CMatrix_Component* requester, CMatrix_Component* bin, CMatrix_Component* source)
{
    if (bin && source)
        qstd::Submit(new CQueued_Storage(eeStorage_SaveFrom, requester, bin, source, CQueued_Storage::kSaveMode));
}

void QueueStorageSync(std::shared_ptr<Transitory_StorageBin> bin, const std::string& originServer)
{
    if (!bin)
        return;
    // Only the received copy identifies the bin, so the component arguments stay null.
    auto* request = new CQueued_Storage(eeStorage_Sync, nullptr, nullptr, nullptr, CQueued_Storage::kSaveMode);
    // The request now shares ownership of the copy and keeps it until it runs; `bin` is empty
    // after the move.
    request->SetReceivedBin(std::move(bin));
    request->SetOriginServer(originServer);
    request->GetRequestTime();
    request->Post();
}

void QueueStorageRequestAt(uint64_t requestTime, int32_t operation, CMatrix_Component* requester,
                           CMatrix_Component* bin, CMatrix_Component* second, int32_t mode)
{
    // Accepts 0 to 3. A sync (4) is refused because it needs a received copy, which only
    // QueueStorageSync supplies.
    if (operation < eeStorage_Load || operation > eeStorage_SaveFrom)
    {
        TraceAlert("\v*** Preset request refused: operation %d\v", operation);
        return;
    }
    auto* request = new CQueued_Storage(operation, requester, bin, second, mode);
    request->SetRequestTime(requestTime);
    request->GetRequestTime();
    // Posted directly instead of through Submit, so a partner's load is not forwarded once more. A
    // missing bin is not refused here: Execute then does nothing and the report shows "{error}".
    request->Post();
}
