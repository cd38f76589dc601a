// Tally propagation along the connections of the signal states, label reflection of fed
// targets and the label overlay and reflection tables.
//
// Locks: a signal's tally words, reflection tables and labels are read and written under its
// general component lock (labels then under the label lock, in that order). Propagation never
// holds a signal lock while it reads a fed-by list (the process-wide chain section), while it
// walks another signal, or while it calls out (notifications, GPIs).
#include "model/signal.h"

#include <atomic>
#include <set>

#include "core/notification_queue.h"
#include "core/trace.h"
#include "engine/ticket_connect.h"
#include "model/matrix.h"
#include "model/request_seam.h"

namespace {

/// Set-if-different of a tally word; true when it changed.
bool Assign(uint32_t& word, uint32_t value)
{
    if (word == value)
        return false;
    word = value;
    return true;
}

void UpdateTallyService(CmSignal* signal, CxTicket_Connect* ticket)
{
    if (signal)
        signal->UpdateTally(ticket);
}

void TakeSourceTallyService(CmSignal* signal, CxTicket_Connect* ticket)
{
    if (signal)
        signal->TakeSourceTally(ticket);
}

uint64_t TicketTime(const CxTicket_Connect* ticket)
{
    return ticket ? ticket->GetTimeStamp() : 0;
}

/// The epoch a signal's kept fed-target word belongs to; a new epoch makes every kept word
/// stale. Never 0 (a signal's 0 means it keeps none).
std::atomic<uint32_t> g_FedSummaryEpoch{1};

}  // namespace

// Makes every signal's kept OR stale at once by moving the epoch, without visiting a signal. When
// the counter stood at 0xFFFFFFFF the first add wraps it to 0, which is reserved for a signal that
// keeps none, so a second add moves it on to 1.
void CmSignal::ForgetFedTallySummaries()
{
    if (g_FedSummaryEpoch.fetch_add(1, std::memory_order_acq_rel) == 0xFFFFFFFFu)
        g_FedSummaryEpoch.fetch_add(1, std::memory_order_acq_rel);
}

// Called on the source when one fed target's word changes. Going from 0b001 to 0b011 only adds a
// bit, which is ORed in; going from 0b011 to 0b010 loses bit 0, which another target may still
// supply, so the kept word is dropped. The change count rises either way, so a walk running
// meanwhile does not store its result.
void CmSignal::NoteFedTally(uint32_t before, uint32_t after)
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    ++m_FedSummaryChanges;
    if (before & ~after)
        m_FedSummaryEpoch = 0;  // a bit may be gone from the OR: only a walk can tell
    else
        m_FedTallySummary |= after;
}

void CmSignal::InstallTallyServices()
{
    CmSignalStateServices services = GetSignalStateServices();
    services.updateTally = &UpdateTallyService;
    services.takeSourceTally = &TakeSourceTallyService;
    SetSignalStateServices(services);
}

void CmSignal::UpdateTally(CxTicket_Connect* ticket)
{
    TallyVisitSet visited;
    PropagateTally(ticket, visited);
}

// The word this signal shows to its source. The caller must hold the general lock, as several
// words are combined; only the external part is filtered by the pass mask.
uint32_t CmSignal::FedTallyUnlocked() const
{
    return m_StaticTally | m_TargetItemTally | (m_ExternalTally & m_PassMask);
}

uint32_t CmSignal::GetFedTally() const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return FedTallyUnlocked();
}

