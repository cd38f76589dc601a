/*
 * Carries out a connect request, joining a source to a target directly or over a route of
 * tie-lines. ApplyConnect makes the checks and picks the way: ApplyDirect for a pair the root
 * matrix can join, otherwise a route search whose path ApplyRoute walks, calling ApplyConnect
 * again for each step with `hop` set. ApplyDirect ends in SwitchConnect, which updates the
 * target's state and offers the switch to the routers; a virtual source is first resolved to a
 * physical one and sent through ApplyConnect once more. The request travels through all of this
 * and carries the flags, the requester and the list of changed signals.
 */
#include "engine/connect_execution.h"

#include <unordered_set>
#include <vector>

#include "core/matrix_component.h"
#include "core/trace.h"
#include "drivers/routers/router_interface.h"
#include "engine/engine_hooks.h"
#include "engine/queued_connect.h"
#include "engine/request_queue.h"
#include "engine/route_search.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_pool.h"
#include "model/signal_state.h"

namespace {

// Numbers of the checks, shown in "(%d)" of the failure lines.
constexpr int kCheckNotConnectable = 2928;
constexpr int kCheckLockOverride = 2964;
constexpr int kCheckLockBypassSource = 2971;
constexpr int kCheckLockBypassVia = 2977;
constexpr int kCheckTargetLocked = 2980;
constexpr int kCheckTieLineLocked = 2997;
constexpr int kCheckUserTieLine = 3021;
constexpr int kCheckRouteLocked = 3036;
// Shared by two failures that both return eeConnect_FailedTieline: a hop that would itself need a
// route, and a search that found none.
constexpr int kCheckNoRouteFound = 3153;
constexpr int kCheckNoRoutePossible = 3157;

CMatrix* RootOf(CmSignal* signal) { return signal ? signal->GetMatrix() : nullptr; }

/// Whether some route may exist: the root's test, or the source sits on a layer from which
/// tie-lines reach the target's layer (the case the route search is for) and no crosspoint
/// node blocks the pair.
bool CanRouteOverLayers(CMatrix* root, CmSignal* target, CmSignal* source)
{
    if (root->CanRoute(target, source))
        return true;
    // Both conditions are needed: a linked layer alone does not help a pair whose labels do not
    // match.
    if (!target->IsOnLinkedLayer(source) || target->FailsLabelMatch(source))
        return false;
    // A pair without a node is not blocked; only an existing node that is not allowed refuses it.
    const CmNode* node = root->FindNode(target, source);
    return !node || node->IsAllowed();
}

// Accepts either of the target's two upstream answers, the immediate and the resolved one. Null is
// turned away first, as it would otherwise match a target that has nothing upstream.
bool IsUpstreamOf(CmSignal* target, CmSignal* signal)
{
    return signal && (target->GetUpstreamSource() == signal || target->GetUpstreamSourceResolved() == signal);
}

/// `start`, or the first signal upstream of it that is not of virtual kind; null when the walk
/// ends or loops.
CmSignal* PassVirtualUpstream(CmSignal* start)
{
    // Virtual signals can feed each other in a ring, which would keep the walk going for ever. For
    // V1 fed by V2 fed by physical S the result is S; for V1 and V2 feeding each other, V1 comes
    // up a second time and the result is null.
    std::unordered_set<const CmSignal*> seen;
    CmSignal* current = start;
    while (current && IsVirtualKind(current))
    {
        if (!seen.insert(current).second)
            return nullptr;
        current = current->GetUpstreamSource();
    }
    return current;
}

/// Clears request flags for a scope and sets them again at its end.
class ScopedFlagsCleared
{
public:
    // The whole flag word is remembered and put back, so a flag changed by code inside the scope
    // does not outlast it.
    ScopedFlagsCleared(CQueued_Connect* request, uint32_t flags) : m_pRequest(request), m_Previous(request->GetFlags())
    {
        request->SetFlags(m_Previous & ~flags);
    }
    ~ScopedFlagsCleared() { m_pRequest->SetFlags(m_Previous); }
    // A copy would write the old flags back a second time, at the end of its own life.
    ScopedFlagsCleared(const ScopedFlagsCleared&) = delete;
    ScopedFlagsCleared& operator=(const ScopedFlagsCleared&) = delete;

private:
    // Not owned; the request must outlive the scope.
    CQueued_Connect* m_pRequest;
    uint32_t m_Previous;
};

/// The direct part of ApplyConnect (target and source join without a route).
int32_t ApplyDirect(CQueued_Connect* request, CmSignal* target, CmSignal* source, CmSignal* via, bool hop)
{
    const bool inbound = request->HasFlag(kConnectFlagInbound);
    const bool already = target->GetUpstreamSource() == source;
    if (inbound)
        MV_CONNECT_TRACE(kTraceConnects, already ? "\vsI Switch: %s <== %s\v" : "\v I Switch: %s <== %s\v", CmSignal::DecoratedNameOf(target).c_str(),
                CmSignal::DecoratedNameOf(source).c_str());
    else if (via)
        MV_CONNECT_TRACE(kTraceConnects, "\v   todo:     %s <== %s (%s)\v", CmSignal::DecoratedNameOf(target).c_str(), CmSignal::DecoratedNameOf(source).c_str(),
                CmSignal::DecoratedNameOf(via).c_str());
    else
        MV_CONNECT_TRACE(kTraceConnects, "\v   todo:     %s <== %s\v", CmSignal::DecoratedNameOf(target).c_str(), CmSignal::DecoratedNameOf(source).c_str());
    // An inbound request for the source already upstream changes nothing, so it succeeds before
    // locks are looked at and without listing the target as changed.
    if (inbound && already)
        return eeConnect_Success;

    // A missing header is only traced; the connect goes on.
    if (!target->GetTargetHeader() && !target->IsPoolHandleSignal())
        MV_CONNECT_TRACE(kTraceConnects, "\vWarning: Device %s has no Target Header\v", CmSignal::DecoratedNameOf(target).c_str());
    if (!source->GetSourceHeader() && !source->IsPoolHandleSignal())
        MV_CONNECT_TRACE(kTraceConnects, "\vWarning: Device %s has no Source Header\v", CmSignal::DecoratedNameOf(source).c_str());

    // A lock gives way in three cases: the override flag, a virtual source that is already
    // upstream of the target, or such a `via`. Take a target locked while fed by virtual V: the
    // request for V passes by the second case, and when SwitchConnect then asks for the physical
    // source behind V, with V as `via`, that passes by the third. So the target can follow V while
    // its lock refuses other sources.
    if (IsLockedAgainstRequester(target, request->GetRequester()))
    {
        if (request->HasFlag(kConnectFlagLockOverride))
        {
            MV_CONNECT_TRACE(kTraceConnects, "\v-- Lock overide:  %s <== %s - Target is locked (%d)\v", CmSignal::DecoratedNameOf(target).c_str(),
                    CmSignal::DecoratedNameOf(source).c_str(), kCheckLockOverride);
        }
        else if (IsVirtualKind(source) && IsUpstreamOf(target, source))
        {
            MV_CONNECT_TRACE(kTraceConnects, "\v-- Lock bypass:  %s <== %s - Target is locked (%d)\v", CmSignal::DecoratedNameOf(target).c_str(),
                    CmSignal::DecoratedNameOf(source).c_str(), kCheckLockBypassSource);
        }
        else if (via && IsVirtualKind(via) && IsUpstreamOf(target, via))
        {
            MV_CONNECT_TRACE(kTraceConnects, "\v-- Lock bypass:  %s <== %s - Target is locked (%d)\v", CmSignal::DecoratedNameOf(target).c_str(),
                    CmSignal::DecoratedNameOf(source).c_str(), kCheckLockBypassVia);
        }
        else
        {
            MV_CONNECT_TRACE(kTraceConnects, "\v-- Failed:  %s <== %s (%s) - Target is locked (%d) to %s / %s\v",
                    CmSignal::DecoratedNameOf(target).c_str(), CmSignal::DecoratedNameOf(source).c_str(), CmSignal::DecoratedNameOf(via).c_str(), kCheckTargetLocked,
                    CmSignal::DecoratedNameOf(target->GetUpstreamSourceResolved()).c_str(), CmSignal::DecoratedNameOf(target->GetUpstreamSource()).c_str());
            return eeConnect_FailedLocked;
        }
    }
    // Checked apart from the lock, so the override flag does not lift it: a target with a
    // persistent source accepts that source only.
    if (target->HasPersistentSource() && target->GetPersistentSource() != source)
        return eeConnect_Persistent;
    if (target->IsTieLine())
    {
        // The tie-line may be free while the target it feeds is locked; switching the tie-line
        // would change what that target receives. The override and bypass cases above do not apply
        // here.
        CmSignal* fed = target->GetState()->GetFedTargetAt(-1);
        if (fed && IsLockedAgainstRequester(fed, request->GetRequester()))
        {
            MV_CONNECT_TRACE(kTraceConnects, "\v-- Failed:  %s <== %s - Target is locked tieline (%d)\v", CmSignal::DecoratedNameOf(target).c_str(),
                    CmSignal::DecoratedNameOf(source).c_str(), kCheckTieLineLocked);
            return eeConnect_FailedLocked;
        }
    }
    // Listed before the switch, so the target is in the list even if SwitchConnect then fails.
    request->GetChangedSignals().AddUnique(target);
    // From here the pair is treated like a step of a route: the ApplyConnect that SwitchConnect
    // may call skips the test for a pool entry in use and starts no search.
    if (source->IsPoolHandleSignal() || target->IsPoolHandleSignal())
        hop = true;
    return SwitchConnect(request, target, source, hop);
}

/// Applies a found route hop by hop; the first failing hop's result, else success.
int32_t ApplyRoute(CQueued_Connect* request, CmSignal* target, CmSignal* source, CmSignal* via,
                   const Route::Search& search)
{
    CxTicket_Connect ticket(request);
    // Records the connection as a whole on the target before any hop is switched. With a `via`,
    // `source` is the physical signal and `via` the virtual one it was requested through.
    target->GetState()->ApplyConnect(&ticket, source, via ? via : source);
    if (IsDebugFlagSet(kTraceConnects))
    {
        TraceHighlighted("\v - %s <== %s %s\v", CmSignal::DecoratedNameOf(target).c_str(), CmSignal::DecoratedNameOf(source).c_str(), CmSignal::DecoratedNameOf(via).c_str());
        search.Dump();
    }

    auto* requester = dynamic_cast<CMatrix_Component*>(request->GetRequester());
    // Ordered from the source end, each signal feeding the next: S, T, D gives the steps T <== S
    // and D <== T. A path of one signal gives no step.
    const std::vector<CmSignal*> hops = search.GetPath()->GetSignals();
    CmSignal* ps = nullptr;  // last plain signal
    CmSignal* pl = nullptr;  // last signal that is not of virtual kind
    CmSignal* vl = nullptr;  // last virtual-kind signal not yet recorded
    int32_t result = eeConnect_Success;
    // A path may begin with a virtual signal. What physically feeds it is the start value, so that
    // a tie-line right behind it has a source to take.
    if (!hops.empty())
        ps = pl = PassVirtualUpstream(hops.front()->GetUpstreamSource());
    for (size_t i = 1; i < hops.size(); ++i)
    {
        CmSignal* p = hops[i - 1];
        CmSignal* h = hops[i];
        // With S, virtual V, tie-line T and target D, the last step has ps = S, pl = T and vl = V:
        // tie-lines move pl but leave ps at the signal they carry.
        if (IsVirtualKind(p))
            vl = p;
        else
        {
            pl = p;
            if (!p->IsTieLine())
                ps = p;
        }
        // Set before the step, so the hop is marked even if ApplyConnect turns it down before
        // reaching SwitchConnect.
        h->GetState()->SetPendingRoute(requester, p);
        MV_CONNECT_TRACE(Route::kTraceTielines, "\v~CF=== Route:  %s <== %s ( ps:%s / ~CBpl:%s~CF / vl:%s)\v", CmSignal::DecoratedNameOf(h).c_str(),
                CmSignal::DecoratedNameOf(p).c_str(), CmSignal::DecoratedNameOf(ps).c_str(), CmSignal::DecoratedNameOf(pl).c_str(), CmSignal::DecoratedNameOf(vl).c_str());
        int32_t step;
        // A tie-line is fed from the last signal that is not virtual. For S, V, T the step is
        // therefore T <== S, and V is kept in vl for the next plain signal.
        if (h->IsTieLine())
            step = ApplyConnect(request, h, pl, nullptr, true);
        else if (IsVirtualKind(h))
            step = ApplyConnect(request, h, p, nullptr, true);
        else
        {
            // The first plain signal behind a virtual one gets both in its state: ps as the real
            // source and vl as the one it came through. Clearing vl keeps later hops from
            // recording it again.
            if (vl)
            {
                h->GetState()->ApplyConnect(&ticket, ps, vl);
                vl = nullptr;
            }
            step = ApplyConnect(request, h, p, nullptr, true);
        }
        // The remaining hops are still offered; the step reports the first failing hop.
        if (step != eeConnect_Success && result == eeConnect_Success)
            result = step;
    }
    // Done after the hops, whose own steps also write the target's state: the plain source the
    // path really starts from is entered together with `via`. If the path gave none, the requested
    // source stands in.
    if (via)
        target->GetState()->ApplyConnect(&ticket, ps ? ps : source, via);
    return result;
}

}  // namespace

