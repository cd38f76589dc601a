/*
 * Turns changes of watched GPIs into connect requests for one target. OnReferenceNotify records
 * the active trigger and the direct inputs' rise times and starts timers; OnTimelineEvent later
 * hands each expiry to its handler. A trigger press is judged by ChooseToggleSource at the
 * debounce and again at the connect, with m_pPendingSource carrying the first answer across for
 * comparison. Direct inputs go their own way through m_DirectTimes and m_DirectHandled. Connect
 * requests are sent after the state lock has been released.
 */
#include "modules/toggle_logic.h"

#include <array>
#include <vector>

#include "core/cx_archive.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "model/signal.h"
#include "timing/gpi.h"
#include "timing/timeline_timer.h"

MV_IMPLEMENT_SERIAL(CModule_ToggleLogic, CModule, 1)

namespace toggle_logic_detail {

constexpr const char* kKind = "ToggleLogic";

template <class T>
T* SlotOf(const CComponentPointerArray<T>& array, int row)
{
    return array.GetAt(row);
}

template <class T>
void SetSlot(CComponentPointerArray<T>& array, int row, T* component)
{
    // Clearing a row beyond the end leaves the array as it is; SetAtGrow would lengthen it only to
    // hold an empty slot.
    if (row >= array.GetSize() && !component)
        return;
    array.SetAtGrow(row, component);
}

}  // namespace toggle_logic_detail

namespace tld = toggle_logic_detail;

CModule_ToggleLogic::CModule_ToggleLogic() = default;

CModule_ToggleLogic::CModule_ToggleLogic(CCommissioner* commissioner) : CModule(commissioner) {}

CModule_ToggleLogic::~CModule_ToggleLogic()
{
    // The body runs before the members are destroyed, so the timers are released while the arrays
    // and state their handlers use still exist.
    ReleaseAction(m_DebounceTimer);
    ReleaseAction(m_DirectTimer);
    ReleaseAction(m_ConnectTimer);
}

// --- settings ----------------------------------------------------------------------------------------

CComponentPointerArray<CmSignal>& CModule_ToggleLogic::SourceColumn(int column)
{
    return column == 0 ? m_SourcesA : column == 1 ? m_SourcesB : m_SourcesC;
}

const CComponentPointerArray<CmSignal>& CModule_ToggleLogic::SourceColumn(int column) const
{
    return column == 0 ? m_SourcesA : column == 1 ? m_SourcesB : m_SourcesC;
}

CComponentPointerArray<CGpi>& CModule_ToggleLogic::DirectColumn(int column)
{
    return column == 0 ? m_DirectA : column == 1 ? m_DirectB : m_DirectC;
}

const CComponentPointerArray<CGpi>& CModule_ToggleLogic::DirectColumn(int column) const
{
    return column == 0 ? m_DirectA : column == 1 ? m_DirectB : m_DirectC;
}

void CModule_ToggleLogic::SetTrigger(int row, CGpi* gpi)
{
    if (!InRange(row, 0))
        return;
    std::lock_guard lock(StateLock());
    tld::SetSlot(m_Triggers, row, gpi);
}

CGpi* CModule_ToggleLogic::GetTrigger(int row) const
{
    std::lock_guard lock(StateLock());
    return tld::SlotOf(m_Triggers, row);
}

void CModule_ToggleLogic::SetSource(int row, int column, CmSignal* signal)
{
    if (!InRange(row, column))
        return;
    std::lock_guard lock(StateLock());
    tld::SetSlot(SourceColumn(column), row, signal);
}

CmSignal* CModule_ToggleLogic::GetSource(int row, int column) const
{
    if (!InRange(row, column))
        return nullptr;
    std::lock_guard lock(StateLock());
    return tld::SlotOf(SourceColumn(column), row);
}

void CModule_ToggleLogic::SetDirectInput(int row, int column, CGpi* gpi)
{
    if (!InRange(row, column))
        return;
    std::lock_guard lock(StateLock());
    tld::SetSlot(DirectColumn(column), row, gpi);
}

CGpi* CModule_ToggleLogic::GetDirectInput(int row, int column) const
{
    if (!InRange(row, column))
        return nullptr;
    std::lock_guard lock(StateLock());
    return tld::SlotOf(DirectColumn(column), row);
}

// --- stored form -------------------------------------------------------------------------------------

void CModule_ToggleLogic::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "toggle logic module");
    uint8_t version = kVersion;
    if (ar.IsStoring())
    {
        ar << version;
        ar.WriteObject(m_PrimaryTarget.Get());
    }
    else
    {
        ar >> version;
        m_PrimaryTarget = ar.ReadObjectAs<CmSignal>();
    }
    std::lock_guard lock(StateLock());
    m_SourcesA.Serialize(ar);
    m_SourcesB.Serialize(ar);
    m_SourcesC.Serialize(ar);
    m_Triggers.Serialize(ar);
    // A version 0 record ends after the triggers; reading on would consume bytes that belong to
    // what follows it.
    if (ar.IsStoring() || version >= 1)
    {
        m_DirectA.Serialize(ar);
        m_DirectB.Serialize(ar);
        m_DirectC.Serialize(ar);
    }
}

