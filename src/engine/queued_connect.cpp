/*
 * Builds, forwards, executes and reports connect requests in three kinds: outbound ones for the
 * engine, inbound ones from reports, and sync ones carrying a partner's state. The Queue functions
 * create a request, fill it and post it; on a server that is not the zone master, the outbound
 * ones made here are also sent to the partners and marked with a delegation code. Execute later
 * works under a configuration hold, and FormatReport reads back the signals, code and step lists.
 * Everything a report needs must therefore be set before Post, which gives the request away.
 */
#include "engine/queued_connect.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "core/cx_archive.h"
#include "core/cx_time.h"
#include "core/matrix_component.h"
#include "core/trace.h"
#include "drivers/routers/router_interface.h"
#include "engine/connect_inbound.h"
#include "engine/connect_resolution.h"
#include "engine/daily_log.h"
#include "engine/engine_hooks.h"
#include "engine/request_queue.h"
#include "model/layer.h"
#include "model/signal_transfer.h"

MV_IMPLEMENT_DYNAMIC(CQueued_Connect, CQueued)
MV_IMPLEMENT_DYNAMIC(CQueued_ConnectOutbound, CQueued_Connect)
MV_IMPLEMENT_DYNAMIC(CQueued_ConnectInbound, CQueued_Connect)
MV_IMPLEMENT_DYNAMIC(CQueued_ConnectSync, CQueued_Connect)
MV_IMPLEMENT_DYNCREATE(CxTicket_probel, CxTicket)

MV_IMPLEMENT_QUEUED_POOL(CQueued_ConnectOutbound)
MV_IMPLEMENT_QUEUED_POOL(CQueued_ConnectInbound)
MV_IMPLEMENT_QUEUED_POOL(CQueued_ConnectSync)

// =============================================================================================
// Names
// =============================================================================================

namespace {

// Keeps two enumerations apart in one table, so a number that occurs in both still finds its own
// name.
enum class ENameKind
{
    Operation,
    Result
};

struct SEngineName
{
    ENameKind kind;
    int32_t value;
    const char* name;
};

// The one table of the engine's enumeration names (trace texts).
constexpr SEngineName kEngineNames[] = {
    {ENameKind::Operation, eeDisconnect, "eeDisconnect"},
    {ENameKind::Operation, eeDisconnectOrDefault, "eeDisconnectOrDefault"},
    {ENameKind::Operation, eeConnect, "eeConnect"},
    {ENameKind::Operation, eeConnectDependent, "eeConnectDependent"},
    {ENameKind::Operation, eeInsert, "eeInsert"},
    {ENameKind::Operation, eeRemove, "eeRemove"},
    {ENameKind::Operation, eeDefaultOperation, "eeDefaultOperation"},
    {ENameKind::Result, eeConnect_Success, "eeConnect_Success"},
    {ENameKind::Result, eeConnect_Failed, "eeConnect_Failed"},
    {ENameKind::Result, eeConnect_FailedLocked, "eeConnect_FailedLocked"},
    {ENameKind::Result, eeConnect_FailedNoConnection, "eeConnect_FailedNoConnection"},
    {ENameKind::Result, eeConnect_FailedTieline, "eeConnect_FailedTieline"},
    {ENameKind::Result, eeConnect_FailedManual, "eeConnect_FailedManual"},
    {ENameKind::Result, eeConnect_FailedParameter, "eeConnect_FailedParameter"},
    {ENameKind::Result, eeConnect_FailedLabelMismatch, "eeConnect_FailedLabelMismatch"},
    {ENameKind::Result, eeConnect_Unknown, "eeConnect_Unknown"},
    {ENameKind::Result, eeConnect_Deferral, "eeConnect_Deferral"},
    {ENameKind::Result, eeConnect_Persistent, "eeConnect_Persistent"},
};

// Searches the table in order and takes the first match. The result is a string literal and never
// null, so it can go straight into a "%s" and needs no freeing.
const char* LookupName(ENameKind kind, int32_t value)
{
    for (const SEngineName& entry : kEngineNames)
        if (entry.kind == kind && entry.value == value)
            return entry.name;
    return "<unknown>";
}

// The lead holds the tab and the marker that tells report lines apart: ">>" for the first outbound
// step, "<<" for an inbound pair, "-" for a further step, "=" for a follow-up and "--" for a
// delegated pair.
std::string PairLine(const char* lead, const CmSignal* target, const CmSignal* source)
{
    return std::string(lead) + CmSignal::DecoratedNameOf(target) + " <- " + CmSignal::DecoratedNameOf(source) + "\r\n";
}

}  // namespace

