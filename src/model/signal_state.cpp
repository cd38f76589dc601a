// CmSignal_State: sources, upstream resolution, n:n sources, connect set, pending request and
// route, signal connect records. The derived views of the chains (origin, holds, pool use,
// groups, fed targets, caches) are in signal_chain.cpp.
#include "model/signal_state.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "core/cx_time.h"
#include "core/notification_queue.h"
#include "core/precise_clock.h"
#include "core/seam_registry.h"
#include "core/trace.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/signal.h"

// Keeps what feeds one signal: the direct source, and the upstream source found by looking behind
// it. A source change enters at SetSource, which moves holds, list links and the layer index;
// ResolveUpstreamSource then picks the upstream from the recorded connects, SetUpstreamSource
// applies it, and PropagateToFedTargets repeats the resolve for the states fed from here.
// ApplyConnect only records a connect, and resolves when it concerns the current source. These
// calls nest while holding the state's write lock, so that lock has to be re-entrant. The feeder
// lists run through several states and are guarded by one shared mutex instead.
MV_IMPLEMENT_RUNTIMECLASS_(CmSignal_State, CMatrix_Component, 1, nullptr)

namespace {

// Hooks into other parts of the program. An entry may be unset, so each call is preceded by a test
// of its pointer.
CmSignalStateServices g_StateServices;

// Signals whose state exists. Connect-set entries hold plain pointers; an entry's via is
// checked here before it becomes an upstream source, so a signal destroyed since the connect
// was recorded is never used.
std::mutex g_LiveSignalsSection;
// Built on first use, so a signal created by a static initializer elsewhere finds the set ready.
// Callers hold g_LiveSignalsSection while they use the reference.
std::unordered_set<const CmSignal*>& LiveSignals()
{
    static std::unordered_set<const CmSignal*> s_Live;
    return s_Live;
}

// A state may have no owner, so null is ignored and never enters the set; IsUsableSignal relies on
// that to answer false for null.
void RegisterLiveSignal(const CmSignal* signal)
{
    if (!signal)
        return;
    std::lock_guard<std::mutex> hold(g_LiveSignalsSection);
    LiveSignals().insert(signal);
}

void UnregisterLiveSignal(const CmSignal* signal)
{
    if (!signal)
        return;
    std::lock_guard<std::mutex> hold(g_LiveSignalsSection);
    LiveSignals().erase(signal);
}

// Guards writes to the layer's source index table: without a layer, or with a negative index, the
// signal has no slot to write to.
bool SitsInTargetLayer(const CmSignal* signal)
{
    return signal && signal->IsTarget() && signal->GetLayer() && signal->GetLayerIndex() >= 0;
}

}  // namespace

// Hands back the replaced table so that a caller can put it back later.
CmSignalStateServices SetSignalStateServices(const CmSignalStateServices& services)
{
    CmSignalStateServices previous = g_StateServices;
    g_StateServices = services;
    return previous;
}

const CmSignalStateServices& GetSignalStateServices()
{
    return g_StateServices;
}

bool CmSignal_State::IsUsableSignal(const CmSignal* signal)
{
    {
        // The address is looked up before anything is read through it, because the signal may
        // already be destroyed and IsDeletePending would then read freed memory.
        std::lock_guard<std::mutex> hold(g_LiveSignalsSection);
        if (!LiveSignals().contains(signal))
            return false;
    }
    return !signal->IsDeletePending();
}

// Name for trace lines, where the brackets tell the kind of signal. The first matching test wins,
// so a pooled signal shows as [A] even when it is concealed too. A plain signal A gives "A" in
// quotes, a concealed one *A*, a switched virtual one {A}, and one that is both *{A}*.
std::string CmSignal_State::DecoratedName(const CmSignal* signal)
{
    if (!signal)
        return "{null}";
    const std::string& name = signal->GetName();
    if (signal->IsPooled())
        return "[" + name + "]";
    if (signal->IsTieLine())
        return "<" + name + ">";
    if (signal->IsPoolHandleSignal())
        return "{{" + name + "}}";
    const bool concealed = signal->IsConcealed();
    const bool switchedVirtual = signal->IsSwitchedVirtual();
    if (concealed && switchedVirtual)
        return "*{" + name + "}*";
    if (concealed)
        return "*" + name + "*";
    if (switchedVirtual)
        return "{" + name + "}";
    return "\"" + name + "\"";
}

// Swaps a pool handle for the member the hook names. Without a hook or a member the handle itself
// comes back, so the result is null only for a null argument.
CmSignal* CmSignal_State::ResolvePoolHandle(CmSignal* signal)
{
    if (!signal || !signal->IsPoolHandleSignal() || !g_StateServices.poolHandleMember)
        return signal;
    CmSignal* member = g_StateServices.poolHandleMember(signal);
    return member ? member : signal;
}

// --- records -----------------------------------------------------------------------------------

void CMatrix_SignalConnect::Init(int32_t kind, CmSignal* target, CmSignal* source)
{
    m_Time = CxTime::GetCurrentTime();
    m_pSource = source;
    m_pTarget = target;
    m_pVia = nullptr;
    m_Value = 0;
    m_Options = {};
    m_Kind = kind;
}

void CMatrix_SignalConnect::InitWithValue(int32_t kind, CmSignal* target, CmSignal* source, int32_t value,
                                          uint8_t option0)
{
    // Init clears all options and the value, so both are set after it.
    Init(kind, target, source);
    m_Value = value;
    m_Options[0] = option0;
}

