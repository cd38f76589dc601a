// What the signal state derives from its chains of sources: origin and cardinal sources, holds,
// pool use, inheritance groups, fed targets and the caches of all of them; and the signal-side
// queries over the state.
#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "core/notification_queue.h"
#include "core/trace.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "model/signal_collection.h"
#include "model/signal_state.h"

// --- origin and chains -------------------------------------------------------------------------

CmSignal* CmSignal_State::GetOriginSource(bool skipBlind)
{
    // Filters what the caller sees, not what is cached: with skipBlind an absent or blind origin
    // comes back as null, while m_OriginCache keeps the blind source for a later call that does
    // want it.
    auto result = [skipBlind](CmSignal* origin) -> CmSignal* {
        return (skipBlind && (!origin || origin->IsBlindSource())) ? nullptr : origin;
    };
    // Held while the cache is filled: every drop of the cache needs the write lock, so a walk
    // over a chain that is changing never leaves a stale origin behind.
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    if (CmSignal* cached = m_OriginCache.Get())
        return result(cached);

    // A signal without an upstream source has no origin here; null is returned and nothing is
    // cached, unlike GetOriginOrSelf, which falls back on the signal itself.
    CmSignal* current = m_UpstreamSource.Get();
    if (!current)
        return nullptr;
    // For a concealed or switched virtual owner, a blind source directly upstream is final, even
    // if that source is concealed and has a source of its own. For other owners the walk below
    // starts at it and may go past it.
    if (current->IsBlindSource() && (m_pOwner->IsConcealed() || m_pOwner->IsSwitchedVirtual()))
    {
        m_OriginCache = current;
        return result(current);
    }
    VisitSet visited;
    while (visited.insert(current).second && visited.size() <= kListWalkLimit)
    {
        CmSignal* next = current->GetState()->GetUpstreamSource();
        if (current->IsPoolHandleSignal())
            next = ResolvePoolHandle(current);
        // The walk passes through concealed signals and halts in front of a blind source: with T
        // fed by concealed C and C fed by blind B, the origin of T is C. The visited test ends a
        // loop on the last signal before the repeat.
        if (!current->IsConcealed() || !next || next->IsBlindSource() || visited.contains(next))
            break;
        current = next;
    }
    m_OriginCache = current;
    return result(current);
}

// Starts at the signal itself instead of its upstream source, so a signal that is not concealed is
// its own answer. The cache is shared with GetOriginSource and asked first: once that method has
// cached a camera for a visible target, this one returns the camera too.
CmSignal* CmSignal_State::GetOriginOrSelf(bool skipBlind)
{
    auto result = [skipBlind](CmSignal* origin) -> CmSignal* {
        return (skipBlind && (!origin || origin->IsBlindSource())) ? nullptr : origin;
    };
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    if (CmSignal* cached = m_OriginCache.Get())
        return result(cached);

    CmSignal* current = m_pOwner;
    VisitSet visited;
    while (visited.insert(current).second && visited.size() <= kListWalkLimit)
    {
        CmSignal* next = current->GetState()->GetUpstreamSource();
        if (!current->IsConcealed() || !next || next->IsBlindSource() || visited.contains(next))
            break;
        current = next;
    }
    // The signal itself stays out of the shared cache, or GetOriginSource would later hand it out
    // as its own origin.
    if (current != m_pOwner)
        m_OriginCache = current;
    return result(current);
}

// Climbs from the upstream source to the first signal marked as cardinal. If none is marked, the
// topmost signal reached is returned; null means there is no upstream at all. Nothing is cached,
// so each call walks again.
CmSignal* CmSignal_State::GetCardinalSource() const
{
    CmSignal* current = m_UpstreamSource.Get();
    VisitSet visited;
    while (current && visited.insert(current).second && visited.size() <= kListWalkLimit)
    {
        if (current->IsCardinalSource())
            break;
        CmSignal* next = current->GetState()->GetUpstreamSource();
        if (!next || visited.contains(next))
            break;
        current = next;
    }
    return current;
}