// Settles the target-side words first, then runs the upstream source, and only then computes the
// internal tally and hands it to the fed targets. The upstream pass may write this signal's
// m_SourceSignalsTally, while its nested call here returns at once on the visited set, so the
// internal tally has to be computed afterwards to include that value.
void CmSignal::PropagateTally(CxTicket_Connect* ticket, TallyVisitSet& visited)
{
    if (!visited.insert(this).second)
        return;

    // What the fed targets show to this signal; each target is read under its own lock.
    struct STargetView
    {
        CmSignal* target;
        uint32_t tally;
        uint32_t nonEmpty;
    };
    std::vector<STargetView> targets;
    // The OR of the targets' words is kept between walks: a take that adds a target to a
    // source feeding a thousand, or removes one that gave it nothing, walks none of them.
    // Reflected labels are read from the targets, so a reflecting signal always walks.
    const uint32_t epoch = g_FedSummaryEpoch.load(std::memory_order_acquire);
    bool walk = true;
    uint32_t changesBefore = 0;
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
        walk = m_ReflectMask != 0 || m_FedSummaryEpoch != epoch;
        changesBefore = m_FedSummaryChanges;
    }
    uint32_t walked = 0;

    bool changed = false;
    bool labelsChanged = false;
    uint32_t external = 0;
    uint32_t fedBefore = 0;
    uint32_t fedAfter = 0;
    // Runs at most twice: walk can turn from false to true but never back, and a pass that walked
    // always settles.
    for (bool settled = false; !settled;)
    {
        if (walk)
        {
            targets.clear();
            walked = 0;
            for (CmSignal_State* member : m_State.GetFedByList(true))
            {
                CmSignal* target = member ? member->GetSignal() : nullptr;
                if (!target)
                    continue;
                CxLockGuard hold(target->GetLockSlot(), CxLockGuard::eLockRead);
                targets.push_back({target, target->FedTallyUnlocked(), target->m_NonEmptyLabels});
                walked |= targets.back().tally;
            }
        }
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        if (!walk && m_FedSummaryEpoch != epoch)
        {
            // Forgotten since the look: walk after all.
            walk = true;
            // Counted again from here, because changes noted before this walk starts do not make
            // its result stale.
            changesBefore = m_FedSummaryChanges;
            continue;
        }
        settled = true;
        if (walk && m_FedSummaryChanges == changesBefore && g_FedSummaryEpoch.load(std::memory_order_acquire) == epoch)
        {
            m_FedTallySummary = walked;  // no target joined, left or changed during the walk
            m_FedSummaryEpoch = epoch;
        }
        // Read in the same lock hold as fedAfter below, so their difference is exactly what this
        // pass changed for the source.
        fedBefore = FedTallyUnlocked();
        uint32_t collected = walk ? walked : m_FedTallySummary;
        uint32_t reflected = 0;
        uint32_t pending = m_ReflectMask;
        for (const STargetView& view : targets)
        {
            // For each index the first target in the list with a non-empty label wins. With
            // pending 0b101 and a first target showing 0b001, index 0 is taken there and only
            // 0b100 is left for later targets.
            const uint32_t taken = pending & view.nonEmpty;
            for (int c = 0; c < 32; ++c)
            {
                if (!(taken & (1u << c)))
                    continue;
                CLabel* label = view.target->GetLabelObject(c, true);
                const std::vector<uint32_t>& reflectMap = RareWords(&SRareLists::m_ReflectMap);
                if (!label || static_cast<size_t>(c) >= reflectMap.size())
                    continue;
                const uint32_t own = reflectMap[static_cast<size_t>(c)];
                for (int e = 0; e < 32; ++e)
                {
                    if (!(own & (1u << e)))
                        continue;
                    reflected |= 1u << e;
                    CxWordLockGuard labels(m_LabelLock, CxWordLockGuard::eWrite);
                    CLabel* mine = m_Labels.GetAt(e);
                    if (!mine)
                    {
                        mine = new CLabel;
                        m_Labels.SetAtGrow(e, mine);
                        m_OverlayValid = 0;
                    }
                    if (mine->SetLinkedLabel(label))
                        labelsChanged = changed = true;
                }
            }
            pending &= ~taken;
        }
        // The mask is applied to a copy, so m_FedTallySummary keeps the unmasked OR and a later
        // change of m_TallyEnable needs no new walk.
        collected &= m_TallyEnable;
        if (Assign(m_ReflectedLabels, reflected))
            labelsChanged = changed = true;
        changed |= Assign(m_TargetSignalsTally, collected);
        external = collected | m_SourceItemTally;
        changed |= Assign(m_ExternalTally, external);
        fedAfter = FedTallyUnlocked();
    }

    if (CmSignal* upstream = GetUpstreamSource())
    {
        // The source's kept OR must learn of the change before the source propagates, since it may
        // use that word instead of walking its targets.
        if (fedAfter != fedBefore)
            upstream->NoteFedTally(fedBefore, fedAfter);
        upstream->PropagateTally(ticket, visited);
    }

    const CMatrix* root = GetMatrix();
    // Without a matrix all system bits count as set, and the XOR term below reduces to
    // m_FeedbackMask itself.
    const uint32_t system = root ? static_cast<uint32_t>(root->GetSystemTallyFlags()) : 0xFFFFFFFFu;
    uint32_t internal = 0;
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        // An external bit passes where system and feedback agree. With system 0b1100, feedback
        // 0b1010 and external 0b0011, bits 0 and 3 agree, so only bit 0 passes.
        internal = ((~(system ^ m_FeedbackMask)) & external) | m_SourceItemTally |
                   (m_SourceSignalsTally & m_SourceMask);
        changed |= Assign(m_InternalTally, internal);
    }

    const uint64_t time = TicketTime(ticket);
    if (changed)
    {
        CountSignalPresentationChange(this);
        const auto postTargetChanged = GetSignalServices().postTargetChanged;
        for (CmSignal_State* member : m_State.GetFedByList(true))
        {
            CmSignal* target = member ? member->GetSignal() : nullptr;
            if (!target)
                continue;
            bool taken = false;
            {
                CxLockGuard hold(target->GetLockSlot(), CxLockGuard::eLockWrite);
                taken = Assign(target->m_SourceSignalsTally, internal);
            }
            if (taken)
            {
                // A target already in the visited set returns at once, but its GPIs are still
                // pulsed because its source tally has just changed.
                target->PropagateTally(ticket, visited);
                target->PulseTallyGpis(time);
            }
            if (labelsChanged && postTargetChanged)
                postTargetChanged(target);
        }
        if (labelsChanged)
        {
            CNotificationQueue::PostToAll(this, 3);
            if (postTargetChanged)
                postTargetChanged(this);
        }
    }
    PulseTallyGpis(time);
}