// --- decisions ---------------------------------------------------------------------------------------

CGpi* CModule_ToggleLogic::GetActiveTrigger() const
{
    std::vector<CGpi*> triggers;
    {
        // Only the pointers are copied under the lock; GetRawState is called after it is released.
        std::lock_guard lock(StateLock());
        for (int i = 0; i < m_Triggers.GetSize(); ++i)
            triggers.push_back(m_Triggers.GetAt(i));
    }
    CGpi* active = nullptr;
    for (CGpi* gpi : triggers)
    {
        if (!gpi || !gpi->GetRawState())
            continue;
        if (active)
            return nullptr;
        active = gpi;
    }
    return active;
}

bool CModule_ToggleLogic::OnReferenceNotify(CComponent* source, uint32_t)
{
    if (!source || !DynamicDowncast<CGpi>(source))
        return true;
    CGpi* active = GetActiveTrigger();
    bool debounce = false;
    {
        std::lock_guard lock(StateLock());
        // A press counts when no trigger was current or the same one still is. With trigger 1 on,
        // trigger 2 going on makes active null and clears the current one; when trigger 1 then
        // goes off, trigger 2 stands alone and gets a debounce of its own.
        debounce = active && (!m_pCurrentTrigger || m_pCurrentTrigger == active);
        m_pCurrentTrigger = active;
    }
    if (debounce)
    {
        // A trigger press displaces a waiting direct transition; an input that rose in this same
        // notification still schedules it again below.
        CancelAction(m_DirectTimer);
        ScheduleAction(m_DebounceTimer, kDebounceMs, ActionLabel(tld::kKind, "Debounce"));
    }
    else
        CancelAction(m_DebounceTimer);
    // Runs on each GPI notification, falls included, because a fall has to clear the input's
    // entries even though it schedules nothing.
    if (UpdateDirectInputs())
        ScheduleAction(m_DirectTimer, kDebounceMs, ActionLabel(tld::kKind, "Debounce Direct"));
    return true;
}

bool CModule_ToggleLogic::UpdateDirectInputs()
{
    bool risen = false;
    const uint64_t now = GetPreciseTime();
    std::lock_guard lock(StateLock());
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column)
        {
            const bool on = ReadBooleanInput(tld::SlotOf(DirectColumn(column), row));
            if (!on)
            {
                // Going false ends the phase: time and flag are cleared together, so the next rise
                // counts as new.
                m_DirectTimes[row][column] = 0;
                m_DirectHandled[row][column] = false;
            }
            else if (m_DirectTimes[row][column] == 0)
            {
                // Zero stands for off, so only the first notification of a true phase stores a
                // time; later ones keep it and don't report a rise.
                m_DirectTimes[row][column] = now;
                risen = true;
            }
        }
    return risen;
}

CmSignal* CModule_ToggleLogic::ChooseToggleSource()
{
    CGpi* active = GetActiveTrigger();
    CmSignal* target = m_PrimaryTarget.Get();
    std::vector<std::array<CmSignal*, kColumns>> rows;
    {
        std::lock_guard lock(StateLock());
        // The trigger must still be the one the last notification recorded; a release, a second
        // trigger or a change not yet notified gives none.
        if (!active || active != m_pCurrentTrigger)
            return nullptr;
        for (int row = 0; row < m_Triggers.GetSize() && row < kRows; ++row)
            if (m_Triggers.GetAt(row) == active)
                rows.push_back({tld::SlotOf(m_SourcesA, row), tld::SlotOf(m_SourcesB, row), tld::SlotOf(m_SourcesC, row)});
    }
    for (const auto& sources : rows)
    {
        int column = 0;
        if (target && target->IsConnectedTo(sources[0]))
            column = 1;
        else if (target && target->IsConnectedTo(sources[1]))
            column = 2;
        // With the target on A and B empty, column goes from 1 to 2 and C is chosen. The loop
        // stops at column 0 even when that is empty, so a row without sources can't keep it
        // running.
        while (!sources[static_cast<size_t>(column)] && column != 0)
            column = (column + 1) % kColumns;
        CmSignal* source = sources[static_cast<size_t>(column)];
        if (IsTraceIfOn(kTraceModules))
            TraceIf(kTraceModules, "\v%s - ToggleLogic(%s): queued: %s <- %s due to %s\v",
                    FormatCurrentTimeOfDay().c_str(), GetName().c_str(), Text(target).c_str(), Text(source).c_str(),
                    Text(active).c_str());
        if (target && source)
            return source;
    }
    return nullptr;
}

