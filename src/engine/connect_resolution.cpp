/*
 * Expands one requested connect into the full list of steps it implies and then applies them
 * inside a router salvo. ResolveConnect records a pair in the request's connect list and runs the
 * rules on it; each rule calls back into ResolveConnect for the pairs it adds, so followers,
 * device slots and virtual dependents get their own consequences in turn. The shared state is the
 * request: its connect list grows across the recursion, and its current operation selects the rule
 * and is stored with each record. ExecuteConnect then orders the records so that feeding steps go
 * first and passes each to ApplyConnect.
 */
#include "engine/connect_resolution.h"

#include <cinttypes>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/router_interface.h"
#include "engine/connect_execution.h"
#include "engine/engine_hooks.h"
#include "engine/queued_connect.h"
#include "engine/signal_connect_collection.h"
#include "model/layer.h"
#include "model/pseudo_device.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "model/signal_pool.h"
#include "model/signal_state.h"

namespace {

// The depth is clamped to 0 through 110: a depth of -1 gives no indent, and 150 gives 110 spaces.
std::string Indent(int32_t depth) { return std::string(static_cast<size_t>(depth < 0 ? 0 : depth > 110 ? 110 : depth), ' '); }

/// Sets the request's operation for a scope and restores the one before.
class ScopedOperation
{
public:
    // The request must outlive the scope. Scopes nest, since each one keeps the value it found and
    // puts that back on leaving, early returns included.
    ScopedOperation(CQueued_Connect* request, int32_t operation) : m_pRequest(request), m_Previous(request->GetOperation())
    {
        request->SetOperation(operation);
    }
    ~ScopedOperation() { m_pRequest->SetOperation(m_Previous); }
    ScopedOperation(const ScopedOperation&) = delete;
    ScopedOperation& operator=(const ScopedOperation&) = delete;

private:
    CQueued_Connect* m_pRequest;
    int32_t m_Previous;
};

/// The targets whose upstream source is `signal`, in chain order.
std::vector<CmSignal*> Dependents(CmSignal* signal)
{
    // Collected into a vector of its own, so callers can recurse and request connects while
    // walking it.
    std::vector<CmSignal*> dependents;
    if (!signal)
        return dependents;
    for (CmSignal_State* state : signal->GetState()->GetFedByList(true))
        if (CmSignal* dependent = state ? state->GetSignal() : nullptr)
            dependents.push_back(dependent);
    return dependents;
}

/// Held by a pool (another pool output takes it as its upstream source) or otherwise in use.
bool IsReserved(const CmSignal* signal)
{
    const CmSignal_State* state = signal->GetState();
    return signal->GetReservation() != nullptr || state->HasHolds() || state->HasPoolUsers();
}

std::vector<CMatrix_PseudoDevice*> DevicesOf(CmSignal* signal)
{
    std::vector<CMatrix_PseudoDevice*> devices;
    if (!signal)
        return devices;
    // The joined components may be of other kinds; the cast keeps the pseudo devices and skips the
    // rest, null entries included.
    if (const CComponentArray<CMatrix_Component>* joined = signal->FindPseudoDevices())
        for (CMatrix_Component* component : *joined)
            if (auto* device = dynamic_cast<CMatrix_PseudoDevice*>(component))
                devices.push_back(device);
    return devices;
}

/// Active devices of `signal` on one side with `signal` as main signal.
std::vector<CMatrix_PseudoDevice*> ActiveDevices(CmSignal* signal, bool targetSide)
{
    std::vector<CMatrix_PseudoDevice*> devices;
    for (CMatrix_PseudoDevice* device : DevicesOf(signal))
        if ((targetSide ? device->IsTargetDevice() : device->IsSourceDevice()) && device->GetMainSignal() == signal &&
            device->IsTriggerActive())
            devices.push_back(device);
    return devices;
}

std::string SlotName(int32_t slot) { return CMatrix_PseudoDevice::GetSlotName(slot).value_or(""); }

// Bit n of the mask stands for slot n: a mask of 0x5 admits slots 0 and 2 and leaves out slot 1.
bool SlotAdmitted(const CQueued_Connect* request, int n) { return (request->GetSlotMask() >> n) & 1u; }

/// The slot pair of a target device P and a source device Q: forward (P's target, Q's source)
/// when both exist, else the return pair (Q's target, P's source).
struct SlotPair
{
    CmSignal* target = nullptr;
    CmSignal* source = nullptr;
    // Set when the signal runs from the target's device back to the source's device, which the
    // 4-wire rules treat differently.
    bool isReturn = false;
    bool Complete() const { return target && source; }
};

// The forward pair wins when both directions are complete. The return pair is handed back
// unchecked, so callers have to test Complete() themselves.
SlotPair PairAt(const CMatrix_PseudoDevice* p, const CMatrix_PseudoDevice* q, int n)
{
    SlotPair pair{p->GetTargetAt(n), q->GetSourceAt(n), false};
    if (pair.Complete())
        return pair;
    return {q->GetTargetAt(n), p->GetSourceAt(n), true};
}

void TracePseudo(int32_t depth, CmSignal* target, CmSignal* source, const CMatrix_PseudoDevice* p,
                 const CMatrix_PseudoDevice* q)
{
    MV_CONNECT_TRACE(kTraceConnects, "\v%s   Pseudo: > %s <== %s (Trigger = %s, %d / %d)\v", Indent(depth).c_str(),
            CmSignal::DecoratedNameOf(target).c_str(), CmSignal::DecoratedNameOf(source).c_str(), SlotName(p->GetMainSlot()).c_str(), q->GetNumber(),
            p->GetNumber());
}

/// Visits, in slot order, every complete slot pair of a slot the request admits, for each pair of
/// an active target device of `target` and an active source device of `source` that share their
/// main slot (each device pair traced once).
template <class Visit>
void ForEachSlotPair(CQueued_Connect* request, CmSignal* target, CmSignal* source, int32_t depth, Visit visit)
{
    for (CMatrix_PseudoDevice* p : ActiveDevices(target, true))
    {
        for (CMatrix_PseudoDevice* q : ActiveDevices(source, false))
        {
            // Devices match by main slot: a target device triggered by one slot is never paired
            // with a source device triggered by another.
            if (q->GetMainSlot() != p->GetMainSlot())
                continue;
            TracePseudo(depth, target, source, p, q);
            for (int n = 0; n < CMatrix_PseudoDevice::kSlotCount; ++n)
            {
                if (!SlotAdmitted(request, n))
                    continue;
                SlotPair pair = PairAt(p, q, n);
                if (pair.Complete())
                    visit(pair, n);
            }
        }
    }
}

/// A recursion step; true when the request is to be given up (the depth limit was passed).
bool Descend(CQueued_Connect* request, CmSignal* target, CmSignal* source, int32_t depth)
{
    // Only eeConnect_Failed ends the recursion. Another code from a nested level, such as
    // eeConnect_FailedLocked from the 1:1 rule, is dropped here and the caller carries on with its
    // next pair.
    return ResolveConnect(request, target, source, depth) == eeConnect_Failed;
}

/// Applies a rule's records one by one with the operation eeConnect; true to give up.
bool ApplyRuleList(CQueued_Connect* request, CMatrix_SignalConnectCollection& rules, int32_t depth)
{
    // Only target and source of a rule are used; the kind stored in it is not read, and the nested
    // call records the pair as eeConnect. The rules sit in a list of their own, so the recursion
    // can change the request's list while this loop runs.
    ScopedOperation connect(request, eeConnect);
    for (const auto& record : rules)
        if (Descend(request, record->m_pTarget, record->m_pSource, depth + 1))
            return true;
    return false;
}

// --- the rules -----------------------------------------------------------------------------------

bool ResolveFollowers(CQueued_Connect* request, CmSignal* target, CmSignal* source, int32_t depth, bool inbound)
{
    const uint64_t stamp = request->GetRequestTime();
    for (const CComponentPointerArray<CmSignal>* list : {target->FindFollowedBy(), target->FindSynchronous()})
    {
        if (!list)
            continue;
        // Copied first, so the recursion below does not run while the signal's own list is being
        // iterated.
        std::vector<CmSignal*> members;
        for (int i = 0; i < list->GetSize(); ++i)
            members.push_back(list->GetAt(i));
        for (CmSignal* follower : members)
        {
            // For an inbound report, a follower that still waits for its own switch is left alone;
            // a user's request overrides the pending one.
            if (!follower || (inbound && HasPendingSource(follower)))
                continue;
            // The follower's last request must be strictly older than this one. With a stamp of
            // 100, a follower at 99 is taken and one at 100 is not, so a newer choice is kept and
            // a follower already handled with this stamp is not switched again.
            if (!(follower->GetState()->GetRequestTime() < stamp) || follower->GetUpstreamSource() == source)
                continue;
            if (Descend(request, follower, source, depth + 1))
                return true;
        }
    }
    return false;
}

// Connecting a source to the output side of a pool handle really means putting that source between
// the handle's input and the target. The result is two records, target <== source and source <==
// input. Returns true only to give up; a target that is no such handle, or has no input signal, is
// left to the other rules.
bool ResolvePoolHandleTarget(CQueued_Connect* request, CmSignal* target, CmSignal* source, int32_t depth, int32_t op)
{
    if (target->GetPoolHandleKind() != CmSignal_LayerInfoPoolHandle::kOutputSide || source->IsPoolHandleSignal())
        return false;
    auto* handle = dynamic_cast<CmSignal_LayerInfoPoolHandle*>(target->GetPoolHandle());
    CmSignal* input = handle ? handle->GetInputSignal() : nullptr;
    if (!input)
        return false;
    CMatrix_SignalConnectCollection& list = request->GetConnectList();

    CmSignal* upstream = target->GetUpstreamSource();
    // The signal that fed the target until now is no longer needed there, so it goes to its own
    // disconnect source before the new one is taken.
    if (upstream && upstream != source && !upstream->IsPoolHandleSignal())
        if (CmSignal* disconnect = upstream->GetDisconnectSource())
            if (Descend(request, upstream, disconnect, depth + 1))
                return true;

    if (source->IsBlindSource())
    {
        // The record target <== blind source was added before the rules ran. It has to go before
        // the same target can be recorded again with its disconnect source; if it has none, the
        // target is left without a step.
        list.RemoveTarget(target);
        if (CmSignal* disconnect = target->GetDisconnectSource())
            return Descend(request, target, disconnect, depth + 1);
        return false;
    }
    // A source that already feeds this target may be reserved on the target's behalf, so it is not
    // exchanged. Otherwise a free member of the same pool replaces it.
    if (IsReserved(source) && source != upstream && source->IsPooled())
    {
        // Without a free member the target keeps the reserved source and the source is still
        // fed from the handle's input below.
        auto* pool = dynamic_cast<CMatrix_SignalPool*>(source->GetPool());
        CmSignal* member = nullptr;
        if (pool && pool->FindFreeMember(input, target, member))
        {
            list.RemoveTarget(target);
            list.AddWithVia(op, target, member, nullptr, 0);
            // From here on the chosen member is the source, so the input below is connected to it
            // and not to the reserved signal.
            source = member;
        }
    }
    // An earlier record for the source would conflict with the feed from the handle's input, so it
    // is removed before the pair is resolved.
    list.RemoveTarget(source);
    return Descend(request, source, input, depth + 1);
}

/// The model marks every taken entry; an entry counts as bridged only when another entry
/// still depends on it, which is the case when the talk-back no longer feeds the target.
bool IsBridged(CmSignal* target, CmSignal* talkback, size_t entriesBefore)
{
    return entriesBefore > 1 && target->GetUpstreamSource() != talkback && GetPendingSource(target) != talkback;
}

// Makes a talk-back connect work as a toggle. The first connect of a talk-back source stores an
// entry in the target's state; the next connect of the same source takes that entry out and
// replaces the requested step with the entry's source. An ordinary source clears the stored
// entries, so there is nothing left to return to.
void ResolveTalkback(CQueued_Connect* request, CmSignal* target, CmSignal* source, int32_t op)
{
    CmSignal_State* state = target->GetState();
    if (!source->IsTalkbackSource())
    {
        state->ClearSignalConnects();
        return;
    }
    CMatrix_SignalConnectCollection& list = request->GetConnectList();
    // Counted before the entry is taken, because IsBridged asks about the number including it.
    const size_t before = state->GetSignalConnectCount();
    if (std::unique_ptr<CMatrix_SignalConnect> entry = state->TakeSignalConnect(source))
    {
        // With a single entry the target returns to the entry's source. With two entries and a
        // target that is neither fed by the talk-back nor waiting for it, the entry is used up but
        // the requested step stays.
        if (!IsBridged(target, source, before))
        {
            list.RemoveTarget(target);
            list.Add(op, target, entry->m_pSource);
        }
        return;
    }
    // Inserts, removes and disconnects may end a talk-back above but must not start one.
    if (op != eeConnect && op != eeConnectDependent)
        return;
    // The talk-back may currently feed another target. The first of its dependents then gets back
    // the source kept in its own entry, before the talk-back is stored for the new target.
    const std::vector<CmSignal*> fed = Dependents(source);
    if (!fed.empty() && fed.front() != target)
        if (std::unique_ptr<CMatrix_SignalConnect> other = fed.front()->GetState()->TakeSignalConnect(source))
            list.Add(op, fed.front(), other->m_pSource);
    state->AddSignalConnect(source);
}

// Extends a connect of two main signals to the other slots of their pseudo devices. Pairs are
// first collected as rules and resolved only after the visit, so decisions on one slot are made
// from the state before any of them is applied. A slot that may not be switched is left out
// without failing the request.
bool ResolvePseudoConnect(CQueued_Connect* request, CmSignal* target, CmSignal* source, int32_t depth, int32_t op)
{
    CMatrix_SignalConnectCollection rules;
    const bool fourWire = target->IsFourWire();
    ForEachSlotPair(request, target, source, depth, [&](SlotPair& pair, int n) {
        bool blindPair = false;
        // The new source's device has nothing real to receive this slot. The device of the present
        // source may still be receiving the target's return signal, so that receiver is looked up
        // and sent to its disconnect source instead.
        if (pair.target->IsBlindSource())
        {
            CmSignal* upstream = target->GetUpstreamSource();
            for (CMatrix_PseudoDevice* r : DevicesOf(upstream))
            {
                if (!r->IsSourceDevice() || r->GetMainSignal() != upstream)
                    continue;
                CmSignal* fed = r->GetTargetAt(n);
                CmSignal* disconnect = fed ? fed->GetDisconnectSource() : nullptr;
                // Only a receiver that really takes this return signal is released; one that has
                // been connected elsewhere stays untouched.
                if (fed && disconnect && fed->GetUpstreamSource() == pair.source)
                {
                    pair.target = fed;
                    pair.source = disconnect;
                    blindPair = true;
                    break;
                }
            }
        }
        else if (pair.isReturn && fourWire && pair.target->GetUpstreamSource() != pair.target->GetDisconnectSource())
        {
            // Ends this slot only. On a 4-wire target, a return that already carries something
            // other than its disconnect source is in use and is not taken over.
            return;
        }
        CmSignal* disconnect = pair.target->GetDisconnectSource();
        // A blind source cannot be switched as such, so the target's disconnect source takes its
        // place. Without one the pair goes on unchanged to the check below.
        if (pair.source->IsBlindSource() && disconnect)
        {
            MV_CONNECT_TRACE(kTraceConnects, blindPair ? "\v%s   ------: > %s <== %s [blind: %s]\v"
                                              : "\v%s   ------: > %s <== %s [blind return: %s]\v",
                    Indent(depth).c_str(), CmSignal::DecoratedNameOf(pair.target).c_str(), CmSignal::DecoratedNameOf(disconnect).c_str(),
                    CmSignal::DecoratedNameOf(pair.source).c_str());
            pair.source = disconnect;
        }
        else
        {
            MV_CONNECT_TRACE(kTraceConnects, "\v%s   ------: > %s <== %s\v", Indent(depth).c_str(), CmSignal::DecoratedNameOf(pair.target).c_str(),
                    CmSignal::DecoratedNameOf(pair.source).c_str());
        }
        if (request->GetProtectedSignals().Contains(pair.target))
            return;
        // The check gets a copy because it may replace the source; the rule then uses whatever
        // source it left.
        CmSignal* checked = pair.source;
        if (pair.target->CheckSwitchAllowed(request, checked) == eeConnect_Success)
            rules.AddWithVia(op, pair.target, checked, nullptr, 0);
    });
    return ApplyRuleList(request, rules, depth);
}

// Puts a signal between a target and its present source. With Mon <== Cam and insert X, the
// outcome is X <== Cam and Mon <== X, and the same is done for each admitted slot of the devices
// involved. A target without an upstream source has nothing to insert into, so its record stays a
// plain connect.
bool ResolvePseudoInsert(CQueued_Connect* request, CmSignal* target, CmSignal* insert, int32_t depth, int32_t op)
{
    CmSignal* upstream = target->GetUpstreamSource();
    if (!upstream)
        return false;
    MV_CONNECT_TRACE(kTraceConnects, "\v%s   Insert: > %s <== %s <== %s\v", Indent(depth).c_str(), CmSignal::DecoratedNameOf(target).c_str(),
            CmSignal::DecoratedNameOf(insert).c_str(), CmSignal::DecoratedNameOf(upstream).c_str());
    CMatrix_SignalConnectCollection rules;
    for (CMatrix_PseudoDevice* p : ActiveDevices(target, true))
    {
        for (CMatrix_PseudoDevice* q : ActiveDevices(upstream, false))
        {
            if (q->GetMainSlot() != p->GetMainSlot())
                continue;
            // The insert needs both sides with the matching main slot: a receives what came from
            // the old source, b delivers to the target. The first device found on each side is
            // used.
            CMatrix_PseudoDevice* a = nullptr;
            CMatrix_PseudoDevice* b = nullptr;
            for (CMatrix_PseudoDevice* device : DevicesOf(insert))
            {
                if (device->GetMainSignal() != insert || device->GetMainSlot() != p->GetMainSlot())
                    continue;
                if (!a && device->IsTargetDevice())
                    a = device;
                if (!b && device->IsSourceDevice())
                    b = device;
            }
            if (!a || !b)
                continue;
            for (int n = 0; n < CMatrix_PseudoDevice::kSlotCount; ++n)
            {
                if (!SlotAdmitted(request, n))
                    continue;
                CmSignal *t1, *s1, *t2, *s2;
                // A slot target on p means the slot runs forward: p takes from b, and a takes from
                // q. Otherwise it runs back, and the roles are swapped: q takes from a, and b
                // takes from p.
                if (p->GetTargetAt(n))
                    t1 = p->GetTargetAt(n), s1 = b->GetSourceAt(n), t2 = a->GetTargetAt(n), s2 = q->GetSourceAt(n);
                else
                    t1 = q->GetTargetAt(n), s1 = a->GetSourceAt(n), t2 = b->GetTargetAt(n), s2 = p->GetSourceAt(n);
                if (!t1 || !s1 || !t2 || !s2)
                    continue;
                MV_CONNECT_TRACE(kTraceConnects, "\v== %s <== %s - %s <== %s\v", CmSignal::DecoratedNameOf(t1).c_str(), CmSignal::DecoratedNameOf(s1).c_str(), CmSignal::DecoratedNameOf(t2).c_str(),
                        CmSignal::DecoratedNameOf(s2).c_str());
                CmSignal* c1 = s1;
                CmSignal* c2 = s2;
                // Both halves are checked before either is recorded. Adding just one would cut the
                // slot's old path without completing the new one.
                if (t1->CheckSwitchAllowed(request, c1) == eeConnect_Success &&
                    t2->CheckSwitchAllowed(request, c2) == eeConnect_Success)
                {
                    rules.AddWithVia(op, t1, c1, nullptr, 0);
                    rules.AddWithVia(op, t2, c2, nullptr, 0);
                }
            }
        }
    }
    if (ApplyRuleList(request, rules, depth))
        return true;
    // The insert's own feed is an ordinary connect, so the rules for eeConnect apply to it and not
    // those for another insert.
    ScopedOperation connect(request, eeConnect);
    if (Descend(request, insert, upstream, depth + 1))
        return true;
    // The record from the start of the resolution is replaced, so the target is listed once, with
    // the operation the request came with and no via signal.
    request->GetConnectList().RemoveTarget(target);
    request->GetConnectList().AddWithVia(op, target, insert, nullptr, 0);
    return false;
}

// Takes a signal out of its path and closes the gap. With B <== X <== A, removing X gives B <== A
// and sends X to its disconnect source. Slot signals are handled first, through the signal's own
// target and source devices, then the main signal.
bool ResolvePseudoRemove(CQueued_Connect* request, CmSignal* remove, int32_t depth)
{
    MV_CONNECT_TRACE(kTraceConnects, "\v%s   Remove: > %s\v", Indent(depth).c_str(), CmSignal::DecoratedNameOf(remove).c_str());
    CMatrix_SignalConnectCollection rules;
    for (CMatrix_PseudoDevice* p : ActiveDevices(remove, true))
    {
        for (CMatrix_PseudoDevice* q : ActiveDevices(remove, false))
        {
            if (q->GetMainSlot() != p->GetMainSlot())
                continue;
            for (int n = 0; n < CMatrix_PseudoDevice::kSlotCount; ++n)
            {
                if (!SlotAdmitted(request, n))
                    continue;
                // t is where the slot enters the removed signal and u where it leaves, in
                // whichever direction the slot runs; v is what t receives now.
                CmSignal* t = p->GetTargetAt(n) ? p->GetTargetAt(n) : q->GetTargetAt(n);
                CmSignal* u = p->GetTargetAt(n) ? q->GetSourceAt(n) : p->GetSourceAt(n);
                CmSignal* v = t ? t->GetUpstreamSource() : nullptr;
                // Without a source on v there is nothing to close the gap with, so the slot keeps
                // its connections.
                if (!u || !v)
                    continue;
                MV_CONNECT_TRACE(kTraceConnects, "\v== %s - %s <== %s\v", CmSignal::DecoratedNameOf(u).c_str(), CmSignal::DecoratedNameOf(t).c_str(), CmSignal::DecoratedNameOf(v).c_str());
                for (CmSignal* dependent : Dependents(u))
                {
                    CmSignal* checked = v;
                    // Tie-lines are skipped because they belong to routes and are not targets in
                    // their own right here.
                    if (dependent->IsTieLine() || dependent->CheckSwitchAllowed(request, checked) != eeConnect_Success)
                        continue;
                    MV_CONNECT_TRACE(kTraceConnects, "\v v> %s <== %s\v", CmSignal::DecoratedNameOf(dependent).c_str(), CmSignal::DecoratedNameOf(u).c_str());
                    rules.Add(eeConnect, dependent, v);
                }
                // Comes after the dependents' rules, which were given v, so parking t does not
                // take the signal away from them.
                if (CmSignal* disconnect = t->GetDisconnectSource())
                    rules.Add(eeConnect, t, disconnect);
            }
        }
    }
    if (ApplyRuleList(request, rules, depth))
        return true;
    ScopedOperation connect(request, eeConnect);
    CmSignal* upstream = remove->GetUpstreamSource();
    // The slots have been resolved by now, but with no main upstream source the dependents of the
    // main signal stay as they are.
    if (!upstream)
        return false;
    request->GetConnectList().TruncateAtSource(remove);
    auto* requester = dynamic_cast<CMatrix_Component*>(request->GetRequester());
    for (CmSignal* dependent : Dependents(remove))
    {
        if (dependent->IsTieLine())
            continue;
        if (Descend(request, dependent, upstream, depth + 1))
            return true;
        // Besides the step in this request's list, each dependent gets a connect request in the
        // requester's name. The requester is null when it is not a CMatrix_Component.
        dependent->RequestConnectEx(requester, upstream, -1, -1, 0);
    }
    if (CmSignal* disconnect = remove->GetDisconnectSource())
        return Descend(request, remove, disconnect, depth + 1);
    return false;
}

// Releases the slot connections between the target and its present source. The pairs come from the
// upstream signal, not from the requested source, because the connection being ended is the one to
// undo. The main pair itself is already in the list.
bool ResolvePseudoDisconnect(CQueued_Connect* request, CmSignal* target, int32_t depth)
{
    CmSignal* upstream = target->GetUpstreamSource();
    if (!upstream)
        return false;
    MV_CONNECT_TRACE(kTraceConnects, "\v%s   Disconnect: > %s <== %s\v", Indent(depth).c_str(), CmSignal::DecoratedNameOf(target).c_str(),
            CmSignal::DecoratedNameOf(upstream).c_str());
    CMatrix_SignalConnectCollection rules;
    ForEachSlotPair(request, target, upstream, depth, [&](const SlotPair& pair, int) {
        MV_CONNECT_TRACE(kTraceConnects, "\v%s   ------: > %s <== %s\v", Indent(depth).c_str(), CmSignal::DecoratedNameOf(pair.target).c_str(),
                CmSignal::DecoratedNameOf(pair.source).c_str());
        // A slot target without a disconnect source cannot be parked and keeps its connection.
        if (CmSignal* disconnect = pair.target->GetDisconnectSource())
            rules.Add(eeConnect, pair.target, disconnect);
    });
    return ApplyRuleList(request, rules, depth);
}

// A target fed by a virtual signal is physically switched to whatever stands behind it. When the
// virtual signal gets a new source, those targets have to be switched again, so each is resolved
// once more against the virtual signal. This also runs for inbound reports.
bool ResolveVirtualDependents(CQueued_Connect* request, CmSignal* target, int32_t depth)
{
    if (!IsVirtualKind(target))
        return false;
    for (CmSignal* dependent : Dependents(target))
    {
        bool qualifies = true;
        // A pending request whose source is unknown counts as none here, and the dependent is
        // judged by its present feed.
        if (HasPendingSource(dependent) && GetPendingSource(dependent))
        {
            CmSignal* pending = GetPendingSource(dependent);
            MV_CONNECT_TRACE(kTraceConnects, "\v%s - Virtual Dependency: %s <== %s - ~CA(%s) - Pending\v", Indent(depth).c_str(),
                    CmSignal::DecoratedNameOf(dependent).c_str(), CmSignal::DecoratedNameOf(target).c_str(), CmSignal::DecoratedNameOf(pending).c_str());
            qualifies = false;
            std::unordered_set<const CmSignal*> seen;
            // The dependent is about to take another source. It still qualifies when that source's
            // upstream chain leads through this target; the set of seen signals ends the walk if
            // the chain loops.
            for (CmSignal* walk = pending; walk && seen.insert(walk).second; walk = walk->GetUpstreamSource())
            {
                MV_CONNECT_TRACE(kTraceConnects, "\v%s  - Virtual Dependency: %s\v", Indent(depth).c_str(), CmSignal::DecoratedNameOf(walk).c_str());
                if (walk == target)
                {
                    qualifies = true;
                    break;
                }
            }
        }
        else
        {
            MV_CONNECT_TRACE(kTraceConnects, "\v%s - Virtual Dependency: %s <== %s - (%s)\v", Indent(depth).c_str(),
                    CmSignal::DecoratedNameOf(dependent).c_str(), CmSignal::DecoratedNameOf(target).c_str(), CmSignal::DecoratedNameOf(GetPendingSource(dependent)).c_str());
        }
        if (!qualifies)
            continue;
        // The dependent operation also exempts the step from the lock test in ResolveConnect: the
        // dependent keeps its logical source, only the signal behind it changes.
        ScopedOperation dependentOperation(request, eeConnectDependent);
        CmSignal* checked = target;
        if (dependent->CheckSwitchAllowed(request, checked) != eeConnect_Success)
            continue;
        if (checked == target)
            MV_CONNECT_TRACE(kTraceConnects, "\v%s   Virtual Dependency: %s <== %s\v", Indent(depth).c_str(), CmSignal::DecoratedNameOf(dependent).c_str(),
                    CmSignal::DecoratedNameOf(target).c_str());
        else
            MV_CONNECT_TRACE(kTraceConnects, "\v%s   Virtual Dependency: %s <== %s - ~CAWarning \"Blind Target Return\" Ignored (%s)\v",
                    Indent(depth).c_str(), CmSignal::DecoratedNameOf(dependent).c_str(), CmSignal::DecoratedNameOf(target).c_str(), CmSignal::DecoratedNameOf(checked).c_str());
        // The virtual target stays the source even when the check proposed another one; that
        // proposal only appears in the trace.
        if (Descend(request, dependent, target, depth + 1))
            return true;
    }
    return false;
}

/// Emulated 1:1 and 4-wire returns; 0, eeConnect_FailedLocked or eeConnect_Failed (depth).
int32_t ResolveOneToOne(CQueued_Connect* request, CmSignal* target, CmSignal* source, int32_t depth, int32_t op)
{
    CmLayer* layer = target->GetLayer();
    // A layer without a park signal has nowhere to send a displaced target, so the emulation does
    // not apply. Blind sources and tie-line targets are also exempt.
    if (source->IsBlindSource() || target->IsTieLine() || !layer || !layer->GetParkSignal())
        return 0;
    bool oneToOne = layer->IsOneToOneEmulated() && !target->IsInvertTargetSwitching();
    bool invertedPair = false;
    // An inverted target switches the emulation off for itself, but an inverted source and target
    // together turn it on whatever the layer says. For example, on an emulated layer an inverted
    // target with an ordinary source is not 1:1, while two inverted signals are.
    if (source->IsInvertSourceSwitching() && target->IsInvertTargetSwitching())
    {
        oneToOne = !oneToOne;
        invertedPair = true;
    }
    if (oneToOne)
    {
        ScopedOperation disconnect(request, eeDisconnect);
        // Together with the test below this keeps only partners of the target's own kind: a
        // virtual target displaces virtual ones, a physical target physical ones, whichever kind
        // the source is.
        const bool same = IsVirtualKind(target) == IsVirtualKind(source);
        for (CmSignal* partner : Dependents(source))
        {
            if (partner == target || (IsVirtualKind(source) == IsVirtualKind(partner)) != same || partner->IsTieLine() ||
                partner->IsInvertTargetSwitching() != invertedPair || partner->GetUpstreamSource() != source)
                continue;
            // One locked partner refuses the connect, since the source would otherwise feed two
            // targets. Partners earlier in the loop are already in the list by then, but at depth
            // 0 the result keeps ExecuteConnect from applying any step.
            if (IsLockedAgainstRequester(partner, request->GetRequester()))
            {
                MV_CONNECT_TRACE(kTraceConnects, "\v%s   1:1; %s / %s - Locked\v", Indent(depth).c_str(), CmSignal::DecoratedNameOf(source).c_str(),
                        CmSignal::DecoratedNameOf(partner).c_str());
                return eeConnect_FailedLocked;
            }
            MV_CONNECT_TRACE(kTraceConnects, "\v%s   1:1; %s / %s\v", Indent(depth).c_str(), CmSignal::DecoratedNameOf(source).c_str(), CmSignal::DecoratedNameOf(partner).c_str());
            // A partner without a disconnect source is harmless here: ResolveConnect answers a
            // null source with 0 and records nothing.
            if (Descend(request, partner, partner->GetDisconnectSource(), depth + 1))
                return eeConnect_Failed;
        }
    }
    // The rest releases the slot pairs of the target's old source. A 4-wire target needs this even
    // where 1:1 does not apply.
    if (!oneToOne && !target->IsFourWire())
        return 0;
    ScopedOperation disconnect(request, eeDisconnect);
    CmSignal* upstream = target->GetUpstreamSource();
    // An insert keeps the old source in the path, so its slots must not be released. A remove
    // arrives here as an insert and is skipped in the same way.
    if (!upstream || op == eeInsert)
        return 0;
    MV_CONNECT_TRACE(kTraceConnects, "\v%s   xDisconnect: > %s <== %s\v", Indent(depth).c_str(), CmSignal::DecoratedNameOf(target).c_str(),
            CmSignal::DecoratedNameOf(upstream).c_str());
    CMatrix_SignalConnectCollection rules;
    ForEachSlotPair(request, target, upstream, depth, [&](const SlotPair& pair, int) {
        // A 4-wire return is released only while it still carries this target's signal; if another
        // has taken it over, it is left alone.
        if (pair.isReturn && target->IsFourWire() && pair.target->GetUpstreamSource() != pair.source)
            return;
        MV_CONNECT_TRACE(kTraceConnects, "\v%s   ------: > %s <== %s\v", Indent(depth).c_str(), CmSignal::DecoratedNameOf(pair.target).c_str(),
                CmSignal::DecoratedNameOf(pair.source).c_str());
        if (CmSignal* disconnect = pair.target->GetDisconnectSource())
            rules.Add(eeConnect, pair.target, disconnect);
    });
    return ApplyRuleList(request, rules, depth) ? eeConnect_Failed : 0;
}

}  // namespace