// Fills the collection from the topmost source down to this signal. The result tells whether there
// is an upstream source: a signal without one is still added, alone, but yields false, as a null
// collection does.
bool CmSignal_State::GetSourceChain(CMatrix_SignalCollection* collection) const
{
    if (!collection)
        return false;
    if (!m_UpstreamSource.Get())
    {
        collection->AddUnique(m_pOwner);
        return false;
    }
    // Links lead upwards, so the chain is gathered from the signal on and then added in reverse: T
    // fed by L fed by M gives M, L, T.
    std::vector<CmSignal*> chain;
    VisitSet visited;
    for (CmSignal* current = m_pOwner; current && visited.insert(current).second && visited.size() <= kListWalkLimit;
         current = current->GetState()->GetUpstreamSource())
        chain.push_back(current);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        collection->AddUnique(*it);
    return true;
}

// --- holds -------------------------------------------------------------------------------------

namespace {

// These signals pass holds on instead of holding by themselves: while they are held, their own
// source gets one hold from them, however many holders they have.
bool IsTieLineOrPooled(const CmSignal* signal)
{
    return signal->IsTieLine() || signal->IsPooled();
}

}  // namespace

// Follows the direct source, not the upstream source. A tie-line or pooled signal without holds
// has passed nothing on, so it neither takes nor gives back; with holds it accounts for one. A
// release has to run while m_Source still names the held source.
void CmSignal_State::HoldChain(CxTicket_Connect* ticket, bool take)
{
    CmSignal* source = m_Source.Get();
    if (!source)
        return;
    const bool passing = IsTieLineOrPooled(m_pOwner);
    if (passing && !HasHolds())
        return;
    const uint32_t amount = passing ? (HasHolds() ? 1 : 0) : 1;
    // The starting signal counts as visited, so a loop of tie-lines cannot bring the hold back to
    // where it began.
    VisitSet visited{m_pOwner};
    if (take)
        TakeHoldStep(source->GetState(), amount, ticket, visited);
    else
        ReleaseHoldStep(source->GetState(), amount, ticket, visited);
}

void CmSignal_State::TakeHoldStep(CmSignal_State* state, uint32_t amount, CxTicket_Connect* ticket,
                                  VisitSet& visited)
{
    // Iterative: a chain of tie-lines may be long.
    while (state && visited.insert(state->m_pOwner).second)
    {
        // The guard ends with each pass of the loop, so this state's lock is given back before the
        // next state's lock is taken.
        CxLockGuard hold(state->GetLockSlot(), CxLockGuard::eLockWrite);
        const uint32_t before = state->m_HoldCount.fetch_add(amount, std::memory_order_acq_rel);
        // The step from zero is the one that goes on upwards. With two targets on a tie-line its
        // count runs 0, 1, 2, but its source is raised once, by the first. The key pictures and
        // the ticket are skipped too, since the signal was held already.
        if (before != 0)
            return;
        state->DropFedAndLockKeyBitmaps();
        if (ticket)
            ticket->AddTouchedSignal(state->m_pOwner);
        CmSignal* source = state->m_Source.Get();
        if (!source || !IsTieLineOrPooled(state->m_pOwner))
            return;
        amount = amount != 0 ? 1 : 0;
        state = source->GetState();
    }
}

void CmSignal_State::ReleaseHoldStep(CmSignal_State* state, uint32_t amount, CxTicket_Connect* ticket,
                                     VisitSet& visited)
{
    while (state && visited.insert(state->m_pOwner).second)
    {
        CxLockGuard hold(state->GetLockSlot(), CxLockGuard::eLockWrite);
        uint32_t count = state->m_HoldCount.load(std::memory_order_acquire);
        if (count == 0)
            return;
        // Clamped so that the unsigned count cannot wrap: 2 less 1 leaves 1 and the walk stops, 1
        // less 1 leaves 0 and a tie-line or pooled signal releases its own source as well. Load
        // and store are separate steps and rely on the write lock.
        const uint32_t lowered = count - std::min(count, amount);
        state->m_HoldCount.store(lowered, std::memory_order_release);
        if (lowered != 0)
            return;
        state->DropFedAndLockKeyBitmaps();
        if (ticket)
            ticket->AddTouchedSignal(state->m_pOwner);
        CmSignal* source = state->m_Source.Get();
        if (!source || !IsTieLineOrPooled(state->m_pOwner))
            return;
        amount = amount != 0 ? 1 : 0;
        state = source->GetState();
    }
}