// Fills the fields itself instead of calling Init, since the record must carry the ticket's time
// and not the current clock.
void CMatrix_SignalConnect::InitFromTicket(const CxTicket_Connect& ticket, CmSignal* target, CmSignal* source)
{
    m_Time = ticket.GetTimeStamp();
    m_pSource = source;
    m_pTarget = target;
    m_pVia = nullptr;
    m_Value = 0;
    m_Options = {};
    m_Kind = kKindTicket;
}

// --- construction ------------------------------------------------------------------------------

CmSignal_State::SPending::SPending(CComponent* owner)
    : m_Source(owner, eeComponentPointer_Plain),
      m_Requester(owner, eeComponentPointer_Plain),
      m_RouteSource(owner, eeComponentPointer_Plain)
{
}

CmSignal_State::SFedTargets::SFedTargets(CComponent* owner) : m_Targets(owner, eeComponentPointer_Plain) {}

CmSignal_State::CmSignal_State(CmSignal* owner)
    : m_Source(this, eeComponentPointer_Plain),
      m_UpstreamSource(this, eeComponentPointer_Plain),
      m_PreviousUpstreamSource(this, eeComponentPointer_Plain),
      m_OriginCache(this, eeComponentPointer_Plain),
      m_pOwner(owner)
{
    // From here on, connect entries that name the owner as via pass IsUsableSignal.
    RegisterLiveSignal(owner);
}

CmSignal_State::~CmSignal_State()
{
    // Comes first, so that no other state can choose this signal as a via while the rest is taken
    // apart.
    UnregisterLiveSignal(m_pOwner);
    // A target that goes away gives back what it holds, or its sources stayed reserved.
    if (m_pOwner)
    {
        // Holds and pool use are given back while the source pointers are still set; they are
        // reset further down.
        HoldChain(nullptr, false);
        RemovePoolUse(nullptr);
    }
    // Every link aimed at this state goes with it, whatever its pointers say by now: it leaves
    // the lists it is in and its group, and the lists headed here end with it (their members no
    // longer belong to a list).
    Unlink(&CmSignal_State::m_UpstreamLink);
    if (CmSignal* feeder = m_UpstreamSource.Get())
        feeder->NoteFedTally(CmSignal::kUnknownFedTally, 0);  // the owner's words are gone
    {
        // One hold of the mutex covers all four steps. Only the Locked variants may be used
        // inside: Unlink takes the same std::mutex, which is not recursive, and would block for
        // ever.
        std::lock_guard<std::mutex> section(GetChainSection());
        UnlinkLocked(&CmSignal_State::m_SourceLink);
        DissolveHeadedListLocked(&CmSignal_State::m_SourceLink);
        DissolveHeadedListLocked(&CmSignal_State::m_UpstreamLink);
        LeaveGroupLocked();
    }
    if (SPending* pending = m_Pending.Find())
    {
        pending->m_Source.Reset();
        pending->m_Requester.Reset();
        pending->m_RouteSource.Reset();
    }
    m_Source.Reset();
    m_UpstreamSource.Reset();
    m_PreviousUpstreamSource.Reset();
    m_OriginCache.Reset();
    ClearVirtualSources();
    if (SFedTargets* fed = m_FedTargets.Find())
    {
        // The fed target list has a lock of its own, apart from the state's lock slot.
        CxLockGuard hold(&fed->m_Lock, CxLockGuard::eLockWrite);
        fed->m_Targets.RemoveAll();
    }
    if (SKeyPictureCache* cache = m_KeyPictureCache.Find())
        for (auto& picture : cache->m_KeyPictures)
            picture.Reset();
    m_SignalConnects.clear();
    m_ConnectSet.clear();
}

CmSignal_State::SKeyPictureCache::SKeyPictureCache(CComponent* owner)
    : m_KeyPictures{{{owner, eeComponentPointer_Plain},
                     {owner, eeComponentPointer_Plain},
                     {owner, eeComponentPointer_Plain},
                     {owner, eeComponentPointer_Plain},
                     {owner, eeComponentPointer_Plain},
                     {owner, eeComponentPointer_Plain},
                     {owner, eeComponentPointer_Plain},
                     {owner, eeComponentPointer_Plain}}}
{
}

CmSignal_State* CmSignal_State::StateOf(CmSignal* signal)
{
    return signal ? signal->GetState() : nullptr;
}

void CmSignal_State::SetSignal(CmSignal* owner)
{
    // Without this return, setting the same owner again would take it out of the live set for a
    // moment, and another thread could take it for destroyed.
    if (owner == m_pOwner)
        return;
    UnregisterLiveSignal(m_pOwner);
    m_pOwner = owner;
    RegisterLiveSignal(owner);
}

// --- component slots ---------------------------------------------------------------------------

void CmSignal_State::Serialize(CArchive& /*ar*/)
{
}

void CmSignal_State::OnComponentRemoved(CComponent* component)
{
    // The records hold plain pointers, so those naming the component at either end are dropped
    // here. The casts bring both sides to the CComponent base, so that the same object compares
    // equal.
    std::erase_if(m_SignalConnects, [component](const std::unique_ptr<CMatrix_SignalConnect>& record) {
        return static_cast<CComponent*>(record->m_pSource) == component ||
               static_cast<CComponent*>(record->m_pTarget) == component;
    });

    // A feeder that is deleted (not yet destroyed) resets the pointers aimed at it: leave its
    // lists first so that list membership keeps following the sources. A feeder in its
    // destructor has already dissolved its lists.
    if (component->GetMarker() == CComponent::kMarkerDestroyed)
        return;
    if (m_UpstreamSource == component)
    {
        Unlink(&CmSignal_State::m_UpstreamLink);
        if (CmSignal* feeder = m_UpstreamSource.Get())
            feeder->NoteFedTally(CmSignal::kUnknownFedTally, 0);
    }
    if (m_Source == component)
        Unlink(&CmSignal_State::m_SourceLink);
    if (m_OriginCache == component)
        m_bLayerFlagsDirty.store(true, std::memory_order_release);
}

