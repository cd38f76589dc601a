/*
 * Splits a connect to a watched target into two: the blind source at once, the requested source
 * when a timer fires. OnConnectRequest files an entry in m_Pending under the target;
 * OnTimelineEvent finds the entry by its timer, removes it and sends the second connect. Refresh
 * copies the view's second-edge signals into m_Targets, and that copy decides what is intercepted,
 * so a changed or loaded view takes effect when Refresh runs. Code that drops entries early moves
 * them out of the map first and releases their timers after giving up the state lock.
 */
#include "modules/switch_via_blind.h"

#include <algorithm>

#include "core/cx_archive.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/queued_connect.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "timing/timeline_timer.h"

MV_IMPLEMENT_SERIAL(CModule_SwitchViaBlind, CModule, 1)

namespace switch_via_blind_detail {

constexpr const char* kKind = "SwitchViaBlind";
constexpr uint32_t kLoadedRefreshMs = 10;
constexpr uint32_t kChangedRefreshMs = 1000;
constexpr uint32_t kStateChanged = 2;

}  // namespace switch_via_blind_detail

namespace svd = switch_via_blind_detail;

CModule_SwitchViaBlind::CModule_SwitchViaBlind() = default;

CModule_SwitchViaBlind::CModule_SwitchViaBlind(CCommissioner* commissioner) : CModule(commissioner) {}

CModule_SwitchViaBlind::~CModule_SwitchViaBlind()
{
    ReleaseAction(m_RefreshTimer);
    std::vector<EntryPointer> pending = TakePending();
    ReleaseEntries(pending);
}

void CModule_SwitchViaBlind::Delete()
{
    // Declared outside the locked block so that the entries outlive the lock and are released
    // after it.
    std::vector<EntryPointer> pending;
    {
        std::lock_guard lock(StateLock());
        m_Targets.RemoveAll();
        pending = TakePending();
    }
    ReleaseEntries(pending);
    CModule::Delete();
}

// Takes no lock itself; Delete and Refresh call it with the state lock held. The returned shared
// pointers keep the entries alive after the map is cleared.
std::vector<CModule_SwitchViaBlind::EntryPointer> CModule_SwitchViaBlind::TakePending()
{
    std::vector<EntryPointer> entries;
    for (auto& [target, entry] : m_Pending)
        entries.push_back(entry);
    m_Pending.clear();
    return entries;
}

void CModule_SwitchViaBlind::ReleaseEntries(std::vector<EntryPointer>& entries)
{
    // Without the state lock: a delay firing right now may be waiting for it.
    for (EntryPointer& entry : entries)
        ReleaseTimelineTimer(entry->delay);
    entries.clear();
}

void CModule_SwitchViaBlind::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "switch via blind module");
    if (ar.IsStoring())
    {
        ar << kVersion;
        ar.WriteObject(m_View.Get());
        ar << GetDelay();
        return;
    }
    uint8_t version = 0;
    // Read to move past the byte; the value is not evaluated.
    ar >> version;  // one version so far
    m_View = ar.ReadObjectAs<CMatrix_ViewInformation>();
    int32_t delay = 0;
    ar >> delay;
    {
        std::lock_guard lock(StateLock());
        m_Delay = delay;
    }
    // The targets are not stored. They are rebuilt from the view by this refresh, and until then a
    // freshly loaded module intercepts nothing.
    ScheduleRefresh(svd::kLoadedRefreshMs);
}

void CModule_SwitchViaBlind::SetView(CMatrix_ViewInformation* view)
{
    m_View = view;
    ScheduleRefresh(svd::kChangedRefreshMs);
}

int32_t CModule_SwitchViaBlind::GetDelay() const
{
    std::lock_guard lock(StateLock());
    return m_Delay;
}

void CModule_SwitchViaBlind::SetDelay(int32_t delayMs)
{
    std::lock_guard lock(StateLock());
    m_Delay = delayMs;
}

void CModule_SwitchViaBlind::ScheduleRefresh(uint32_t delayMs)
{
    ScheduleAction(m_RefreshTimer, delayMs, ActionLabel(svd::kKind, "Refresh"));
}

bool CModule_SwitchViaBlind::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    // The null check matters: without a view, a null source would equal m_View.Get().
    if (source && kind == svd::kStateChanged && (source == this || source == m_View.Get()))
        ScheduleRefresh(svd::kChangedRefreshMs);
    return true;
}

void CModule_SwitchViaBlind::OnComponentRemoved(CComponent* component)
{
    auto* signal = DynamicDowncast<CmSignal>(component);
    if (!signal)
        return;
    std::vector<EntryPointer> dropped;
    {
        std::lock_guard lock(StateLock());
        // The map is keyed by the signal's address, so an entry must not stay behind once that
        // signal is gone.
        if (auto found = m_Pending.find(signal); found != m_Pending.end())
        {
            dropped.push_back(found->second);
            m_Pending.erase(found);
        }
    }
    ReleaseEntries(dropped);
}