void CmSignal_State::TakeHoldChain(CxTicket_Connect* ticket)
{
    HoldChain(ticket, true);
}

void CmSignal_State::ReleaseHoldChain(CxTicket_Connect* ticket)
{
    HoldChain(ticket, false);
}

// False is ignored and releases nothing; that is the work of ReleaseSourceHold. No ticket is
// passed, so the signals whose holds change are not recorded as touched.
void CmSignal_State::TakeSourceHold(bool take)
{
    if (take)
        HoldChain(nullptr, true);
}

// False means a tie-line or pooled signal had no holds to give back. True does not prove that a
// count went down: the source may be missing or already at zero.
bool CmSignal_State::ReleaseSourceHold()
{
    if (!HasHolds() && IsTieLineOrPooled(m_pOwner))
        return false;
    HoldChain(nullptr, false);
    return true;
}

// --- pool use ----------------------------------------------------------------------------------

namespace {

// The use is counted on the signal that feeds a handle of kind 2, unless that feeder is a
// pool-handle signal too.
bool UsesPool(const CmSignal* owner, const CmSignal* upstream)
{
    return owner->GetPoolHandleKind() == 2 && upstream && !upstream->IsPoolHandleSignal();
}

}  // namespace

void CmSignal_State::AddPoolUse(CxTicket_Connect* /*ticket*/)
{
    CmSignal* upstream = m_UpstreamSource.Get();
    if (!UsesPool(m_pOwner, upstream))
        return;
    if (m_pOwner->GetPoolHandle() && GetSignalStateServices().poolHandleHold)
        GetSignalStateServices().poolHandleHold(m_pOwner, true);
    upstream->GetState()->AddPoolUser();
}

// Finds the counted signal through m_UpstreamSource again, so it has to run before that link is
// replaced; afterwards the new source would lose a user and the old one would keep its count.
void CmSignal_State::RemovePoolUse(CxTicket_Connect* /*ticket*/)
{
    CmSignal* upstream = m_UpstreamSource.Get();
    if (!UsesPool(m_pOwner, upstream))
        return;
    if (m_pOwner->GetPoolHandle() && GetSignalStateServices().poolHandleHold)
        GetSignalStateServices().poolHandleHold(m_pOwner, false);
    upstream->GetState()->RemovePoolUser();
}

CmSignal_State* CmSignal_State::AddPoolUser()
{
    m_PoolUserCount.fetch_add(1, std::memory_order_acq_rel);
    return this;
}