// Adds one pair to the request's list and resolves what follows from it. Depth 0 is the requested
// pair, deeper levels come from the rules. Returns 0 when done or when there is nothing to do,
// eeConnect_FailedLocked when a lock refuses the pair, and eeConnect_Failed when the chain became
// too deep, which the rules pass up until the whole request is given up.
int32_t ResolveConnect(CQueued_Connect* request, CmSignal* target, CmSignal* source, int32_t depth)
{
    if (!request || !source)
        return 0;
    // The backstop for chains that keep producing new pairs; without it such a chain would recurse
    // until the stack is used up.
    if (depth > kMaxResolveDepth)
    {
        TraceHighlighted("\v%s   ~CAFollow:  Dependency chain to deep!\v", Indent(depth).c_str());
        return eeConnect_Failed;
    }
    // Read once and kept, because a rule below can change the request's operation; the rules
    // chosen for this pair depend on the one it arrived with.
    const int32_t op = request->GetOperation();
    const bool inbound = request->HasFlag(kConnectFlagInbound);
    if (!target)
        return 0;
    if (op != eeConnectDependent && !request->HasFlag(kConnectFlagLockOverride) &&
        IsLockedAgainstRequester(target, request->GetRequester()))
    {
        // A locked follower is simply left out; the requested target itself fails the request.
        if (depth == 0)
        {
            MV_CONNECT_TRACE(kTraceConnects, "\v-- Failed:  %s <== %s - Target is locked\v", CmSignal::DecoratedNameOf(target).c_str(), CmSignal::DecoratedNameOf(source).c_str());
            return eeConnect_FailedLocked;
        }
        return 0;
    }

    CMatrix_SignalConnectCollection& list = request->GetConnectList();
    // A pair the list refuses ends its branch before any rule runs, which keeps signals that
    // follow each other from recursing endlessly.
    if (!list.Add(op, target, source))
    {
        if (!list.IsEmpty())
            MV_CONNECT_TRACE(kTraceConnects, "\v%s  (Follow: %s <== %s (%s))\v", Indent(depth).c_str(), CmSignal::DecoratedNameOf(target).c_str(),
                    CmSignal::DecoratedNameOf(source).c_str(), GetConnectOperationName(op));
        return 0;
    }
    if (list.Count() > 1)
        MV_CONNECT_TRACE(kTraceConnects, "\v%s   Follow:  %s <== %s [%s]\v", Indent(depth).c_str(), CmSignal::DecoratedNameOf(target).c_str(),
                CmSignal::DecoratedNameOf(source).c_str(), GetConnectOperationName(op));

    if (ResolveFollowers(request, target, source, depth, inbound))
        return eeConnect_Failed;

    // Pool handles, talk-back and device slots are the consequences of a request. A report
    // describes what a router has already done, so for it only followers and virtual dependents
    // are resolved.
    if (!inbound)
    {
        if (ResolvePoolHandleTarget(request, target, source, depth, op))
            return eeConnect_Failed;
        ResolveTalkback(request, target, source, op);
        bool giveUp = false;
        switch (op)
        {
        case eeConnect:
        case eeConnectDependent:
            giveUp = ResolvePseudoConnect(request, target, source, depth, op);
            break;
        case eeInsert:
            giveUp = ResolvePseudoInsert(request, target, source, depth, op);
            break;
        case eeRemove:
            giveUp = ResolvePseudoRemove(request, source, depth);
            // The request goes on as an insert (the emulated 1:1 rule below skips it).
            request->SetOperation(eeInsert);
            break;
        case eeDisconnect:
            giveUp = ResolvePseudoDisconnect(request, target, depth);
            break;
        default:
            break;
        }
        if (giveUp)
            return eeConnect_Failed;
    }

    if (ResolveVirtualDependents(request, target, depth))
        return eeConnect_Failed;

    // The operation is read again on purpose, so that a remove, changed to an insert above,
    // reaches the 1:1 rule as one.
    if (!inbound)
        return ResolveOneToOne(request, target, source, depth, request->GetOperation());
    return 0;
}