const char* GetConnectOperationName(int32_t operation) { return LookupName(ENameKind::Operation, operation); }

const char* GetConnectResultName(int32_t result) { return LookupName(ENameKind::Result, result); }

// =============================================================================================
// CQueued_Connect
// =============================================================================================

CQueued_Connect::CQueued_Connect() : m_Requester(this, eeComponentPointer_Plain) {}

CQueued_Connect::CQueued_Connect(CComponent* requester, CmSignal* target, CmSignal* source)
    : m_Requester(this, eeComponentPointer_Plain, requester), m_Target(target), m_Source(source)
{
}

CQueued_Connect::~CQueued_Connect()
{
    // The signals keep no record of their last request yet, so a noted signal has nothing to
    // forget; the array only goes with the request.
    m_NotedSignals.clear();
}

// Runs from Retire once the report is done. Afterwards the signals and lists that FormatReport
// reads are gone, so the request can no longer be reported.
void CQueued_Connect::ReleaseRetainedData()
{
    CQueued::ReleaseRetainedData();
    m_Target.Reset();
    m_Source.Reset();
    m_pTicket.reset();
    m_ChangedSignals.SetSize(0);
    m_ProtectedSignals.SetSize(0);
    m_ConnectList.RemoveAll();
    m_FollowUpList.RemoveAll();
    std::vector<CmSignal*>().swap(m_NotedSignals);
}

// Keeps the signals in the order they were first noted and skips null and repeats: noting A, B, A
// leaves A, B. The search is linear, so its cost grows with the number already noted.
void CQueued_Connect::NoteSignal(CmSignal* signal)
{
    if (signal && std::find(m_NotedSignals.begin(), m_NotedSignals.end(), signal) == m_NotedSignals.end())
        m_NotedSignals.push_back(signal);
}

// A pair counts as present whether it is a recorded step or still a follow-up. Target and source
// are not interchangeable here: A <- B does not answer for B <- A.
bool CQueued_Connect::HasSignalConnect(const CmSignal* target, const CmSignal* source) const
{
    return m_ConnectList.ContainsPair(target, source) || m_FollowUpList.ContainsPair(target, source);
}

// Takes over the record and appends it to the follow-ups without looking for a duplicate; a caller
// that wants a pair once asks HasSignalConnect first.
void CQueued_Connect::AddSignalConnect(std::unique_ptr<CMatrix_SignalConnect> record)
{
    m_FollowUpList.Append(std::move(record));
}

void CQueued_Connect::WriteReport(CxLogFile* file) { WriteLogText(file, FormatReport()); }

std::string CQueued_Connect::FormatRequester() const { return DescribeRequester(GetRequester()); }

// Outbound reports pass 1, because they have already printed step 0 with its own marker; the other
// kinds pass 0. With three steps, two follow-ups and firstStep 1, this adds two "-" lines and then
// two "=" lines. An empty step list skips the first loop even when firstStep is 1.
void CQueued_Connect::AppendStepLines(std::string& text, int firstStep) const
{
    for (int i = firstStep; i < m_ConnectList.Count(); ++i)
    {
        const CMatrix_SignalConnect* step = m_ConnectList.GetAt(i);
        text += PairLine("\t - ", step->m_pTarget, step->m_pSource);
    }
    for (const auto& record : m_FollowUpList)
        text += PairLine("\t = ", record->m_pTarget, record->m_pSource);
}

// =============================================================================================
// Outbound
// =============================================================================================