CmSignal_State* CmSignal_State::RemovePoolUser()
{
    uint32_t count = m_PoolUserCount.load(std::memory_order_acquire);
    // A failed exchange reloads count, so the loop retries with the current value and leaves at
    // zero; a surplus call cannot wrap the unsigned counter.
    while (count != 0 && !m_PoolUserCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
    {
    }
    return this;
}

// --- inheritance group -------------------------------------------------------------------------
//
// Every member's group link points to the root (the root to itself); next and previous chain
// the members from the root on.

void CmSignal_State::LeaveGroupLocked()
{
    // The caller holds the chain section, which guards the links of the whole group. A state
    // without a root is in no group and is left as it is.
    GroupLinks& own = m_GroupLink;
    CmSignal_State* root = own.root;
    if (!root)
        return;
    CmSignal_State* previous = own.previous;
    CmSignal_State* next = own.next;
    if (root == this)
    {
        // The members left behind stay one group under the next member.
        if (next)
        {
            // The next member becomes the root, so the root link of the members behind it is
            // rewritten too. Removing a root therefore costs a walk over the group, while another
            // member just has its neighbours joined.
            next->m_GroupLink.previous = nullptr;
            size_t steps = 0;
            for (CmSignal_State* member = next; member && ++steps <= kListWalkLimit; member = member->m_GroupLink.next)
                member->m_GroupLink.root = next;
        }
    }
    else
    {
        if (previous)
            previous->m_GroupLink.next = next;
        if (next)
            next->m_GroupLink.previous = previous;
    }
    own = GroupLinks{};
}

// Moves this state and the states fed through it, directly or further down, into the group of the
// upstream source. Without an upstream nothing happens, so a disconnected signal stays in the
// group it had.
void CmSignal_State::RegroupUnderUpstream()
{
    CmSignal* upstream = m_UpstreamSource.Get();
    if (!upstream)
        return;
    CmSignal_State* upstreamState = upstream->GetState();

    std::lock_guard<std::mutex> section(GetChainSection());
    std::vector<CmSignal_State*> collected{this};
    // A state that feeds nobody through its upstream moves alone (every take of a plain
    // target): no walk and no visited set.
    if (m_UpstreamLink.first)
    {
        std::unordered_set<const CmSignal_State*> seen{this};
        // The vector is work queue and result in one: states found are appended while the index
        // moves on, and seen keeps a loop from adding a state twice.
        for (size_t i = 0; i < collected.size() && collected.size() <= kListWalkLimit; ++i)
        {
            for (CmSignal_State* member = collected[i]->m_UpstreamLink.first; member;
                 member = member->m_UpstreamLink.next)
            {
                if (seen.insert(member).second)
                    collected.push_back(member);
            }
        }
    }
    // They leave before the new root is looked up. In a loop the upstream state may itself be
    // among those collected; it then has no root any more and becomes one below.
    for (CmSignal_State* state : collected)
        state->LeaveGroupLocked();

    if (!upstreamState->m_GroupLink.root)
        upstreamState->m_GroupLink.root = upstreamState;
    CmSignal_State* root = upstreamState->m_GroupLink.root;
    for (CmSignal_State* state : collected)
    {
        // Members go in right behind the root, which needs no walk to the tail but reverses the
        // order: moving A and then B under C gives C, B, A. The root is skipped, or it would be
        // linked behind itself.
        if (state == root)
            continue;
        CmSignal_State* follower = root->m_GroupLink.next;
        state->m_GroupLink.previous = root;
        state->m_GroupLink.next = follower;
        if (follower)
            follower->m_GroupLink.previous = state;
        root->m_GroupLink.next = state;
        state->m_GroupLink.root = root;
    }
}

std::vector<CmSignal*> CmSignal_State::GetInheritanceGroup() const
{
    std::lock_guard<std::mutex> section(GetChainSection());
    CmSignal_State* root = m_GroupLink.root;
    if (!root)
        return {m_pOwner};
    std::vector<CmSignal*> members;
    for (CmSignal_State* member = root; member && members.size() < kListWalkLimit;
         member = member->m_GroupLink.next)
        members.push_back(member->m_pOwner);
    return members;
}

CmSignal_State* CmSignal_State::GetGroupRoot() const
{
    std::lock_guard<std::mutex> section(GetChainSection());
    return m_GroupLink.root;
}

// --- fed targets -------------------------------------------------------------------------------

int CmSignal_State::UpdateFedTargets()
{
    // An empty list also stands for "not built", so a signal that feeds nobody is walked again on
    // each call, while a filled list needs just the read lock.
    SFedTargets& fed = m_FedTargets.Get(this);
    {
        CxLockGuard hold(&fed.m_Lock, CxLockGuard::eLockRead);
        if (!fed.m_Targets.IsEmpty())
            return fed.m_Targets.GetSize();
    }
    CxLockGuard hold(&fed.m_Lock, CxLockGuard::eLockWrite);
    // Another thread may have filled the list between the two locks; without this second look the
    // same targets would be added twice.
    if (!fed.m_Targets.IsEmpty())
        return fed.m_Targets.GetSize();

    // Depth first, each signal's fed-by-upstream members before its fed-by-source members;
    // tie-lines are looked through, concealed targets collected and looked through.
    struct Frame
    {
        std::vector<CmSignal_State*> members;
        size_t next = 0;
    };
    VisitSet visited;
    std::vector<Frame> stack;
    auto visit = [&](CmSignal* signal) {
        if (!visited.insert(signal).second || visited.size() > kListWalkLimit)
            return;
        CmSignal_State* state = signal->GetState();
        Frame frame{state->GetFedByList(true), 0};
        std::vector<CmSignal_State*> bySource = state->GetFedByList(false);
        frame.members.insert(frame.members.end(), bySource.begin(), bySource.end());
        stack.push_back(std::move(frame));
    };
    std::vector<std::pair<CmSignal*, uint64_t>> found;
    VisitSet collected;
    visit(m_pOwner);
    while (!stack.empty())
    {
        Frame& frame = stack.back();
        if (frame.next >= frame.members.size())
        {
            stack.pop_back();
            continue;
        }
        // The index moves on before visit can run: visit pushes onto the stack, which may
        // reallocate it and leave the frame reference dangling. After a visit the loop therefore
        // fetches the top frame anew.
        CmSignal* target = frame.members[frame.next++]->GetSignal();
        if (!target)
            continue;
        if (target->IsTieLine())
        {
            visit(target);
            continue;
        }
        // A target reached over two routes is listed once. Its change time is copied here, so the
        // sort compares fixed values even if the target is switched meanwhile.
        if (collected.insert(target).second)
            found.emplace_back(target, target->GetState()->GetChangeTime());
        if (target->IsConcealed())
            visit(target);
    }
    // Newest change first; targets with equal times keep the order of the walk.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [target, time] : found)
    {
        // Filtered after the walk, so a concealed pooled or pool-handle signal is left out itself
        // while the targets behind it are still listed.
        if (!target->IsPoolHandleSignal() && !target->IsPooled())
            fed.m_Targets.Add(target);
    }
    return fed.m_Targets.GetSize();
}

CmSignal* CmSignal_State::GetFedTargetAt(int index)
{
    if (UpdateFedTargets() == 0)
        return nullptr;
    SFedTargets& fed = *m_FedTargets.Find();  // made by UpdateFedTargets
    CxLockGuard hold(&fed.m_Lock, CxLockGuard::eLockRead);
    // The list may have been emptied since UpdateFedTargets gave up its lock, so size and index
    // are checked again. A negative index means the newest target, one past the end gives null.
    if (fed.m_Targets.IsEmpty() || index >= fed.m_Targets.GetSize())
        return nullptr;
    return fed.m_Targets.GetAt(index < 0 ? 0 : index);
}

void CmSignal_State::InvalidateFedTargets()
{
    VisitSet visited;
    InvalidateFedTargetsWalk(visited);
}

void CmSignal_State::InvalidateFedTargetsWalk(VisitSet& visited)
{
    if (!visited.insert(m_pOwner).second)
        return;
    // Without the part nothing was ever cached here. A walk that builds the cache makes the
    // part before it reads the chain (under the chain section), so a change made after that
    // read finds the part and waits for that walk here.
    std::optional<CxLockGuard> hold;
    if (SFedTargets* fed = m_FedTargets.Find())
    {
        hold.emplace(&fed->m_Lock, CxLockGuard::eLockWrite);
        fed->m_Targets.RemoveAll();
    }
    // The walk climbs both links, because a signal can be listed with its upstream source and with
    // a different direct source. The guard above lives until this call returns, so the locks of
    // the signals below stay taken during the climb.
    CmSignal* upstream = m_UpstreamSource.Get();
    CmSignal* source = m_Source.Get();
    if (upstream)
        upstream->GetState()->InvalidateFedTargetsWalk(visited);
    if (source && source != upstream)
        source->GetState()->InvalidateFedTargetsWalk(visited);
}

CmSignal* CmSignal_State::FindFedTargetWithInvertMismatch() const
{
    for (CmSignal_State* member : GetFedByList(true))
    {
        CmSignal* target = member->GetSignal();
        CmLayer* layer = target ? target->GetLayer() : nullptr;
        if (!layer || !target->IsTarget())
            continue;
        // A target fits its layer when both flags agree: inverted on a one-to-one layer, not
        // inverted on any other. The first fed target that differs is returned.
        if (layer->IsOneToOne() != target->IsInvertTargetSwitching())
            return target;
    }
    return nullptr;
}

// --- caches ------------------------------------------------------------------------------------

void CmSignal_State::InvalidateCaches()
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    m_bLayerFlagsDirty.store(true, std::memory_order_release);
    // The notification goes out just when an origin was cached, so repeated invalidations without
    // a read in between post once.
    if (m_OriginCache.Get())
    {
        m_OriginCache.Reset();
        CountSignalPresentationChange(m_pOwner);
        CNotificationQueue::PostToAll(m_pOwner, 3);
    }
    DropKeyBitmapsLocked();
}