void CModule_ToggleLogic::CancelTimers()
{
    CancelAction(m_DebounceTimer);
    CancelAction(m_DirectTimer);
    CancelAction(m_ConnectTimer);
}

void CModule_ToggleLogic::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    if (IsAction(m_DebounceTimer, timer))
        OnDebounce();
    else if (IsAction(m_ConnectTimer, timer))
        OnConnect();
    else if (IsAction(m_DirectTimer, timer))
    {
        // A direct transition drops a trigger press still under way, whether it waits for its
        // debounce or its connect.
        CancelTimers();
        DirectTransition();
    }
}

void CModule_ToggleLogic::OnDebounce()
{
    CancelTimers();
    CmSignal* source = ChooseToggleSource();
    {
        std::lock_guard lock(StateLock());
        // Stored even when null, so a choice left from an earlier press can't match in OnConnect.
        m_pPendingSource = source;
    }
    // Counted from the press, the request leaves after 20 + 30 = 50 ms on the zone master and
    // after 20 + 50 = 70 ms elsewhere.
    if (source)
        ScheduleAction(m_ConnectTimer, IsZoneMaster() ? kMasterConnectMs : kOtherConnectMs,
                       ActionLabel(tld::kKind, "Connect"));
}

void CModule_ToggleLogic::OnConnect()
{
    // Chosen afresh, since trigger or target may have changed during the delay. If B was pending
    // because the target was on A, and the target has reached B meanwhile, the new choice is C,
    // which differs from B, and the request is dropped.
    CmSignal* source = ChooseToggleSource();
    bool same = false;
    {
        std::lock_guard lock(StateLock());
        same = m_pPendingSource && m_pPendingSource == source;
    }
    CmSignal* target = m_PrimaryTarget.Get();
    if (!same || !target)
    {
        if (IsTraceIfOn(kTraceModules))
            TraceIf(kTraceModules, "\v%s - ToggleLogic(%s): Ignored due to state change\v",
                    FormatCurrentTimeOfDay().c_str(), GetName().c_str());
        return;
    }
    if (IsTraceIfOn(kTraceModules))
        TraceIf(kTraceModules, "\v%s - ToggleLogic(%s): Connecting: %s <- %s\v", FormatCurrentTimeOfDay().c_str(),
                GetName().c_str(), Text(target).c_str(), Text(source).c_str());
    target->RequestConnect(this, source);
}

void CModule_ToggleLogic::DirectTransition()
{
    const uint64_t now = GetPreciseTime();
    // 10 ms times 10,000 gives 100,000, so the clock is taken to count 10,000 units per
    // millisecond.
    const uint64_t settle = kDirectSettleMs * 10'000;
    int actingRow = -1, actingColumn = -1;
    CGpi* input = nullptr;
    std::array<CmSignal*, kColumns> sources{};
    {
        std::lock_guard lock(StateLock());
        for (int row = 0; row < kRows; ++row)
            for (int column = 0; column < kColumns; ++column)
            {
                CGpi* gpi = tld::SlotOf(DirectColumn(column), row);
                const uint64_t since = m_DirectTimes[row][column];
                // An input that rose when the 20 ms timer was started is about 200,000 units old
                // here and passes; one that rose 5 ms ago, at 50,000, is left unhandled.
                if (!ReadBooleanInput(gpi) || now - since <= settle || m_DirectHandled[row][column])
                    continue;
                // Every settled input is marked, but only the first in row order acts. The mark is
                // set before the target is looked at, so an input that ends up requesting nothing
                // is spent too until it goes false.
                m_DirectHandled[row][column] = true;
                if (actingRow < 0)
                {
                    actingRow = row;
                    actingColumn = column;
                    input = gpi;
                    sources = {tld::SlotOf(m_SourcesA, row), tld::SlotOf(m_SourcesB, row), tld::SlotOf(m_SourcesC, row)};
                }
            }
    }
    if (actingRow < 0)
        return;
    CmSignal* target = m_PrimaryTarget.Get();
    for (CmSignal* source : sources)
        if (target && source && target->IsConnectedTo(source))
            return;  // the target carries a source of the row already
    CmSignal* source = sources[static_cast<size_t>(actingColumn)];
    if (IsTraceIfOn(kTraceModules))
        TraceIf(kTraceModules, "\v%s - ToggleLogic(%s): connect: %s <- %s due to %s direct group transition.\v",
                FormatCurrentTimeOfDay().c_str(), GetName().c_str(), Text(target).c_str(), Text(source).c_str(),
                Text(input).c_str());
    if (target && source)
        target->RequestConnect(this, source);
}