void CQueued_ConnectOutbound::Execute()
{
    // A request that lacks either signal ends here without a result or a notification.
    CmSignal* target = GetTarget();
    CmSignal* source = GetSource();
    if (!target || !source)
        return;
    // A local object, so the configuration stays held until the method returns; the notifications
    // and the publishing below run under the same hold as the connect itself.
    const CConfigurationHold configuration;
    if (!configuration.IsHeld())
        return;
    const int32_t result = ExecuteConnect(this);
    // Stored before the notifications, since NotifyRequestResult is given just the request and has
    // no result argument.
    SetResult(result);
    // The cast serves as a type test: a requester of another kind, such as a queued request, gets
    // no callback.
    if (CComponent* requester = GetRequester(); DynamicDowncast<CMatrix_Component>(requester))
        NotifyConnectDone(requester, target, source, result);
    if (HasFlag(kConnectFlagNotifyPortItems))
        NotifyRequestResult(this);
    if (GetChangedSignals().GetSize() > 0)
        PublishChangedSignals(GetChangedSignals());
}

std::string CQueued_ConnectOutbound::FormatReport() const
{
    // Builds the header line first, then the pairs. A delegated request is not executed and so has
    // no steps of its own; its pair is taken from the request's signals instead. An executed one
    // with two steps gives the header, one ">>" line and one "-" line.
    std::string text = FormatStamp() + " " + FormatRequester();
    if (!GetOriginServer().empty())
        text += " [from " + GetOriginServer() + "]";
    text += FormatDelegated() + "\r\n";
    if (IsDelegated())
        text += PairLine("\t-- ", GetTarget(), GetSource());
    // An empty step list yields null here, and the ">>" line is left out.
    if (const CMatrix_SignalConnect* first = GetConnectList().GetAt(0))
        text += PairLine("\t>> ", first->m_pTarget, first->m_pSource);
    AppendStepLines(text, 1);
    return text;
}

// =============================================================================================
// Inbound
// =============================================================================================

void CQueued_ConnectInbound::Execute()
{
    Trace::Bulk bulk;
    CmSignal* target = GetTarget();
    CmSignal* source = GetSource();
    if (!target || !source)
        return;
    const CConfigurationHold configuration;
    if (!configuration.IsHeld())
        return;
    // The engine commits a ticket of its own; this one only carries the request.
    CxTicket_Connect ticket(this);
    // No result is stored on the request, unlike in the outbound kind. The flags already contain
    // kConnectFlagInbound, which the builder added.
    ProcessInboundConnect(this, &ticket, target, source, GetSlotMask(), GetFlags());
}

std::string CQueued_ConnectInbound::FormatReport() const
{
    std::string text = FormatStamp();
    if (!GetRequesterName().empty())
        text += " - " + GetRequesterName();
    text += "\r\n";
    // This is the pair as it was reported, not a step of the engine, so the step lines below start
    // at 0 and leave none out.
    text += PairLine("\t<< ", GetTarget(), GetSource());
    AppendStepLines(text, 0);
    return text;
}

// =============================================================================================
// Sync
// =============================================================================================

CQueued_ConnectSync::CQueued_ConnectSync() = default;

// Adds what this kind holds beyond the base: without it the two further source pointers and the
// entry list would stay occupied while the request waits for its deletion.
void CQueued_ConnectSync::ReleaseRetainedData()
{
    CQueued_Connect::ReleaseRetainedData();
    m_PhysicalSource.Reset();
    m_VirtualSource.Reset();
    std::vector<SSignalConnect>().swap(m_VirtualEntries);
}