void CmSignal_State::DropKeyPictureSlots(std::initializer_list<int> slots)
{
    SKeyPictureCache* cache = m_KeyPictureCache.Find();
    if (!cache)
        return;
    // Callers such as DropKeyBitmapsLocked and TakeHoldStep arrive with this write lock already
    // held, so the lock must let one thread take it again.
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    for (int slot : slots)
        cache->m_KeyPictures[static_cast<size_t>(slot)].Reset();
}

void CmSignal_State::DropKeyBitmaps()
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    DropKeyBitmapsLocked();
}

void CmSignal_State::DropKeyBitmapsLocked()
{
    DropKeyPictureSlots({eeKeySourceSmall, eeKeyTargetSmall, eeKeyFedTargetSmall, eeKeyLockSmall,
                         eeKeySourceLarge, eeKeyTargetLarge, eeKeyFedTargetLarge, eeKeyLockLarge});
    if (m_pOwner)
        m_pOwner->DropGeneratedPictures();
}

void CmSignal_State::DropFedKeyBitmaps() { DropKeyPictureSlots({eeKeyFedTargetSmall, eeKeyFedTargetLarge}); }

void CmSignal_State::DropLockKeyBitmaps() { DropKeyPictureSlots({eeKeyLockSmall, eeKeyLockLarge}); }