void CModule_SwitchViaBlind::Refresh()
{
    // Collected before locking, so the view is not queried while the state lock is held.
    std::vector<CmSignal*> targets;
    CMatrix_ViewInformation* view = m_View.Get();
    if (view)
        for (int n = 0; n < view->GetTargetCount(); ++n)
            if (CmSignal* signal = view->GetSecondEdgeSignal(n))
                targets.push_back(signal);
    std::vector<EntryPointer> dropped;
    {
        std::lock_guard lock(StateLock());
        m_Targets.RemoveAll();
        for (CmSignal* signal : targets)
            m_Targets.Add(signal);
        // With a view set, pending connects survive the refresh, even for a target that has left
        // the second edge.
        if (!view)
            dropped = TakePending();
    }
    ReleaseEntries(dropped);
}

std::vector<CmSignal*> CModule_SwitchViaBlind::GetTargets() const
{
    std::lock_guard lock(StateLock());
    std::vector<CmSignal*> targets;
    for (int i = 0; i < m_Targets.GetSize(); ++i)
        targets.push_back(m_Targets.GetAt(i));
    return targets;
}

CmSignal* CModule_SwitchViaBlind::GetPendingSource(const CmSignal* target) const
{
    std::lock_guard lock(StateLock());
    auto found = m_Pending.find(target);
    return found == m_Pending.end() ? nullptr : found->second->source.Get();
}

bool CModule_SwitchViaBlind::IsTarget(const CmSignal* signal) const
{
    std::lock_guard lock(StateLock());
    return signal && m_Targets.IndexOf(signal) >= 0;
}

bool CModule_SwitchViaBlind::OnConnectRequest(CQueued_Connect* request)
{
    // The flag test lets the module's own connects through; without it a blind connect could be
    // intercepted in turn. Bit 63 decides for the rest: mask 0x8000000000000005 is considered, 0x5
    // is left to the engine.
    if (request->HasFlag(kModuleRequestFlag) || (request->GetSlotMask() & kInterceptableBit) == 0)
        return false;
    CmSignal* target = request->GetTarget();
    CmSignal* source = request->GetSource();
    if (!IsTarget(target))
        return false;
    if (IsTraceIfOn(kTraceModules))
        TraceIf(kTraceModules, "\v%s SwitchViaBlind: %s - Deferral: %s <- %s\v", FormatCurrentTimeOfDay().c_str(),
                GetName().c_str(), Text(target).c_str(), Text(source).c_str());
    // Comes before the entry is made: without a blind source no entry or timer is left behind, and
    // the engine executes the request directly.
    if (!ConnectToBlind(target, request->GetSlotMask()))
        return false;
    const std::string label = ActionLabel(svd::kKind, ("Delay " + Text(target)).c_str());
    std::lock_guard lock(StateLock());
    // Indexing creates an empty pointer for a new target, so null means that no delay is running.
    // For a repeated request the block is skipped and the first timer stays: 100 ms into a 200 ms
    // delay, the new source still has 100 ms to wait.
    EntryPointer& entry = m_Pending[target];
    if (!entry)
    {
        entry = std::make_shared<CEntry>(this);
        entry->target = target;
        // A negative delay counts as 0. Cast directly, -1 would become 4294967295 ms, about 49
        // days.
        ScheduleAction(entry->delay, static_cast<uint32_t>(std::max(m_Delay, 0)), label);
    }
    // Set for new and existing entries alike, so the last request supplies both source and mask.
    entry->source = source;
    entry->mask = request->GetSlotMask();
    return true;
}

bool CModule_SwitchViaBlind::ConnectToBlind(CmSignal* target, uint64_t mask)
{
    CmSignal* blind = target->GetDisconnectSource();
    if (!blind)
    {
        TraceHighlighted("\v%s SwitchViaBlind: %s - Connect %s to Blind failed - No Blind Source Defined\v",
                         FormatCurrentTimeOfDay().c_str(), GetName().c_str(), Text(target).c_str());
        return false;
    }
    if (IsTraceIfOn(kTraceModules))
        TraceIf(kTraceModules, "\v%s SwitchViaBlind: %s - Connect %s <- %s (Blind)\v", FormatCurrentTimeOfDay().c_str(),
                GetName().c_str(), Text(target).c_str(), Text(blind).c_str());
    ConnectAsModule(target, blind, mask);
    return true;
}

void CModule_SwitchViaBlind::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    if (IsAction(m_RefreshTimer, timer))
    {
        Refresh();
        return;
    }
    // A delay: its entry is found by the timer itself.
    EntryPointer due;
    {
        std::lock_guard lock(StateLock());
        // A linear search, because the map is keyed by target and not by timer. Erasing under the
        // lock means that a request arriving from now on starts a new entry with its own delay.
        // The loop must end after the erase, which invalidates the iterator.
        for (auto it = m_Pending.begin(); it != m_Pending.end(); ++it)
            if (it->second->delay == timer)
            {
                due = it->second;
                m_Pending.erase(it);
                break;
            }
    }
    // The entry may have been dropped by a removal, a refresh or Delete while the timer was
    // firing.
    if (!due)
        return;
    CmSignal* target = due->target.Get();
    CmSignal* source = due->source.Get();
    // If either pointer is empty by now, no second connect follows.
    if (target && source)
    {
        if (IsTraceIfOn(kTraceModules))
            TraceIf(kTraceModules, "\v%s SwitchViaBlind: %s - Connect %s <- %s\v", FormatCurrentTimeOfDay().c_str(),
                    GetName().c_str(), Text(target).c_str(), Text(source).c_str());
        ConnectAsModule(target, source, due->mask);
    }
    // The entry goes with `due`; its timer has fired and is no longer listed.
}