// Runs a request from start to end: resolve, order, apply. Nothing is applied when the resolution
// fails. Once applying has begun, a failing step does not stop the others, and the first failure
// becomes the result.
int32_t ExecuteConnect(CQueued_Connect* request)
{
    CmSignal* target = request ? request->GetTarget() : nullptr;
    CmSignal* source = request ? request->GetSource() : nullptr;
    if (!target || !source)
        return eeConnect_Failed;
    // Checked before the salvo is opened, so a deferred request leaves the routers untouched and
    // needs no closing call.
    if (IsDeferredByModule(target, request) || IsDeferredByModule(source, request))
        return eeConnect_Deferral;

    BeginSalvoAll();
    MV_CONNECT_TRACE(kTraceConnects, "\v---Connect:  %s <== %s %016" PRIx64 " (%s) %s\v", CmSignal::DecoratedNameOf(target).c_str(), CmSignal::DecoratedNameOf(source).c_str(),
            request->GetSlotMask(), GetConnectOperationName(request->GetOperation()),
            FormatDateTime(request->GetRequestTime()).c_str());
    int32_t result = ResolveConnect(request, target, source, 0);
    if (result == eeConnect_Success)
    {
        MV_CONNECT_TRACE(kTraceConnects, "\v---\v");
        // A step that feeds another step's source goes before it.
        std::vector<const CMatrix_SignalConnect*> work;
        for (const auto& record : request->GetConnectList())
        {
            // Each record goes in front of the first step that uses its target as source, or at
            // the end if there is none. With Mon <== X already in the list, X <== Cam is placed
            // before it, so X carries Cam when Mon is switched to it.
            auto at = work.begin();
            while (at != work.end() && (*at)->m_pSource != record->m_pTarget)
                ++at;
            // The pointers belong to the request's connect list, which therefore must not lose
            // records until the loop below is done.
            work.insert(at, record.get());
        }
        request->AddFlags(kConnectFlagApplying);
        for (const CMatrix_SignalConnect* record : work)
        {
            // ApplyConnect sees the operation under which the record was made, not the one the
            // request arrived with. The request keeps the last record's kind afterwards.
            request->SetOperation(record->m_Kind);
            const int32_t step = ApplyConnect(request, record->m_pTarget, record->m_pSource, record->m_pVia, false);
            if (step == eeConnect_Success)
                continue;
            MV_CONNECT_TRACE(kTraceConnects, "\v-- todo Aborted...\v");
            // The remaining steps are still applied; the request reports its first failure.
            if (result == eeConnect_Success)
                result = step;
        }
    }
    if (result != eeConnect_Success)
        MV_CONNECT_TRACE(kTraceConnects, "\v ** Failed: %s\v", GetConnectResultName(result));
    MV_CONNECT_TRACE(kTraceConnects, "\v-------\v");
    // Reached on success and failure alike, so the salvo opened above is closed in both cases.
    ExecuteSalvoAll();
    return result;
}