void CmSignal_State::DropFedAndLockKeyBitmaps()
{
    DropKeyPictureSlots({eeKeyFedTargetSmall, eeKeyLockSmall, eeKeyFedTargetLarge, eeKeyLockLarge});
}

SignalStateLayerFlagWords CmSignal_State::GetEffectiveLayerFlags()
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    if (m_bLayerFlagsDirty.exchange(false, std::memory_order_acq_rel))
    {
        SignalStateLayerFlagWords flags{};
        CmSignal* upstream = m_UpstreamSource.Get();
        CmLayer* layer = m_pOwner ? m_pOwner->GetLayer() : nullptr;
        const auto& services = GetSignalStateServices();
        // The service is asked only with both an upstream and a layer. A refusal resets whatever
        // it may have written to zeros, and those zeros are cached until InvalidateCaches marks
        // the flags dirty again.
        if (!upstream || !layer || !services.layerInfoFlags || !services.layerInfoFlags(upstream, layer, flags))
            flags = {};
        m_EffectiveLayerFlags = flags;
    }
    return m_EffectiveLayerFlags;
}

void CmSignal_State::NotifyNodeOfSource(CmSignal* source)
{
    if (!source || !m_pOwner)
        return;
    if (CmNode* node = m_pOwner->FindNodeFromSource(source))
        node->NotifyChanged(2);
}

void CmSignal_State::FeederChanged(CmSignal* feeder, CxTicket_Connect* ticket)
{
    CmSignal_State* state = feeder->GetState();
    // The caches go before the tally update, so that a fed-target list read during the update is
    // built from the current chain. The feeder must not be null.
    state->DropFedKeyBitmaps();
    state->InvalidateFedTargets();
    if (GetSignalStateServices().updateTally)
        GetSignalStateServices().updateTally(feeder, ticket);
}

// --- signal-side queries -----------------------------------------------------------------------

bool CmSignal::IsDisconnected() const
{
    // The pool handle is resolved first, so a signal fed through a handle is judged by the source
    // behind it.
    CmSignal* upstream = CmSignal_State::ResolvePoolHandle(m_State.GetUpstreamSource());
    return !upstream || upstream->IsBlindSource() || upstream == GetDisconnectSource();
}

bool CmSignal::HasVirtualPortSync() const
{
    return IsSwitchedVirtual() && GetSecondPort() != nullptr;
}