std::string CmSignal_State::GetTypeName() const
{
    return "Signal State";
}

CMatrix* CmSignal_State::GetOwnerMatrix() const
{
    return m_pOwner ? m_pOwner->GetMatrix() : nullptr;
}

// --- accessors ---------------------------------------------------------------------------------

CmSignal* CmSignal_State::GetSource() const
{
    return m_Source.Get();
}

CmSignal* CmSignal_State::GetUpstreamSource() const
{
    return m_UpstreamSource.Get();
}

CmSignal* CmSignal_State::GetPreviousUpstreamSource() const
{
    return m_PreviousUpstreamSource.Get();
}

CmSignal* CmSignal_State::GetRequestedSource() const
{
    // Null means either that nothing was ever pending or that no source is set. The deadline is
    // not looked at here.
    const SPending* pending = m_Pending.Find();
    return pending ? pending->m_Source.Get() : nullptr;
}

CmSignal* CmSignal_State::GetRouteSource() const
{
    // Still gives the route source after its deadline has passed; a caller that needs a live route
    // also asks IsRoutePending, as AddSignalConnect does.
    return RouteSourceOrNull();
}

CmSignal* CmSignal_State::RouteSourceOrNull() const
{
    const SPending* pending = m_Pending.Find();
    return pending ? pending->m_RouteSource.Get() : nullptr;
}

// --- pending request and route -----------------------------------------------------------------

void CmSignal_State::SetPendingRequest(CMatrix_Component* requester, CmSignal* source)
{
    SPending& pending = PendingForWrite();
    pending.m_Source = source;
    pending.m_Requester = requester;
    // Stored last and with release order, so that source and requester are in place before the new
    // deadline can be seen.
    pending.m_Deadline.store(CxTime::GetCurrentTime() + kPendingRequestTicks, std::memory_order_release);
}

void CmSignal_State::SetPendingRoute(CMatrix_Component* /*requester*/, CmSignal* expected)
{
    // Writes only the route fields. A pending request in the same block keeps its source and
    // deadline, so the two can run side by side.
    SPending& pending = PendingForWrite();
    pending.m_RouteSource = expected;
    pending.m_RouteDeadline.store(CxTime::GetCurrentTime() + kRouteValidityTicks, std::memory_order_release);
}

bool CmSignal_State::IsRoutePending() const
{
    // Zero stands for no route. The end is exclusive: with a deadline of 1000 the route is pending
    // at 999 and no longer at 1000.
    const uint64_t deadline = PendingTime(&SPending::m_RouteDeadline);
    return deadline != 0 && deadline > CxTime::GetCurrentTime();
}

// --- time stamps -------------------------------------------------------------------------------