void CQueued_ConnectSync::Execute()
{
    Trace::Bulk bulk;
    // The target is the one signal this kind insists on; the primary, physical and virtual sources
    // may be null, and the branches below deal with that.
    CmSignal* target = GetTarget();
    if (!target)
        return;
    const CConfigurationHold configuration;
    if (!configuration.IsHeld())
        return;
    CmSignal_State* state = target->GetState();
    CmSignal* primary = GetSource();
    CmSignal* physical = GetPhysicalSource();
    CmSignal* virtualSource = GetVirtualSource();

    // Two separate ages are compared: the report stamp belongs to the physical source, the request
    // stamp to the primary one. Both tests are strict, so an equal stamp is not newer. With report
    // times 100 and 100 and request times 90 and 95 (state, then received), only primaryNewer is
    // true and the work goes on; if the same state arrives again, both are false.
    const bool physicalNewer = state->GetReportTime() < m_ReportStamp;
    const bool primaryNewer = state->GetRequestTime() < m_RequestStamp;
    if (!physicalNewer && !primaryNewer)
    {
        // Set during execution, not at posting. FormatReport compares with exactly this code to
        // begin its line with "--" instead of "<>".
        SetDelegationCode(kDelegatedDisconnect);
        return;
    }

    CxTicket_Connect ticket(this);
    // Connects the primary source through the virtual source if there is one, otherwise through
    // the physical one. With neither a virtual nor a primary source nothing is applied.
    auto applyPrimary = [&] {
        // Both lambdas write through one ticket, so each sets its own stamp just before its
        // change; otherwise the second change would carry the stamp of the first.
        ticket.SetTimeStamp(m_RequestStamp);
        if (virtualSource)
            state->ApplyConnect(&ticket, virtualSource, primary);
        else if (primary)
            state->ApplyConnect(&ticket, physical, primary);
    };
    auto applyPhysical = [&] {
        ticket.SetTimeStamp(m_ReportStamp);
        // An older report leaves the current source alone. A null physical source is passed on as
        // it is.
        if (physicalNewer)
            state->SetSource(&ticket, physical);
    };

    if (target->IsSwitchedVirtual())
    {
        // A switched virtual target takes the whole list of received sources in one call, in the
        // order of the entries, with the primary source given separately. The request stamp
        // applies to all of it; the report stamp is not used on this path.
        ticket.SetTimeStamp(m_RequestStamp);
        std::vector<CmSignal*> sources;
        sources.reserve(m_VirtualEntries.size());
        for (const SSignalConnect& entry : m_VirtualEntries)
            sources.push_back(entry.pSource);
        state->SyncVirtualSources(&ticket, primary, sources);
    }
    else if (const CmLayer* layer = target->GetLayer(); layer && layer->IsZoneSynchronized())
    {
        // The layer is tested before the router, so on a zone-synchronized layer the partner's
        // physical source is applied even where a local router handles the target.
        applyPrimary();
        applyPhysical();
    }
    else if (FindRouterForSignal(target, physical) == eeRouter_Valid)
    {
        applyPrimary();  // the local router reports the physical source itself
    }
    else
    {
        // With no valid local router for the pair, the physical source is taken from the partner's
        // report.
        applyPrimary();
        applyPhysical();
    }
    // One commit covers whatever the chosen branch wrote, and the change notice follows it, so it
    // does not run ahead of the new state. A state that was not newer returned earlier and causes
    // neither.
    ticket.Commit();
    PostTargetChanged(target);
}

std::string CQueued_ConnectSync::FormatReport() const
{
    std::string text = FormatStamp();
    if (!GetOriginServer().empty())
        text += " - " + GetOriginServer();
    text += "\r\n";
    CmSignal* primary = GetSource();
    CmSignal* physical = GetPhysicalSource();
    CmSignal* virtualSource = GetVirtualSource();
    text += (GetDelegationCode() == kDelegatedDisconnect ? "\t-- " : "\t<> ") + CmSignal::DecoratedNameOf(GetTarget());
    // Equal sources are printed once, by the next test: primary and physical both S give "T <- S",
    // while primary P with physical S gives "T <- P <- S". If both are null, neither part appears.
    // The virtual source is added with "V:" when it differs from the primary.
    if (primary != physical)
        text += " <- " + CmSignal::DecoratedNameOf(primary);
    if (physical)
        text += " <- " + CmSignal::DecoratedNameOf(physical);
    if (virtualSource && virtualSource != primary)
        text += " <- V:" + CmSignal::DecoratedNameOf(virtualSource);
    text += "\r\n";
    AppendStepLines(text, 0);
    return text;
}

// =============================================================================================
// Builders
// =============================================================================================