bool IsConnectTraceOn(uint32_t topics) { return IsDebugFlagSet(topics) && IsFormattedTraceOn(); }

// A hard lock holds against everybody, whoever asks. Other locks depend on the requester, and one
// that is null or no CMatrix_Component is passed on as null. A null signal counts as not locked.
bool IsLockedAgainstRequester(CmSignal* signal, CComponent* requester)
{
    if (!signal)
        return false;
    CmSignal_State* state = signal->GetState();
    return signal->IsHardLocked() ||
           (state->HasLocks() && state->IsLockedAgainst(dynamic_cast<CMatrix_Component*>(requester)));
}

bool HasPendingSource(CmSignal* signal) { return signal && signal->GetState()->IsRoutePending(); }

// Gives the route source only while a route is pending, otherwise null, also for a null signal.
CmSignal* GetPendingSource(CmSignal* signal)
{
    return HasPendingSource(signal) ? signal->GetState()->GetRouteSource() : nullptr;
}

// Null counts as not virtual, which lets the upstream walk and the checks on `via` do without
// tests of their own.
bool IsVirtualKind(const CmSignal* signal) { return signal && signal->IsSwitchedVirtual(); }

// `hop` marks a step of a route already found. It is passed inverted to CanConnectDirect, admits
// tie-lines as targets and forbids a further search.
int32_t ApplyConnect(CQueued_Connect* request, CmSignal* target, CmSignal* source, CmSignal* via, bool hop)
{
    if (!request || !target || !source)
        return eeConnect_Failed;
    // The target's own check comes before everything else, and its result code is handed back
    // unchanged.
    const int32_t check = target->CheckSwitchAllowed(request, source);
    if (check != eeConnect_Success)
    {
        MV_CONNECT_TRACE(kTraceConnects, "\v-- Failed:  %s <== %s - Is not connectable (%d)\v", CmSignal::DecoratedNameOf(target).c_str(),
                CmSignal::DecoratedNameOf(source).c_str(), kCheckNotConnectable);
        return check;
    }
    CMatrix* root = RootOf(target);
    if (!root)
        return eeConnect_Failed;
    if (root->CanConnectDirect(target, source, !hop))
        return ApplyDirect(request, target, source, via, hop);
    // A pool entry another user holds is refused outright (CanConnectDirect traced why): a
    // route to it would end in the same entry, and its hops are applied without the
    // restrictions.
    if (!hop && CMatrix_SignalPool::IsPoolEntryInUse(PassVirtualUpstream(source), target))
        return eeConnect_FailedNoConnection;

    MV_CONNECT_TRACE(kTraceConnects, "\v~CJ + ~CBindirect:~CJ %s <== %s\v", CmSignal::DecoratedNameOf(target).c_str(), CmSignal::DecoratedNameOf(source).c_str());
    // Reached only if the pair cannot be joined directly: a tie-line as target gets a routed
    // source from a route step, not from a request.
    if (target->IsTieLine() && !hop)
    {
        MV_CONNECT_TRACE(kTraceConnects, "\v-- Failed:  %s <== %s - User attempt to assign signal to tie-line (%d)\v",
                CmSignal::DecoratedNameOf(target).c_str(), CmSignal::DecoratedNameOf(source).c_str(), kCheckUserTieLine);
        return eeConnect_FailedNoConnection;
    }
    // Sorts out pairs for which no route can exist before a search is set up.
    if (!CanRouteOverLayers(root, target, source))
    {
        MV_CONNECT_TRACE(kTraceConnects, "\v-- Failed:   %s <== %s - No connection found (%d)\r\n", CmSignal::DecoratedNameOf(target).c_str(),
                CmSignal::DecoratedNameOf(source).c_str(), kCheckNoRoutePossible);
        return eeConnect_FailedNoConnection;
    }
    if (IsVirtualKind(source))
        MV_CONNECT_TRACE(kTraceConnects, "\v   Route:    %s <== [ %s <== %s ]\v", CmSignal::DecoratedNameOf(target).c_str(), CmSignal::DecoratedNameOf(source).c_str(),
                CmSignal::DecoratedNameOf(source->GetOriginSource(false)).c_str());
    else
        MV_CONNECT_TRACE(kTraceConnects, "\v   Route:    %s <== %s\v", CmSignal::DecoratedNameOf(target).c_str(), CmSignal::DecoratedNameOf(source).c_str());
    // Tested before the search, so that no hop is switched on behalf of a locked target. The
    // signals on the way have their locks checked in ApplyDirect, one step at a time.
    if (!request->HasFlag(kConnectFlagLockOverride) && IsLockedAgainstRequester(target, request->GetRequester()))
    {
        MV_CONNECT_TRACE(kTraceConnects, "\v-- Failed:   %s <== %s - Target is locked (%d)\v", CmSignal::DecoratedNameOf(target).c_str(),
                CmSignal::DecoratedNameOf(source).c_str(), kCheckRouteLocked);
        return eeConnect_FailedLocked;
    }
    // Ends the recursion: ApplyRoute calls back with `hop` set, and a step that is not direct
    // fails here instead of starting a search within the search.
    if (hop)
    {
        MV_CONNECT_TRACE(kTraceConnects, "\v-- Failed:   %s <== %s - No connection found (%d)\r\n", CmSignal::DecoratedNameOf(target).c_str(),
                CmSignal::DecoratedNameOf(source).c_str(), kCheckNoRouteFound);
        return eeConnect_FailedTieline;
    }
    // Must live until ApplyRoute returns, which reads the path out of it.
    Route::Search search(root, target, source);
    if (!search.Run())
    {
        MV_CONNECT_TRACE(kTraceConnects, "\v-- Failed:   %s <== %s - No connection found (%d)\r\n", CmSignal::DecoratedNameOf(target).c_str(),
                CmSignal::DecoratedNameOf(source).c_str(), kCheckNoRouteFound);
        return eeConnect_FailedTieline;
    }
    return ApplyRoute(request, target, source, via, search);
}