namespace {

// Raises `value` to `time` when later; true when it rose.
bool RaiseTo(std::atomic<uint64_t>& value, uint64_t time)
{
    uint64_t current = value.load(std::memory_order_acquire);
    while (time > current)
    {
        // A failed exchange reloads current, so the loop tests again against what another thread
        // stored. With value 5 and time 8, if 9 gets in first, current becomes 9, the loop ends
        // and the result is false: the value never goes back.
        if (value.compare_exchange_weak(current, time, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

}  // namespace

// The change time follows the later of the request and report times. With request 100 and report
// and change at 120, a call with 110 raises the request time, leaves the change time at 120 and
// still returns true. An equal time returns false, which SetUpstreamSource takes as nothing new.
bool CmSignal_State::UpdateRequestTime(uint64_t time)
{
    if (!RaiseTo(m_RequestTime, time))
        return false;
    RaiseTo(m_ChangeTime, time);
    return true;
}

bool CmSignal_State::UpdateReportTime(uint64_t time)
{
    if (!RaiseTo(m_ReportTime, time))
        return false;
    RaiseTo(m_ChangeTime, time);
    return true;
}

bool CmSignal_State::PublishTimes()
{
    bool changed = false;
    auto publish = [&changed](std::atomic<uint64_t>& published, const std::atomic<uint64_t>& value) {
        const uint64_t now = value.load(std::memory_order_acquire);
        // The exchange returns what was published before, so a difference in just one of the three
        // times is enough to touch the owner. SetSource also uses the result to decide whether to
        // store the virtual state.
        if (published.exchange(now, std::memory_order_acq_rel) != now)
            changed = true;
    };
    publish(m_PublishedChangeTime, m_ChangeTime);
    publish(m_PublishedRequestTime, m_RequestTime);
    publish(m_PublishedReportTime, m_ReportTime);
    if (changed && m_pOwner)
        m_pOwner->Touch(0, 2);
    return changed;
}

// --- connect set -------------------------------------------------------------------------------

SSignalConnect* CmSignal_State::AddVirtualSource(CmSignal* source, CmSignal* via, uint64_t time)
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    return AddVirtualSourceLocked(source, via, time);
}

// The caller holds the write lock. The returned pointer leads into the set's own storage, so it is
// good only until the set changes again. New entries go in ahead of older ones: adding time 40 to
// entries of 50 and 30 gives 50, 40, 30.
SSignalConnect* CmSignal_State::AddVirtualSourceLocked(CmSignal* source, CmSignal* via, uint64_t time)
{
    // One walk: the entry to refresh wins wherever it lies; otherwise the new entry goes before
    // the first entry that is older (or as old, of the same source, when the source is not its
    // own via).
    const size_t count = m_ConnectSet.size();
    // Stays at count while no place is found, which makes the insert below an append.
    size_t at = count;
    for (size_t i = 0; i < count; ++i)
    {
        SSignalConnect& entry = m_ConnectSet[i];
        if (entry.pSource == source && entry.pVia == via && time >= entry.time)
        {
            entry.time = time;
            return &entry;
        }
        // On equal times, an entry with a separate via goes ahead of the direct one. With {A, via
        // A, 100} present, {A, via V, 100} lands before it, and ResolveUpstreamSource, which takes
        // the first usable match, ends up with V.
        if (at == count && (entry.time < time || (entry.time == time && entry.pSource == source && source != via)))
            at = i;
    }
    return &*m_ConnectSet.insert(m_ConnectSet.begin() + static_cast<std::ptrdiff_t>(at), SSignalConnect{source, via, time});
}

std::vector<SSignalConnect> CmSignal_State::GetConnectSet() const
{
    // The caller gets a copy made under the lock, so it can walk it while connects keep arriving.
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return {m_ConnectSet.begin(), m_ConnectSet.end()};
}

// Drops expired entries from index `from` onwards; those before it stay whatever their age. The
// caller holds the write lock.
void CmSignal_State::PurgeConnectSet(size_t from)
{
    if (from >= m_ConnectSet.size())
        return;
    const uint64_t now = CxTime::GetCurrentTime();
    const uint64_t expiry = kConnectExpiryMs * kTicksPerMillisecond;
    const auto kept = std::remove_if(m_ConnectSet.begin() + static_cast<std::ptrdiff_t>(from), m_ConnectSet.end(),
                                     [now, expiry](const SSignalConnect& entry) {
                                         // Entries with time 0 never expire. The test now >=
                                         // entry.time comes before the subtraction because the
                                         // times are unsigned: a stamp slightly in the future
                                         // would otherwise wrap to a huge age and be dropped at
                                         // once.
                                         return entry.time != 0 && now >= entry.time && now - entry.time >= expiry;
                                     });
    // After the erase, storage is given back only when the set is less than a quarter full. If a
    // capacity of 64 is above kConnectSetKeptCapacity, 15 entries shrink it (60 < 64) and 16 do
    // not.
    m_ConnectSet.erase(kept, m_ConnectSet.end());
    // A burst that filled the set once does not keep its storage for ever.
    if (m_ConnectSet.capacity() > kConnectSetKeptCapacity && m_ConnectSet.size() * 4 < m_ConnectSet.capacity())
        m_ConnectSet.shrink_to_fit();
}

// --- applying connects and source changes ------------------------------------------------------

void CmSignal_State::ApplyConnect(CxTicket_Connect* ticket, CmSignal* source, CmSignal* via)
{
    // A tie line needs no connect set: ResolveUpstreamSource works out its upstream from its
    // source alone.
    if (!m_pOwner || m_pOwner->IsTieLine())
        return;
    // The connect set is read from other threads (GetConnectSet): changes hold the lock.
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    std::optional<CxTicket_Connect> local;  // a clock read only for a change made without a ticket
    if (!ticket)
        ticket = &local.emplace(CxTime::GetCurrentTime());
    // A connect without a carrier counts as direct, with the source as its own via.
    if (!via)
        via = source;

    // Connects name the signal behind a tie line and not the line, so the comparison has to use
    // the line's upstream source.
    CmSignal* reference = m_Source.Get();
    if (reference && reference->IsTieLine())
        reference = reference->GetState()->GetUpstreamSource();
    // Recorded before resolving, because the resolve reads the set. A connect for some other
    // source just waits there until that source is chosen.
    AddVirtualSourceLocked(source, via, ticket->GetTimeStamp());
    if (source == reference)
        ResolveUpstreamSource(ticket, true);
}

void CmSignal_State::SetSource(CxTicket_Connect* ticket, CmSignal* source)
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    // Declared at function scope because ticket points into it until the function returns.
    std::optional<CxTicket_Connect> local;
    if (!ticket)
        ticket = &local.emplace(CxTime::GetCurrentTime());
    ticket->AddTouchedSignal(m_pOwner);

    if (m_pOwner->IsSwitchedVirtual())
    {
        // A switched virtual signal has no separate direct source here: m_Source stays untouched
        // and the request goes straight to the upstream side.
        SetVirtualSource(ticket, source);
        return;
    }

    const uint64_t time = ticket->GetTimeStamp();
    CmSignal* old = m_Source.Get();
    if (source == old)
    {
        // The same source reported again only moves the report time; links, holds and the upstream
        // source stay as they are.
        UpdateReportTime(time);
    }
    else
    {
        // The hold chain is released while m_Source still names the old source, and taken again
        // only once the new one is in place. In the other order the wrong chain would be given
        // back.
        ReleaseHoldChain(ticket);
        CmLayer* layer = SitsInTargetLayer(m_pOwner) ? m_pOwner->GetLayer() : nullptr;
        if (old)
        {
            InvalidateFedTargets();
            Unlink(&CmSignal_State::m_SourceLink);
            // The slot is cleared first and gets an index again only if the new source has one in
            // this layer, so no index of the old source can linger.
            if (layer)
                layer->SetTargetSourceIndex(m_pOwner->GetLayerIndex(), -1);
            old->GetState()->InvalidateFedTargets();
            old->GetState()->DropFedKeyBitmaps();
        }
        m_Source = source;
        UpdateReportTime(time);
        InvalidateCaches();
        if (source)
        {
            TakeHoldChain(ticket);
            LinkInto(source->GetState(), &CmSignal_State::m_SourceLink);
            if (layer)
            {
                const int32_t index = source->GetLayerInfoIndex(layer);
                if (index >= 0)
                    layer->SetTargetSourceIndex(m_pOwner->GetLayerIndex(), index);
            }
            source->GetState()->InvalidateFedTargets();
            source->GetState()->DropFedKeyBitmaps();
            InvalidateFedTargets();
        }
        // With a null source this returns at once, and the upstream source stays as it was. Reset
        // therefore clears the upstream itself.
        ResolveUpstreamSource(ticket, false);
    }

    SPending* pending = m_Pending.Find();
    // The awaited source has arrived, so the route now runs for kRouteArrivedTicks from this
    // moment. IsRoutePending keeps a route that has already expired from being revived.
    if (source && pending && pending->m_RouteSource == source && IsRoutePending())
        pending->m_RouteDeadline.store(CxTime::GetCurrentTime() + kRouteArrivedTicks, std::memory_order_release);
    if (PublishTimes() && g_StateServices.storeVirtualState)
        g_StateServices.storeVirtualState(m_pOwner);
}

// Returns true when the upstream was replaced or, for the same upstream, when the request time
// rose. Caches, the queued request and the stored state are dealt with in either case.
bool CmSignal_State::SetUpstreamSource(CxTicket_Connect* ticket, CmSignal* upstream)
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    std::optional<CxTicket_Connect> local;
    if (!ticket)
        ticket = &local.emplace(CxTime::GetCurrentTime());

    const uint64_t time = ticket->GetTimeStamp();
    CmSignal* previous = m_UpstreamSource.Get();
    bool changed = false;
    if (previous != upstream)
    {
        if (previous)
        {
            // Pool use, list link and tally of the old feeder are undone while m_UpstreamSource
            // still points at it; the matching steps for the new feeder come after the pointer has
            // changed.
            RemovePoolUse(ticket);
            InvalidateFedTargets();
            Unlink(&CmSignal_State::m_UpstreamLink);
            // The owner's fed tally moves between the feeders: (tally, 0) takes it from the old
            // one, and (0, tally) below gives it to the new one.
            previous->NoteFedTally(m_pOwner->GetFedTally(), 0);
            FeederChanged(previous, ticket);
        }
        m_PreviousUpstreamSource = previous;
        m_UpstreamSource = upstream;
        RegroupUnderUpstream();
        // The result is not used: a different upstream is applied even with an older stamp, and
        // the request time then keeps its later value.
        UpdateRequestTime(time);
        ticket->RecordConnect(m_pOwner, upstream);
        if (!upstream)
        {
            NotifyNodeOfSource(previous);
        }
        else
        {
            AddPoolUse(ticket);
            LinkInto(upstream->GetState(), &CmSignal_State::m_UpstreamLink);
            upstream->NoteFedTally(0, m_pOwner->GetFedTally());
            FeederChanged(upstream, ticket);
            if (previous)
                NotifyNodeOfSource(previous);
            NotifyNodeOfSource(upstream);
            if (g_StateServices.takeSourceTally)
                g_StateServices.takeSourceTally(m_pOwner, ticket);
            m_pOwner->DropGeneratedPictures();
            InvalidateFedTargets();
            m_pOwner->CheckPersistentSource();
        }
        PublishTimes();
        m_pOwner->FireTriggerEvent(kEventSourceChanged);
        // This second event is left out for a blind source and for the owner's disconnect source,
        // so listeners to it see only real sources.
        if (upstream && !upstream->IsBlindSource() && !m_pOwner->IsDisconnectSource(upstream))
            m_pOwner->FireTriggerEvent(kEventSourceChangeNotBlind);
        CountSignalPresentationChange(m_pOwner);
        m_pOwner->NotifyChanged(2);
        if (previous)
            previous->NotifyChanged(4);
        if (upstream)
            upstream->NotifyChanged(4);
        changed = true;
    }
    else
    {
        // The same upstream counts as an update only with a later stamp. A repeat with an equal or
        // older time sends no event and records no connect.
        changed = UpdateRequestTime(time);
        if (changed)
            ticket->RecordConnect(m_pOwner, upstream);
    }

    if (changed)
    {
        m_pOwner->NotifyModules(2);
        m_pOwner->FireTriggerEvent(kEventSourceUpdate);
    }
    InvalidateCaches();
    m_pOwner->RemoveQueuedRequest(upstream);
    if (m_pOwner->IsSwitchedVirtual() && g_StateServices.pulseNodeGpis)
        g_StateServices.pulseNodeGpis(m_pOwner, GetRequestTime());
    if (g_StateServices.storeVirtualState)
        g_StateServices.storeVirtualState(m_pOwner);
    return changed;
}

// Returns whether a recorded connect matched, not whether the upstream changed; for a tie line it
// is therefore false even when an upstream was set. With onlyIfRecorded, nothing is applied when
// no usable entry exists.
bool CmSignal_State::ResolveUpstreamSource(CxTicket_Connect* ticket, bool onlyIfRecorded)
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    CmSignal* source = m_Source.Get();
    if (!source)
        return false;
    std::optional<CxTicket_Connect> local;  // stamped only when no ticket comes with the call
    if (!ticket)
        ticket = &local.emplace(CxTime::GetCurrentTime());
    ticket->AddTouchedSignal(m_pOwner);