bool CmSignal::IsDisconnectSource(CmSignal* signal) const
{
    return signal && signal == GetDisconnectSource();
}

CmNode* CmSignal::FindNodeFromSource(CComponent* component) const
{
    const CmSignal* source = dynamic_cast<const CmSignal*>(component);
    if (!source)
        return nullptr;
    size_t steps = 0;
    for (CmNode* node = GetFirstNodeAsTarget(); node && ++steps <= CmSignal_State::kListWalkLimit;
         node = node->GetNextByTarget())
    {
        if (node->GetSource() == source)
            return node;
    }
    return nullptr;
}

SignalStateLayerFlagWords CmSignal::GetEffectiveLayerFlags()
{
    return m_State.GetEffectiveLayerFlags();
}

namespace {

std::string TallyBitName(int bit)
{
    static const char* const kNamed[] = {"Red", "Green", "Yellow", "Blue"};
    if (bit < 4)
        return kNamed[bit];
    char text[16];
    std::snprintf(text, sizeof(text), "Tally%02d", bit);
    return text;
}

}  // namespace

void CmSignal::InduceTally()
{
    constexpr uint32_t kInduceTraceLevel = 256;
    constexpr int32_t kVBitCount = static_cast<int32_t>(CMatrix::kFlagWords * 32);
    TraceIf(kInduceTraceLevel, "\v **** Induce Tally: E:%08x I:%08x - %s\r\n", m_ExternalTally, m_InternalTally,
            m_Name.c_str());
    CMatrix* root = GetMatrix();
    const uint32_t tally = m_ExternalTally | m_InternalTally;
    const int count = std::min(RareListSize(&SRareLists::m_VBits), kTallyItems);
    bool changed = false;
    for (int bit = 0; bit < count; ++bit)
    {
        CMatrix_Component* assignment = RareListAt(&SRareLists::m_VBits, bit);
        if (!assignment)
            continue;
        const auto numberOf = GetSignalStateServices().vBitNumber;
        const int32_t number = numberOf ? numberOf(assignment) : 0;
        TraceIf(kInduceTraceLevel, "\v  ***               %s = VBit %d\r\n", TallyBitName(bit).c_str(), number);
        // Zero and negative numbers mean no vBit, and a number at or above the limit would index
        // past the flag words. Without a matrix the assignments are traced but nothing is written.
        if (number <= 0 || number >= kVBitCount || !root)
            continue;
        const uint32_t wanted = (tally >> bit) & 1u;
        // The number is split into word and bit: vBit 40 is bit 8 of word 1. The word is shared
        // with other vBits, so the flip is an atomic xor that leaves its neighbours alone.
        std::atomic_ref<uint32_t> word(root->GetFlagBits()[static_cast<size_t>(number) / 32]);
        const uint32_t mask = 1u << (number % 32);
        const uint32_t current = (word.load(std::memory_order_acquire) & mask) ? 1u : 0u;
        if (current == wanted)
            continue;
        word.fetch_xor(mask, std::memory_order_acq_rel);
        TraceIf(kInduceTraceLevel, "\v   **               VBit %d = %d\r\n", number, static_cast<int>(wanted));
        changed = true;
    }
    // One new serial covers the whole call, however many bits were flipped, and none is used when
    // nothing changed.
    if (changed && root)
        root->NextFlagBitsSerial();
}

// --- the chain a change of this signal reaches -------------------------------------------------

void CmSignal::CollectSourceChain(CxTicket_Connect* ticket)
{
    if (!ticket)
        return;
    std::unordered_set<const CmSignal*> visited;
    std::vector<CmSignal*> pending{this};
    while (!pending.empty() && visited.size() < CmSignal_State::kListWalkLimit)
    {
        CmSignal* signal = pending.back();
        pending.pop_back();
        // A signal can be pending several times when it is in both lists of a feeder or in a loop;
        // it is touched and expanded at its first turn.
        if (!signal || !visited.insert(signal).second)
            continue;
        ticket->AddTouchedSignal(signal);
        for (const bool upstream : {true, false})
            for (CmSignal_State* member : signal->GetState()->GetFedByList(upstream))
                if (member)
                    pending.push_back(member->GetSignal());
    }
}