int32_t SwitchConnect(CQueued_Connect* request, CmSignal* target, CmSignal* source, bool hop)
{
    if (!request || !target || !source)
        return eeConnect_FailedParameter;
    auto* requester = dynamic_cast<CMatrix_Component*>(request->GetRequester());
    // Set before any state changes and before a router is asked, for all the cases below.
    target->GetState()->SetPendingRoute(requester, source);

    // Two physical signals: the case that reaches the routers. The other cases either need no
    // router or come back here with a physical source.
    if (!IsVirtualKind(target) && !IsVirtualKind(source))
    {
        CxTicket_Connect ticket(request);
        target->GetState()->ApplyConnect(&ticket, source, source);
        int32_t result = eeConnect_Success;
        // False means that no local router took the switch.
        if (!OfferConnectToRouters(target, source))
        {
            TraceHighlighted("\v~CA--- No local handler was able to switch %s <- %s\v", CmSignal::DecoratedNameOf(target).c_str(),
                             CmSignal::DecoratedNameOf(source).c_str());
            if (IsLocalServerMaster())
            {
                // Nobody else switches it: the step failed.
                result = eeConnect_FailedNoConnection;
            }
            else
            {
                // Another server may have the router. The request is passed on and marked as
                // forwarded, and the success returned then means handed over, not switched.
                SendInterconnectConnect(request->GetRequestTime(), eeConnect, request->GetRequester(), target, source, 0,
                                        kAllSlots, request->GetRequesterName());
                request->SetDelegationCode(CQueued::kDelegatedForwarded);
            }
        }
        // Reached on both outcomes, so the state set above is committed even when no router took
        // the switch.
        ticket.Commit();
        return result;
    }
    // A virtual target is not offered to the routers: changing its source and announcing the
    // change is the whole switch.
    if (IsVirtualKind(target))
    {
        CxTicket_Connect ticket(request);
        ApplyTargetSource(request, &ticket, target, source);
        PostTargetChanged(target);
        return eeConnect_Success;
    }

    // A virtual source feeding a physical target: switch the physical source it stands for.
    CmSignal* physical = source->GetUpstreamSource();
    // A source that has nothing upstream and is not a target itself cannot be given an input, so
    // the target's disconnect source takes its place.
    if (!physical && !source->IsTarget())
        physical = target->GetDisconnectSource();
    // Steps over a chain of virtual signals; a chain that ends or loops gives null and leads into
    // the next block.
    physical = PassVirtualUpstream(physical);
    bool blindReturn = false;
    if (!physical)
    {
        // With nothing physical behind the source, the target keeps what it has. If it has no
        // source either, physical stays null and the ApplyConnect below answers eeConnect_Failed.
        physical = target->GetSource();
        CmSignal* upstream = target->GetUpstreamSource();
        // Asking again for the source already upstream, on a target set to return to blind,
        // switches to the disconnect source, unless the upstream source is a blind source itself
        // or there is no disconnect source.
        if (target->IsReconnectReturnsToBlind() && upstream && source == upstream)
        {
            physical = upstream;
            CmSignal* disconnect = target->GetDisconnectSource();
            if (!upstream->IsBlindSource() && disconnect)
            {
                physical = disconnect;
                source = disconnect;
                blindReturn = true;
            }
        }
    }
    // Source and physical being the same means there is nothing to switch. The return to blind
    // also makes them equal, but does have to switch, hence the flag.
    if (!blindReturn && source == physical)
        return eeConnect_Success;

    CxTicket_Connect ticket(request);
    MV_CONNECT_TRACE(kTraceSwitching, "\v - Switch:   %s <== %s aka %s\v", CmSignal::DecoratedNameOf(target).c_str(), CmSignal::DecoratedNameOf(source).c_str(),
            CmSignal::DecoratedNameOf(physical).c_str());
    // Enters the pair in the state first: the physical source and the virtual one it was requested
    // through.
    target->GetState()->ApplyConnect(&ticket, physical, source);
    int32_t result;
    {
        // With the inbound flag left on, ApplyDirect would stop early if the target already had
        // the physical source upstream, and the routers would not be asked.
        ScopedFlagsCleared outbound(request, kConnectFlagInbound);
        // The virtual source goes along as `via`, which the lock bypass in ApplyDirect needs. With
        // a physical source that is not virtual, the nested SwitchConnect takes its first branch,
        // so this goes one level deep.
        result = ApplyConnect(request, target, physical, source, hop);
    }
    ticket.Commit();
    PostTargetChanged(target);
    // A virtual source that leads to no physical source switched nothing.
    return result;
}