namespace {

// The caller owns the returned request until it posts it; a path that did not post it would have
// to delete it.
CQueued_ConnectOutbound* NewOutbound(CComponent* requester, CmSignal* target, CmSignal* source,
                                     std::unique_ptr<CxTicket> ticket, uint64_t slotMask, uint32_t flags,
                                     int32_t operation)
{
    auto* request = new CQueued_ConnectOutbound(requester, target, source);
    request->SetTicket(std::move(ticket));
    request->SetSlotMask(slotMask);
    request->SetFlags(flags);
    request->SetOperation(operation);
    return request;
}

/// The zone rule of inserts, removes and disconnects: executed on the master; elsewhere
/// forwarded with the request's own operation and reported with `code`.
void SubmitChainRequest(CQueued_Connect* request, int32_t code)
{
    if (!IsLocalServerMaster())
    {
        // GetRequestTime fills in the current time if none was given, so the partners and the
        // local record agree on the moment. The empty last argument makes the writer put this
        // computer's name as the origin.
        SendInterconnectConnect(request->GetRequestTime(), request->GetOperation(), request->GetRequester(),
                                request->GetTarget(), request->GetSource(), request->GetFlags(),
                                request->GetSlotMask(), {});
        request->SetDelegationCode(code);
    }
    // Posted on both paths: the master executes the request, elsewhere the posted copy exists for
    // its report. Nothing may touch the request after this line.
    request->Post();
}

}  // namespace

// The message and the trace use the signals passed in, while execution reads those stored in the
// request, so a caller must give the same pair in both places. A null request is ignored.
void SubmitConnectRequest(CQueued_Connect* request, CmSignal* target, CmSignal* source)
{
    if (!request)
        return;
    if (IsLocalServerMaster())
    {
        // The fit only decides a trace line: it is looked up while flag 0 (the formatted trace's
        // switch) is on, and the names are built only when the line is written (a preset posts
        // thousands of connects).
        constexpr uint32_t kFormattedTraceFlag = 1;
        if (IsDebugFlagSet(kFormattedTraceFlag))
            if (const int32_t fit = FindRouterForSignal(target, source);
                fit != eeRouter_Valid && fit != eeRouter_LayerMismatch && IsFormattedTraceOn())
                TracePlain("\vNo local handler for %s <- %s (%s - Cannot complete connection)\v",
                           CmSignal::DecoratedNameOf(target).c_str(), CmSignal::DecoratedNameOf(source).c_str(),
                           GetRouterFitName(fit));
    }
    else
    {
        // Always sent as eeConnect, whatever operation the request holds; SubmitChainRequest sends
        // the stored one instead.
        SendInterconnectConnect(request->GetRequestTime(), eeConnect, request->GetRequester(), target, source,
                                request->GetFlags(), request->GetSlotMask(), {});
        request->SetDelegationCode(CQueued::kDelegatedConnect);
    }
    request->Post();
}

void QueueConnectRequest(CComponent* requester, CmSignal* target, CmSignal* source, std::unique_ptr<CxTicket> ticket)
{
    // The plain form stands for all slots, no flags and no requester name.
    QueueConnectRequestEx(requester, target, source, std::move(ticket), kAllSlots, 0, {});
}

void QueueConnectRequestEx(CComponent* requester, CmSignal* target, CmSignal* source, std::unique_ptr<CxTicket> ticket,
                           uint64_t slotMask, uint32_t flags, const std::string& requesterName)
{
    CQueued_ConnectOutbound* request = NewOutbound(requester, target, source, std::move(ticket), slotMask, flags,
                                                   eeConnect);
    if (!requesterName.empty())  // a new request's name is empty
        request->SetRequesterName(requesterName);
    SubmitConnectRequest(request, target, source);
}

// Takes a connect that came from a partner and does not send it on: the master executes it,
// another server just records it as ignored. Forwarding it again could pass the same connect back
// and forth between servers.
void QueueDelegatedConnect(CComponent* requester, CmSignal* target, CmSignal* source, std::unique_ptr<CxTicket> ticket,
                           uint64_t slotMask, uint32_t flags, const std::string& requesterName,
                           const std::string& originServer)
{
    // Built once up front, because the names go into the first trace line and possibly into a
    // second one below.
    const std::string targetName = CmSignal::DecoratedNameOf(target);
    const std::string sourceName = CmSignal::DecoratedNameOf(source);
    if (const auto* component = DynamicDowncast<CMatrix_Component>(requester))
        TraceHighlighted("\vConnect: %s <- %s ... by %s from %s\v", targetName.c_str(), sourceName.c_str(),
                         CMatrix_Component::Describe(component).c_str(), originServer.c_str());
    else
        TraceHighlighted("\vConnect: %s <- %s ... by <unknown> from %s\v", targetName.c_str(), sourceName.c_str(),
                         originServer.c_str());

    CQueued_ConnectOutbound* request = NewOutbound(requester, target, source, std::move(ticket), slotMask, flags,
                                                   eeConnect);
    request->SetRequesterName(requesterName);
    if (IsLocalServerMaster())
    {
        const int32_t fit = FindRouterForSignal(target, source);
        // The lookup decides about the trace line alone; the request is posted whatever the fit. A
        // layer mismatch is left out of the trace, as in SubmitConnectRequest.
        if (fit != eeRouter_Valid && fit != eeRouter_LayerMismatch)
            TracePlain("\vNo local handler for %s <- %s from %s (%s)\v", targetName.c_str(), sourceName.c_str(),
                       originServer.c_str(), GetRouterFitName(fit));
    }
    else
    {
        TracePlain("\vIgnored delegate %s <- %s from %s\v", targetName.c_str(), sourceName.c_str(),
                   originServer.c_str());
        request->SetDelegationCode(CQueued::kDelegatedIgnored);
    }
    // Makes the report header show "[from ...]", so it has to be in place before Post.
    request->SetOriginServer(originServer);
    request->Post();
}