void CmSignal::PulseTallyGpis(uint64_t time)
{
    InduceTally();
    // Every GPI whose input item reads this signal's tally is evaluated again.
    const auto inputItemGpi = GetSignalServices().inputItemGpi;
    if (!inputItemGpi)
        return;
    for (CComponent* referrer : GetReferrerSnapshot())
        if (referrer && !referrer->IsDeletePending())
            if (CMatrix_Component* gpi = inputItemGpi(referrer))
                QueueGpiPulse(time, this, gpi);
}

// The pull counterpart of the push in PropagateTally: reads the source's internal tally, releasing
// that lock before taking its own, and starts a pass only if the value differs.
void CmSignal::TakeSourceTally(CxTicket_Connect* ticket)
{
    CmSignal* upstream = GetUpstreamSource();
    if (!upstream)
        return;
    const uint32_t tally = upstream->GetInternalTally();
    bool changed = false;
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        changed = Assign(m_SourceSignalsTally, tally);
    }
    if (changed)
        UpdateTally(ticket);
}

uint32_t CmSignal::GetTally() const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return m_ExternalTally | m_InternalTally;
}

uint32_t CmSignal::GetExternalTally() const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return m_ExternalTally;
}

uint32_t CmSignal::GetInternalTally() const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return m_InternalTally;
}

uint32_t CmSignal::GetSourceSignalsTally() const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return m_SourceSignalsTally;
}

uint32_t CmSignal::GetTargetSignalsTally() const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return m_TargetSignalsTally;
}

// Only stores the bits; the next PropagateTally merges them into the external and internal words.
// Kept ORs need no reset, because FedTallyUnlocked sees these bits only through m_ExternalTally,
// whose change that pass reports upstream.
void CmSignal::SetSourceItemTally(uint32_t bits)
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    m_SourceItemTally = bits;
}

void CmSignal::SetTargetItemTally(uint32_t bits)
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    // These bits enter FedTallyUnlocked directly, so the next pass would see them in both
    // fedBefore and fedAfter and report no difference. The kept ORs are therefore discarded here.
    if (Assign(m_TargetItemTally, bits))
        ForgetFedTallySummaries();
}

uint32_t CmSignal::GetGpiTally(bool targetSide) const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return targetSide ? m_TargetItemTally : m_SourceItemTally;
}

bool CmSignal::SetGpiTallyBit(bool targetSide, int32_t bit, bool on)
{
    if (bit < 0 || bit >= 32)
        return false;
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    uint32_t& word = targetSide ? m_TargetItemTally : m_SourceItemTally;
    const uint32_t mask = 1u << bit;
    if (!Assign(word, on ? (word | mask) : (word & ~mask)))
        return false;
    if (targetSide)
        ForgetFedTallySummaries();
    return true;
}

uint32_t CmSignal::GetSignalsTally(bool targetSide) const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return targetSide ? m_TargetSignalsTally : m_SourceSignalsTally;
}