    CmSignal* candidate = source;
    CmSignal* upstream = nullptr;
    uint64_t time = 0;
    bool found = false;

    if (m_pOwner->IsTieLine())
    {
        // A tie line fed by another tie line takes over that line's upstream, so the result names
        // the signal behind the lines. Its time is the report time, as there is no connect to take
        // one from.
        upstream = source->IsTieLine() ? source->GetState()->GetUpstreamSource() : source;
        time = GetReportTime();
    }
    else
    {
        if (source->IsTieLine())
        {
            // Connects are recorded for the signal behind the line, so that signal is searched
            // for, with a pool handle replaced by its member. It may be null, and then the
            // fallback to the direct source further down is skipped.
            CmSignal* substitute = ResolvePoolHandle(source->GetState()->GetUpstreamSource());
            TracePlain("\v~CF>>> %s: Subsitute:  %s / %s\v", DecoratedName(m_pOwner).c_str(),
                       DecoratedName(source->GetState()->GetSource()).c_str(), DecoratedName(substitute).c_str());
            candidate = substitute;
        }
        // The index moves on only past entries that stay; after an erase the next entry already
        // sits at i.
        for (size_t i = 0; i < m_ConnectSet.size();)
        {
            const SSignalConnect& entry = m_ConnectSet[i];
            if (entry.pSource != candidate)
            {
                ++i;
                continue;
            }
            // A via equal to the candidate is the source itself and needs no lookup; any other
            // carrier must still be alive.
            if (entry.pVia != candidate && !IsUsableSignal(entry.pVia))
            {
                // The carrier of this connect is gone: the entry can never apply again.
                m_ConnectSet.erase(m_ConnectSet.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            found = true;
            // Via and time are copied out before the purge, which may shrink the storage and leave
            // `entry` dangling.
            upstream = entry.pVia;
            time = entry.time;
            // Only entries behind the match may expire, so the connect in use survives however old
            // it is.
            PurgeConnectSet(i + 1);
            break;
        }
    }

    if (!upstream && candidate)
    {
        if (onlyIfRecorded)
            return found;
        PurgeConnectSet(0);
        // Without a usable connect the direct source is taken as the upstream, even when it is a
        // tie line. Time 0 cannot raise the request time, so it never outranks a real connect.
        upstream = source;
        time = 0;
    }

    // Overwrites the caller's stamp with the time of the connect found. A caller that still needs
    // its own time has to read it before this call, as SetSource does.
    ticket->SetTimeStamp(time);
    SetUpstreamSource(ticket, upstream);
    InvalidateCaches();
    // Runs even if the upstream is unchanged, since the fed states still have caches to drop.
    PropagateToFedTargets(ticket, upstream);
    if (g_StateServices.pulseNodeGpis)
        g_StateServices.pulseNodeGpis(m_pOwner, std::max(GetRequestTime(), GetReportTime()));
    PublishTimes();
    return found;
}

void CmSignal_State::PropagateToFedTargets(CxTicket_Connect* ticket, CmSignal* upstream)
{
    // Most signals feed nothing: one look at both lists spares the walk and its snapshots.
    if (!FeedsAnyState())
        return;
    // Breadth-first walk from the owner. The vector grows while it is being walked, so it is
    // indexed and not iterated. The visit set lets each signal in only once, so a ring of
    // concealed signals cannot keep the walk going.
    std::vector<CmSignal*> work{m_pOwner};
    VisitSet queued{m_pOwner};
    for (size_t i = 0; i < work.size(); ++i)
    {
        CmSignal_State* feeder = work[i]->GetState();
        // Members may move to other lists while they are processed: walk a snapshot.
        const std::vector<CmSignal_State*> bySource = feeder->GetFedByList(false);
        const std::vector<CmSignal_State*> byUpstream = feeder->GetFedByList(true);
        const size_t steps = std::max(bySource.size(), byUpstream.size());
        // Each member may join the touched signals: make room for all of them at once.
        ticket->ReserveTouched(static_cast<int>(std::min<size_t>(
            static_cast<size_t>(ticket->GetTouchedCount()) + bySource.size() + byUpstream.size(), kListWalkLimit)));
        for (size_t step = 0; step < steps; ++step)
        {
            // Takes the two lists in turn: with A, B, C by source and D by upstream, the order is
            // A, D, B, C. The shorter list gives null once it has run out.
            for (CmSignal_State* member : {step < bySource.size() ? bySource[step] : nullptr,
                                           step < byUpstream.size() ? byUpstream[step] : nullptr})
            {
                if (!member)
                    continue;
                CmSignal* target = member->GetSignal();
                if (!target || target == m_pOwner)
                    continue;
                CxLockGuard hold(member->GetLockSlot(), CxLockGuard::eLockWrite);
                member->InvalidateCaches();
                target->DropGeneratedPictures();
                // ResolveUpstreamSource propagates in its turn with this same ticket. Asking the
                // ticket first is what keeps signals that feed each other from being resolved over
                // and over.
                if (ticket->AddTouchedSignal(target))
                {
                    // A tie line gets the upstream directly first: if it has no direct source, the
                    // resolve below returns at once and this is all it receives.
                    if (target->IsTieLine())
                        member->SetUpstreamSource(ticket, upstream);
                    member->ResolveUpstreamSource(ticket, false);
                }
                // Concealed targets join the walk, so that what they feed is refreshed as well;
                // behind other targets the walk does not go on by itself.
                if (target->IsConcealed() && queued.insert(target).second)
                    work.push_back(target);
            }
        }
    }
}

void CmSignal_State::SetVirtualSource(CxTicket_Connect* ticket, CmSignal* source)
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    // Without port sync there is a single source, and the call is a plain change of the upstream.
    if (!m_pOwner->HasVirtualPortSync())
    {
        SetUpstreamSource(ticket, source);
        return;
    }
    const std::string owner = DecoratedName(m_pOwner);
    // Null or a blind source empties the whole n:n set and becomes the upstream itself.
    if (!source || source->IsBlindSource())
    {
        TracePlain("\v~CB*** setVirtual:    %s - n:n - flush \v", owner.c_str());
        ClearVirtualSources();
        SetUpstreamSource(ticket, source);
        return;
    }
    CComponentPointerArray<CmSignal>& virtualSources = VirtualSourcesForWrite();  // a source joins or leaves
    // With port sync the call works as a toggle. Starting empty, A then B gives the set A, B with
    // upstream B; A again removes it and B stays upstream; B again leaves the set empty, and the
    // disconnect source takes over.
    if (virtualSources.IndexOf(source) < 0)
    {
        TracePlain("\v~CB*** setVirtual:    %s - n:n - add %s\v", owner.c_str(), DecoratedName(source).c_str());
        virtualSources.Add(source);
        SetUpstreamSource(ticket, source);
        return;
    }
    TracePlain("\v~CB*** setVirtual:    %s - n:n - remove %s\v", owner.c_str(), DecoratedName(source).c_str());
    virtualSources.RemoveComponent(source);
    CmSignal* next = nullptr;
    // Slots whose component has gone read as null and are passed over; the first live source left
    // becomes the upstream.
    for (const auto& slot : virtualSources)
    {
        if ((next = slot.Get()) != nullptr)
            break;
    }
    SetUpstreamSource(ticket, next ? next : m_pOwner->GetDisconnectSource());
}

// Replaces the n:n set as a whole instead of toggling one member. The upstream is given by the
// caller, not derived from the list, and without port sync the list is ignored.
void CmSignal_State::SyncVirtualSources(CxTicket_Connect* ticket, CmSignal* upstream,
                                        const std::vector<CmSignal*>& sources)
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    std::optional<CxTicket_Connect> local;
    if (!ticket)
        ticket = &local.emplace(CxTime::GetCurrentTime());
    ticket->AddTouchedSignal(m_pOwner);
    if (m_pOwner->HasVirtualPortSync())
    {
        ClearVirtualSources();
        const std::string owner = DecoratedName(m_pOwner);
        std::string text;
        for (CmSignal* source : sources)
        {
            VirtualSourcesForWrite().Add(source);
            // The first source gets the label and later ones an indent of blanks, so the lines
            // make one block and go out in a single trace call.
            text += text.empty() ? "\v~CB*** setVirtual:    " : "\v~CB                   ";
            text += owner + " - n:n - sync " + DecoratedName(source) + "\v";
        }
        if (!text.empty())
            TraceText(text, 'G');
    }
    SetUpstreamSource(ticket, upstream);
}