void QueueInsertRequest(CComponent* requester, CmSignal* target, CmSignal* signal, std::unique_ptr<CxTicket> ticket,
                        uint64_t slotMask)
{
    // The signal to insert travels in the request's source field, and the operation tells the
    // engine how to read the pair.
    SubmitChainRequest(NewOutbound(requester, target, signal, std::move(ticket), slotMask, 0, eeInsert),
                       CQueued::kDelegatedInsert);
}

void QueueRemoveRequest(CComponent* requester, CmSignal* target, CmSignal* signal, std::unique_ptr<CxTicket> ticket,
                        uint64_t slotMask)
{
    SubmitChainRequest(NewOutbound(requester, target, signal, std::move(ticket), slotMask, 0, eeRemove),
                       CQueued::kDelegatedRemove);
}

void QueueDisconnectRequest(CComponent* requester, CmSignal* target, CmSignal* source, std::unique_ptr<CxTicket> ticket,
                            uint64_t slotMask)
{
    // Off the master the report header ends with " - delegated (5)", the value of
    // kDelegatedDisconnect.
    SubmitChainRequest(NewOutbound(requester, target, source, std::move(ticket), slotMask, 0, eeDisconnect),
                       CQueued::kDelegatedDisconnect);
}

void QueueInboundConnect(CmSignal* target, CmSignal* source, std::unique_ptr<CxTicket> ticket,
                         const std::string& requesterName, uint64_t slotMask)
{
    QueueInboundConnectEx(target, source, std::move(ticket), requesterName, slotMask, 0);
}

void QueueInboundConnectEx(CmSignal* target, CmSignal* source, std::unique_ptr<CxTicket> ticket,
                           const std::string& requesterName, uint64_t slotMask, uint32_t flags)
{
    // There is no master test here: a report is queued on whichever server receives it. No
    // requester component is set either, so the report line relies on the name.
    auto* request = new CQueued_ConnectInbound;
    request->SetTarget(target);
    request->SetSource(source);
    request->SetTicket(std::move(ticket));
    request->SetRequesterName(requesterName);
    request->SetSlotMask(slotMask);
    request->SetFlags(flags | kConnectFlagInbound);
    // Fixes the moment the report came in. Left at 0, the time would be taken at the first
    // GetRequestTime call, which may come after a wait in the queue.
    request->SetRequestTime(CxTime::GetCurrentTime());
    request->Post();
}

// The physical source comes before the primary one in the parameters, but the primary becomes the
// request's source. All four signals have the same type, so the compiler does not notice swapped
// arguments.
void QueueConnectSync(CmSignal* target, CmSignal* physicalSource, CmSignal* primarySource, CmSignal* virtualSource,
                      std::vector<SSignalConnect> virtualEntries, uint64_t reportStamp, uint64_t requestStamp,
                      const std::string& originServer)
{
    auto* request = new CQueued_ConnectSync;
    request->SetTarget(target);
    request->SetSource(primarySource);
    request->SetPhysicalSource(physicalSource);
    request->SetVirtualSource(virtualSource);
    request->SetVirtualEntries(std::move(virtualEntries));
    // The two stamps stay apart from the request time because Execute compares each with a
    // different time of the target's state.
    request->SetReportStamp(reportStamp);
    request->SetRequestStamp(requestStamp);
    request->SetFlags(kConnectFlagSync);
    request->SetOriginServer(originServer);
    request->Post();
}