uint32_t CmSignal::GetEffectTally(bool targetSide) const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return targetSide ? m_ExternalTally : m_InternalTally;
}

void CmSignal::OnFedTargetsChanged(CxTicket_Connect* ticket)
{
    m_State.DropFedKeyBitmaps();
    m_State.InvalidateFedTargets();
    UpdateTally(ticket);
}

void CmSignal::DropFedTargetViews()
{
    m_State.InvalidateFedTargets();
    m_State.DropFedKeyBitmaps();
}

// Returns the first signal along the origin chain that is not concealed, starting at the origin
// or, without one, at this signal. If concealed signals lead to the chain's end the result is
// null; if they form a loop A, B, A, it is B, the last one before the repeat.
CmSignal* CmSignal::GetEffectiveSource()
{
    CmSignal* current = GetOriginSource(true);
    if (!current)
        current = this;
    if (!current->GetConcealedOption())
        return current;
    // Concealed: walk on through the origins until a signal repeats or the chain ends.
    std::set<const CmSignal*> visited{current};
    for (;;)
    {
        CmSignal* next = current->GetOriginSource(true);
        if (!next)
            return nullptr;
        if (!visited.insert(next).second)
            return current;
        current = next;
        if (!current->GetConcealedOption())
            return current;
    }
}

// The size is in bytes and must be at least 6, for three 16-bit values. Channels that are not
// enabled keep what the record held: with enable 0b101, entries 0 and 2 are written and entry 1 is
// left alone.
void CmSignal::FillVBitValues(uint16_t* record, size_t size)
{
    constexpr size_t kChannels = 3;
    if (!record || size < kChannels * sizeof(uint16_t))
    {
        TraceHighlighted("Size!!!");
        return;
    }
    CMatrix* root = GetMatrix();
    if (!root)
        return;
    const uint32_t enabled = GetTallyEnable();
    for (size_t channel = 0; channel < kChannels; ++channel)
        if (enabled & (1u << channel))
            record[channel] = static_cast<uint16_t>(root->GetSignalVBit(this, static_cast<int32_t>(channel)));
}

// Mask and map are emptied together under one lock. Bits in m_ReflectedLabels stay until the next
// PropagateTally computes an empty set and announces the change.
void CmSignal::ClearReflections()
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    m_ReflectMask = 0;
    if (SRareLists* lists = m_Lists.Find())
        lists->m_ReflectMap.clear();
}

// The map is indexed by the target's label and holds own indexes as bits. AddReflection(5, 2) on
// an empty map sets bit 2 of the mask, grows the map to three words and sets word 2 to 0x20.
// Further calls for the same target label add bits to that word.
void CmSignal::AddReflection(int32_t ownIndex, int32_t targetIndex)
{
    if (targetIndex < 0 || targetIndex >= 32 || ownIndex < 0 || ownIndex >= 32)
        return;
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    m_ReflectMask |= 1u << targetIndex;
    std::vector<uint32_t>& reflectMap = m_Lists.Get(this).m_ReflectMap;
    if (reflectMap.size() < static_cast<size_t>(targetIndex) + 1)
        reflectMap.resize(static_cast<size_t>(targetIndex) + 1, 0);
    reflectMap[static_cast<size_t>(targetIndex)] |= 1u << ownIndex;
}

void CmSignal::ClearOverlays()
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    {
        CxWordLockGuard labels(m_LabelLock, CxWordLockGuard::eWrite);
        if (SRareLists* lists = m_Lists.Find())
            lists->m_OverlayIndexes.clear();
    }
    CountSignalPresentationChange(this);
}

// A negative overlay is stored as 0xFFFFFFFF, which keeps it distinct from index 0. Entries
// skipped when the table grows are 0: SetOverlay(4, 7) on an empty table gives 0, 0, 0, 0, 7.
void CmSignal::SetOverlay(int32_t index, int32_t overlay)
{
    if (index < 0 || index >= kLabelColumns)
        return;
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    {
        CxWordLockGuard labels(m_LabelLock, CxWordLockGuard::eWrite);
        std::vector<uint32_t>& overlays = m_Lists.Get(this).m_OverlayIndexes;
        if (overlays.size() < static_cast<size_t>(index) + 1)
            overlays.resize(static_cast<size_t>(index) + 1, 0);
        overlays[static_cast<size_t>(index)] = overlay < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(overlay);
    }
    CountSignalPresentationChange(this);
}