CComponentPointerArray<CmSignal>& CmSignal_State::VirtualSourcesForWrite()
{
    return m_VirtualSources.Get(this, eeComponentPointer_Plain);
}

void CmSignal_State::ClearVirtualSources()
{
    if (CComponentPointerArray<CmSignal>* sources = m_VirtualSources.Find())
        sources->RemoveAll();
}

// A copy taken under the read lock; slots whose source has gone are left out, so it holds no null.
std::vector<CmSignal*> CmSignal_State::GetVirtualSources() const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    std::vector<CmSignal*> result;
    if (const CComponentPointerArray<CmSignal>* sources = m_VirtualSources.Find())
        for (const auto& slot : *sources)
            if (CmSignal* source = slot.Get())
                result.push_back(source);
    return result;
}

// --- signal connect records --------------------------------------------------------------------

void CmSignal_State::AddSignalConnect(CmSignal* target)
{
    CmSignal* source = m_UpstreamSource.Get();
    if (CmSignal* route = RouteSourceOrNull(); source && source->IsTalkbackSource() && IsRoutePending() && route)
        source = route;
    auto record = std::make_unique<CMatrix_SignalConnect>();
    record->Init(CMatrix_SignalConnect::kKindTalkback, target, source);
    m_SignalConnects.push_back(std::move(record));
}