// =============================================================================================
// Partner message 412
// =============================================================================================

// Message 412 with one entry (archive encoding, little-endian):
//
//     u16   version 1
//     16    configuration identity (GUID, raw)
//     u16   entry kind (0x4406 connect, 0x4404 GPI change, 0x4409 timer command, 0x440C preset)
//     u16   entry version
//     u64   request time (CxTime)
//     str   origin server (archive wide string)
//     ...   the entry's body
//     u16   0 (no further entry)
std::vector<uint8_t> WriteInterconnectRequest(uint16_t kind, uint16_t entryVersion, uint64_t requestTime,
                                              const std::string& originServer,
                                              const std::function<void(CxArchive& ar)>& body)
{
    CMemFile file;
    {
        // The archive buffers its output, so it is closed and destroyed within this inner block
        // before the file's bytes are detached; detaching earlier could lose the buffered end.
        CxArchive ar(&file, CArchive::store, 4096);
        ar << kRequestMessageVersion;
        const std::array<uint8_t, 16> identity = GetConfigurationIdentity();
        ar.Write(identity.data(), identity.size());
        // The operand types set the widths on the wire: 2 + 2 + 8 bytes. With the version and the
        // identity, 30 bytes precede the origin string. Changing a parameter type would change the
        // message.
        ar << kind << entryVersion << requestTime;
        ar.WriteString(originServer.empty() ? GetLocalComputerName() : originServer);
        body(ar);
        // The explicit type matters: a plain 0 is an int and would be written as four bytes
        // instead of two.
        ar << uint16_t{0};
        ar.Close();
    }
    return file.Detach();
}

// The writer is called inside the try block, so a CException thrown while the message is built
// becomes a trace line and false; other exception types pass through to the caller. True means the
// bytes were handed to SendPartnerMessage, not that a partner received them.
bool SendInterconnectRequest(const char* what, const std::function<std::vector<uint8_t>()>& writer)
{
    std::vector<uint8_t> bytes;
    try
    {
        bytes = writer();
    }
    catch (const CException& error)
    {
        TracePlain("\v*** %s not forwarded: %s\v", what, error.what());
        return false;
    }
    // A message no longer than its header carries no entry and is not sent.
    if (bytes.size() <= kRequestMessageHeaderSize)
        return false;
    SendPartnerMessage(kPartnerMessageRequests, bytes);
    return true;
}

// Connect entry body (kind 0x4406, version 2):
//
//     ref   requester, target, source (CmSignal_Transfer records, RSNs in the compact form)
//     u32   flags
//     u64   slot mask
//     i32   operation
std::vector<uint8_t> WriteInterconnectConnect(uint64_t requestTime, int32_t operation, CComponent* requester,
                                              CmSignal* target, CmSignal* source, uint32_t flags, uint64_t slotMask,
                                              const std::string& originServer)
{
    // The lambda may capture by reference because it runs before this call returns. A requester
    // that is not a CMatrix_Component becomes null in the cast, and its record is built from that.
    return WriteInterconnectRequest(kEntryConnect, kEntryConnectVersion, requestTime, originServer, [&](CxArchive& ar) {
        CmSignal_Transfer(DynamicDowncast<CMatrix_Component>(requester)).Serialize(ar);
        CmSignal_Transfer(target).Serialize(ar);
        CmSignal_Transfer(source).Serialize(ar);
        // Adds 4 + 8 + 4 bytes after the three records; order and types have to match what the
        // receiver reads.
        ar << flags << slotMask << operation;
    });
}

bool SendInterconnectConnect(uint64_t requestTime, int32_t operation, CComponent* requester, CmSignal* target,
                             CmSignal* source, uint32_t flags, uint64_t slotMask, const std::string& originServer)
{
    // Passes the writing as a function instead of finished bytes, so a failure while the signals
    // are serialized is caught in SendInterconnectRequest and does not reach the code that submits
    // the request.
    return SendInterconnectRequest("Connect", [&] {
        return WriteInterconnectConnect(requestTime, operation, requester, target, source, flags, slotMask,
                                        originServer);
    });
}