void ApplyTargetSource(CQueued_Connect* request, CxTicket_Connect* ticket, CmSignal* target, CmSignal* source)
{
    if (!target)
        return;
    CmSignal* current = target->GetSource();
    // A change on a locked target is only reported here, not refused. Setting the same source
    // again, or a first one, is not reported. A null request counts as no requester.
    if (current && current != source && IsLockedAgainstRequester(target, request ? request->GetRequester() : nullptr))
    {
        MV_CONNECT_TRACE(kTraceSwitching, "\v - Switch:   %s <== %s - External change on locked target.\v", CmSignal::DecoratedNameOf(target).c_str(),
                CmSignal::DecoratedNameOf(source).c_str());
        LogMessage("Connection change on locked target %s...", CMatrix_Component::Describe(target).c_str());
    }
    if (source)
    {
        CmLayer* layer = target->GetLayer();
        // On such a layer a source feeds one target at a time. If S feeds A and B now takes S, A
        // is set to no source first and B gets S at the end, all on the same ticket.
        if (layer && layer->GetSwitchBehavior() == CmLayer::eeSwitch_OneToOne)
        {
            for (CmSignal_State* state : source->GetState()->GetFedByList(false))
            {
                CmSignal* member = state ? state->GetSignal() : nullptr;
                // The target itself is passed over, so connecting a pair that is already joined
                // does not cut it first.
                if (!member || member == target)
                    continue;
                MV_CONNECT_TRACE(kTraceSwitching, "\v 1:1 >> %s <== N/C \r\n", CmSignal::DecoratedNameOf(member).c_str());
                state->SetSource(ticket, nullptr);
            }
        }
        MV_CONNECT_TRACE(kTraceSwitching, "\v - Switch:   %s <== %s\v", CmSignal::DecoratedNameOf(target).c_str(), CmSignal::DecoratedNameOf(source).c_str());
    }
    else
    {
        MV_CONNECT_TRACE(kTraceSwitching, "\v - Switch:   %s <== N/C\v", CmSignal::DecoratedNameOf(target).c_str());
    }
    // A null source takes the same way and leaves the target unconnected.
    target->GetState()->SetSource(ticket, source);
}