// Takes out the first record for the target and closes the gap it leaves. With records A to B and
// B to C, taking B returns A to B and turns the other into A to C. Null when no record has that
// target.
std::unique_ptr<CMatrix_SignalConnect> CmSignal_State::TakeSignalConnect(CmSignal* target)
{
    auto it = std::find_if(m_SignalConnects.begin(), m_SignalConnects.end(),
                           [target](const auto& record) { return record->m_pTarget == target; });
    if (it == m_SignalConnects.end())
        return nullptr;
    std::unique_ptr<CMatrix_SignalConnect> taken = std::move(*it);
    // The second search has to start after this erase, which invalidates iterators into the list;
    // the record itself was moved out before it.
    m_SignalConnects.erase(it);
    auto heir = std::find_if(m_SignalConnects.begin(), m_SignalConnects.end(),
                             [target](const auto& record) { return record->m_pSource == target; });
    if (heir != m_SignalConnects.end())
        (*heir)->m_pSource = taken->m_pSource;
    taken->m_Options[1] = 1;
    return taken;
}

void CmSignal_State::ClearSignalConnects()
{
    m_SignalConnects.clear();
}

size_t CmSignal_State::GetSignalConnectCount() const
{
    return m_SignalConnects.size();
}

// --- reset -------------------------------------------------------------------------------------

void CmSignal_State::Reset()
{
    CxTicket_Connect ticket(CxTime::GetCurrentTime());
    // Releases the holds and leaves the source list, but a null source ends the resolve early, so
    // the upstream side is cleared by hand below. For a switched virtual signal m_Source is not
    // touched by this call, hence its own unlink and reset further down.
    SetSource(&ticket, nullptr);
    if (SPending* pending = m_Pending.Find())
        pending->m_RouteSource.Reset();
    Unlink(&CmSignal_State::m_UpstreamLink);
    if (CmSignal* feeder = m_UpstreamSource.Get())
        feeder->NoteFedTally(CmSignal::kUnknownFedTally, 0);
    m_UpstreamSource.Reset();
    Unlink(&CmSignal_State::m_SourceLink);
    m_Source.Reset();
    m_OriginCache.Reset();
    CountSignalPresentationChange(m_pOwner);
    DropKeyBitmaps();
}

// --- intrusive lists ---------------------------------------------------------------------------

std::mutex& CmSignal_State::GetChainSection()
{
    // One mutex for all states, because linking or unlinking one member also writes to its
    // neighbours and to the feeder's head.
    static std::mutex s_Section;
    return s_Section;
}

// Puts this state at the head of the feeder's list of the given kind, leaving any list of that
// kind it was in. One ListLinks does two jobs: `first` heads the list of states fed from here,
// while next, previous and feeder are this state's own place in its feeder's list.
void CmSignal_State::LinkInto(CmSignal_State* feeder, LinkMember list)
{
    if (!feeder)
        return;
    std::lock_guard<std::mutex> section(GetChainSection());
    ListLinks& own = this->*list;
    ListLinks& head = feeder->*list;
    // Already at the head, so nothing moves. A member further back is unlinked and comes to the
    // front.
    if (head.first == this)
        return;
    // Has to run before head.first is read: if this state is in the same list, unlinking may
    // change the head's neighbours.
    UnlinkLocked(list);
    CmSignal_State* first = head.first;
    own.next = first;
    if (first)
        (first->*list).previous = this;
    head.first = this;
    own.feeder = feeder;
}

void CmSignal_State::Unlink(LinkMember list)
{
    std::lock_guard<std::mutex> section(GetChainSection());
    UnlinkLocked(list);
}

// The caller holds the chain mutex. A null feeder means no membership, so a second call does
// nothing.
void CmSignal_State::UnlinkLocked(LinkMember list)
{
    ListLinks& own = this->*list;
    CmSignal_State* feeder = own.feeder;
    if (!feeder)
        return;  // not a member of a list of that kind
    // No previous member means this one is the head, so the feeder's first pointer has to move on
    // instead.
    if (own.previous)
        (own.previous->*list).next = own.next;
    else
        (feeder->*list).first = own.next;
    if (own.next)
        (own.next->*list).previous = own.previous;
    // Clears only the membership. `first` stays, since the states fed from this one are still
    // linked to it.
    own.next = nullptr;
    own.previous = nullptr;
    own.feeder = nullptr;
}

void CmSignal_State::DissolveHeadedListLocked(LinkMember list)
{
    CmSignal_State* member = (this->*list).first;
    (this->*list).first = nullptr;
    for (size_t steps = 0; member && steps < kListWalkLimit; ++steps)
    {
        ListLinks& links = member->*list;
        // Steps on before next is cleared, or the walk would end after one member.
        member = links.next;
        links.next = nullptr;
        links.previous = nullptr;
        links.feeder = nullptr;
    }
}

bool CmSignal_State::FeedsAnyState() const
{
    std::lock_guard<std::mutex> section(GetChainSection());
    return m_SourceLink.first || m_UpstreamLink.first;
}

// Returns a snapshot taken under the mutex, so callers can relink members while going through it.
// The walk stops once more than kListWalkLimit members are collected, which bounds it even if the
// links form a ring.
std::vector<CmSignal_State*> CmSignal_State::GetFedByList(bool upstream) const
{
    const LinkMember list = upstream ? &CmSignal_State::m_UpstreamLink : &CmSignal_State::m_SourceLink;
    std::vector<CmSignal_State*> members;
    std::lock_guard<std::mutex> section(GetChainSection());
    for (CmSignal_State* member = (this->*list).first; member; member = (member->*list).next)
    {
        members.push_back(member);
        if (members.size() > kListWalkLimit)
            break;
    }
    return members;
}

// Names the hooks one by one, each with an expression that reads its entry through
// GetSignalStateServices; a hook added to the table needs its own line to be named here.
MV_SEAM("CmSignalStateServices.storeVirtualState", GetSignalStateServices().storeVirtualState);
MV_SEAM("CmSignalStateServices.pulseNodeGpis", GetSignalStateServices().pulseNodeGpis);
MV_SEAM("CmSignalStateServices.updateTally", GetSignalStateServices().updateTally);
MV_SEAM("CmSignalStateServices.takeSourceTally", GetSignalStateServices().takeSourceTally);
MV_SEAM("CmSignalStateServices.poolHandleMember", GetSignalStateServices().poolHandleMember);
MV_SEAM("CmSignalStateServices.poolHandleHold", GetSignalStateServices().poolHandleHold);
MV_SEAM("CmSignalStateServices.layerInfoFlags", GetSignalStateServices().layerInfoFlags);
MV_SEAM("CmSignalStateServices.vBitNumber", GetSignalStateServices().vBitNumber);
