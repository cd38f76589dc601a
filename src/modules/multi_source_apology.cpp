/*
 * Moves a target signal away from a silent source to the first usable one in an ordered list of
 * entries, each holding a main and a backup channel. A refresh timer that re-arms itself drives
 * the evaluation, which samples silence, filters it by response time, picks a solution and acts
 * once that choice has settled. A move forced by silence is made right after settling, while a
 * return to an earlier entry waits for a further delay. Separately, a change upstream of the first
 * entry's main source suspends silence detection on it and schedules a connect back to it.
 * Evaluation reads other components before it takes the state lock, and connects, sets outputs and
 * traces after releasing it.
 */
#include "modules/multi_source_apology.h"

#include <tuple>
#include <vector>

#include "core/cx_archive.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "model/pseudo_device.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "timing/gpi.h"
#include "timing/timeline_timer.h"

MV_IMPLEMENT_SERIAL(CModule_ApologyMultiSourceEntry, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL(CModule_ApologyMultiSource, CModule, 1)

namespace multi_source_detail {

constexpr const char* kKind = "MultiApology";
constexpr uint32_t kStateChanged = 2;
// Slots 0 to 63 of a pseudo device are probed; empty ones are skipped.
constexpr int kPseudoDeviceSlots = 64;

/// More than `ms` milliseconds since `stamp`; never for stamp 0.
bool HasElapsed(uint64_t stamp, uint64_t now, uint64_t ms) { return stamp != 0 && now - stamp > ms * 10'000; }

}  // namespace multi_source_detail

namespace msd = multi_source_detail;

// --- entry -------------------------------------------------------------------------------------------

CModule_ApologyMultiSourceEntry::CModule_ApologyMultiSourceEntry() = default;

CModule_ApologyMultiSourceEntry::CModule_ApologyMultiSourceEntry(CCommissioner* commissioner)
    : CMatrix_Component(commissioner)
{
}

// Only the main signal is passed on; a change on the backup signal raises nothing here. The module
// in turn reacts only when the notifying entry is its first one.
bool CModule_ApologyMultiSourceEntry::OnReferenceNotify(CComponent* source, uint32_t)
{
    if (source && source == m_Source.signal.Get())
        NotifyChanged(msd::kStateChanged);
    return true;
}

// A negative response time selects the module's default when the channel is settled; zero is a
// real value and does not.
void CModule_ApologyMultiSourceEntry::SetSource(CmSignal* signal, CGpi* gpi, CGpi* second, int32_t responseTime)
{
    m_Source.signal = signal;
    m_Source.gpi = gpi;
    m_Source.second = second;
    m_Source.responseTime = responseTime;
}

void CModule_ApologyMultiSourceEntry::SetBackup(CmSignal* signal, CGpi* gpi, CGpi* second, int32_t responseTime)
{
    m_Backup.signal = signal;
    m_Backup.gpi = gpi;
    m_Backup.second = second;
    m_Backup.responseTime = responseTime;
}

// The signal must not be null. Both tallies count, and if neither has the bit, the signals in its
// pseudo devices are searched the same way. The bit number wraps at 32, so 33 tests the same bit
// as 1.
bool CModule_ApologyMultiSourceEntry::SignalHasStateBit(const CmSignal* signal, int32_t bit)
{
    const uint32_t mask = 1u << (bit & 31);
    if ((signal->GetGpiTally(true) | signal->GetGpiTally(false)) & mask)
        return true;
    if (const CComponentArray<CMatrix_Component>* devices = signal->FindPseudoDevices())
        for (int d = 0; d < devices->GetSize(); ++d)
            if (auto* device = DynamicDowncast<CMatrix_PseudoDevice>(devices->GetAt(d)))
                for (int n = 0; n < msd::kPseudoDeviceSlots; ++n)
                    if (const CmSignal* slot = device->GetSignalAt(n);
                        slot && ((slot->GetGpiTally(true) | slot->GetGpiTally(false)) & mask))
                        return true;
    return false;
}

// A channel without a signal is never silent. Once at least one input is assigned, the inputs
// alone decide and either one being set is enough; the tally bit is used only when both are
// absent.
bool CModule_ApologyMultiSourceEntry::IsSilent(const SChannel& channel, int32_t bit)
{
    const CmSignal* signal = channel.signal.Get();
    if (!signal)
        return false;
    const CGpi* first = channel.gpi.Get();
    const CGpi* second = channel.second.Get();
    if (!first && !second)
        return SignalHasStateBit(signal, bit);
    return (first && first->GetRawState()) || (second && second->GetRawState());
}

// The stream holds the three pointers of the main channel, the three of the backup, then both
// response times. Both loops must keep this order for reading and writing, or stored
// configurations no longer load.
void CModule_ApologyMultiSourceEntry::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "multi-source apology entry");
    uint8_t version = kVersion;
    if (ar.IsStoring())
        ar << version;
    else
        ar >> version;
    for (SChannel* channel : {&m_Source, &m_Backup})
    {
        ar.SerializeNodePointer(channel->signal);
        ar.SerializeNodePointer(channel->gpi);
        ar.SerializeNodePointer(channel->second);
    }
    for (SChannel* channel : {&m_Source, &m_Backup})
    {
        if (ar.IsStoring())
            ar << channel->responseTime;
        else
        {
            ar >> channel->responseTime;
            // Version 0 stored an extra 32-bit value after each response time. It is read and
            // dropped, because otherwise the main channel's extra value would be taken as the
            // backup's response time.
            if (version == 0)
            {
                uint32_t obsolete = 0;
                ar >> obsolete;
            }
        }
    }
}

// --- module ------------------------------------------------------------------------------------------

CModule_ApologyMultiSource::CModule_ApologyMultiSource() = default;

CModule_ApologyMultiSource::CModule_ApologyMultiSource(CCommissioner* commissioner) : CModule(commissioner) {}

CModule_ApologyMultiSource::~CModule_ApologyMultiSource()
{
    ReleaseAction(m_RefreshTimer);
    ReleaseAction(m_RecoverDelayTimer);
    DeleteOwnedEntries(m_Entries, false);
}

// The timer actions are released before the entries are deleted, because their events lead to code
// that uses the entries. The lock is held only for the deletion and is given up before the base
// class runs.
void CModule_ApologyMultiSource::Delete()
{
    ReleaseAction(m_RefreshTimer);
    ReleaseAction(m_RecoverDelayTimer);
    {
        std::lock_guard lock(StateLock());
        DeleteOwnedEntries(m_Entries, true);
    }
    CModule::Delete();
}

// The first is an output: set when an active evaluation settles without a solution, cleared when
// it settles on one. The second is an input whose raw state blocks the evaluation while set.
void CModule_ApologyMultiSource::SetGpis(CGpi* allSilence, CGpi* disable)
{
    m_AllSilence = allSilence;
    m_Disable = disable;
}

CModule_ApologyMultiSource::SSettings CModule_ApologyMultiSource::GetSettings() const
{
    std::lock_guard lock(StateLock());
    return m_Settings;
}

void CModule_ApologyMultiSource::SetSettings(const SSettings& settings)
{
    std::lock_guard lock(StateLock());
    m_Settings = settings;
}

// The module deletes the entry later unless it is taken back first. Position matters: earlier
// entries are preferred, and the one at index 0 is also the target of the automatic recovery.
void CModule_ApologyMultiSource::AddEntry(CModule_ApologyMultiSourceEntry* entry)
{
    std::lock_guard lock(StateLock());
    m_Entries.Add(entry);
}

// Null slots are left out of the result. Once the list is emptied, the module's own cleanup no
// longer reaches these entries, so the caller has to look after them.
std::vector<CModule_ApologyMultiSourceEntry*> CModule_ApologyMultiSource::TakeAllEntries()
{
    std::lock_guard lock(StateLock());
    std::vector<CModule_ApologyMultiSourceEntry*> entries;
    for (int i = 0; i < m_Entries.GetSize(); ++i)
        if (CModule_ApologyMultiSourceEntry* entry = m_Entries.GetAt(i))
            entries.push_back(entry);
    m_Entries.RemoveAll();
    return entries;
}

int CModule_ApologyMultiSource::GetEntryCount() const
{
    std::lock_guard lock(StateLock());
    return m_Entries.GetSize();
}

CModule_ApologyMultiSourceEntry* CModule_ApologyMultiSource::GetEntry(int index) const
{
    std::lock_guard lock(StateLock());
    return m_Entries.GetAt(index);
}

CmSignal* CModule_ApologyMultiSource::GetScopeSource() const { return m_ScopeSource.Get(); }

CmSignal* CModule_ApologyMultiSource::GetChosenSolution() const
{
    std::lock_guard lock(StateLock());
    return const_cast<CmSignal*>(m_pChosen);
}

void CModule_ApologyMultiSource::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "multi-source apology module");
    // Works on a copy, so the settings are streamed without the lock held. On loading, fields that
    // an older version lacks keep the values the module had before.
    SSettings s = GetSettings();
    if (ar.IsStoring())
    {
        ar << kVersion;
        ar.WriteObject(m_Target.Get());
        ar << s.recoveryDelay << s.recoveryEnabled;
        ar.WriteObject(m_AllSilence.Get());
        ar.WriteObject(m_Disable.Get());
        ar << s.reserved << s.suspendTime << s.defaultResponseTime << s.recoverOnFirstSourceChange;
        std::lock_guard lock(StateLock());
        SerializeOwnedEntries(ar, m_Entries);
        return;
    }
    uint8_t version = 0;
    ar >> version;
    m_Target = ar.ReadObjectAs<CmSignal>();
    ar >> s.recoveryDelay >> s.recoveryEnabled;
    m_AllSilence = ar.ReadObjectAs<CGpi>();
    m_Disable = ar.ReadObjectAs<CGpi>();
    ar >> s.reserved >> s.suspendTime;
    if (version >= 1)
        ar >> s.defaultResponseTime;
    // Before version 2 a stored suspend time of 0 is replaced by twice the default response time,
    // so a default of 500 gives 1000. From version 2 on, a stored 0 stays 0.
    if (version >= 2)
        ar >> s.recoverOnFirstSourceChange;
    else if (s.suspendTime == 0)
        s.suspendTime = 2 * static_cast<uint32_t>(s.defaultResponseTime);
    // SetSettings takes the state lock itself, so it is called before the guard for the entries is
    // created.
    SetSettings(s);
    std::lock_guard lock(StateLock());
    SerializeOwnedEntries(ar, m_Entries);
}

// --- run time ----------------------------------------------------------------------------------------

std::string CModule_ApologyMultiSource::Prefix() const
{
    return FormatCurrentTimeOfDay() + " - MultiApology(" + GetShortName() + ")";
}

void CModule_ApologyMultiSource::OnActivate()
{
    ScheduleAction(m_RefreshTimer, kRefreshMs, ActionLabel(msd::kKind, "Refresh"), true);
}

void CModule_ApologyMultiSource::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    if (IsAction(m_RefreshTimer, timer))
    {
        // Re-arms before evaluating, so the cycle does not depend on how the evaluation ends.
        ScheduleAction(m_RefreshTimer, kRefreshMs, ActionLabel(msd::kKind, "Refresh"), true);
        Evaluate();
        return;
    }
    if (IsAction(m_RecoverDelayTimer, timer))
    {
        // Recovery goes to the first entry's main source without asking whether it is silent. With
        // no first entry the signal is null and ConnectSolution makes no request.
        CModule_ApologyMultiSourceEntry* first = GetEntry(0);
        ConnectSolution(first ? first->GetSource() : nullptr, "(Auto Recovery)");
        return;
    }
    TraceHighlighted("\v%s - MultiApology(%s): %s...\v", FormatCurrentTimeOfDay().c_str(), GetName().c_str(),
                     CTimeline_Timer::Describe(timer.get()).c_str());
}

bool CModule_ApologyMultiSource::OnReferenceNotify(CComponent* source, uint32_t)
{
    if (source && source == GetEntry(0))
        OnFirstSourceChanged();
    return true;
}

// Turns a sampled state into the settled silent flag once it has lasted longer than the response
// time. Evaluate calls this with the lock held. With a response of 500 ms, a state changed at
// stamp T counts only when now exceeds T + 5,000,000; a state that flips back sooner restarts the
// wait and leaves the flag alone.
void CModule_ApologyMultiSource::Settle(CModule_ApologyMultiSourceEntry::SChannel& channel, const SSettings& settings,
                                        uint64_t now, bool backup)
{
    const int32_t response = channel.responseTime < 0 ? settings.defaultResponseTime : channel.responseTime;
    if (!msd::HasElapsed(channel.changeStamp, now, static_cast<uint64_t>(response < 0 ? 0 : response)))
        return;
    channel.silent = channel.state == 1;
    // The flag above is refreshed on every later pass, but the trace is due once per state change;
    // Evaluate clears this marker when the sampled state changes.
    if (channel.reported)
        return;
    channel.reported = true;
    if (!IsFormattedTraceOn())
        return;
    const char* what = backup ? (channel.silent ? "%s - MultiApology(%s): %s (backup) has silence\v"
                                                : "%s - MultiApology(%s): %s (backup) has no silence\v")
                              : (channel.silent ? "%s - MultiApology(%s): %s has silence\v"
                                                : "%s - MultiApology(%s): %s has no silence\v");
    TraceHighlighted(what, FormatCurrentTimeOfDay().c_str(), GetShortName().c_str(), Text(channel.signal.Get()).c_str());
}

void CModule_ApologyMultiSource::Evaluate()
{
    std::vector<CModule_ApologyMultiSourceEntry*> entries;
    {
        std::lock_guard lock(StateLock());
        for (int i = 0; i < m_Entries.GetSize(); ++i)
            entries.push_back(m_Entries.GetAt(i));
    }
    // Other components are read before the module's lock is taken.
    CmSignal* target = m_Target.Get();
    CmSignal* current = target ? target->GetUpstreamSource() : nullptr;
    const CGpi* disable = m_Disable.Get();
    const bool disabled = disable && disable->GetRawState();
    struct STest
    {
        int32_t source;
        int32_t backup;
    };
    // Runs parallel to the entries, with index i meaning the same entry in both. Null entries get
    // a placeholder so that the indexes stay in step.
    std::vector<STest> tests;
    tests.reserve(entries.size());
    for (const CModule_ApologyMultiSourceEntry* entry : entries)
        tests.push_back(entry ? STest{CModule_ApologyMultiSourceEntry::IsSilent(entry->Source(), kSilenceBit) ? 1 : 0,
                                      CModule_ApologyMultiSourceEntry::IsSilent(entry->Backup(), kSilenceBit) ? 1 : 0}
                              : STest{0, 0});

    const uint64_t now = GetPreciseTime();
    CmSignal* connect = nullptr;
    const char* reason = nullptr;
    bool clearGpo = false, noSolution = false, leftScope = false;
    {
        // Only decisions are made under this lock; what has to be done is noted in locals and
        // carried out after the block.
        std::lock_guard lock(StateLock());
        const SSettings& settings = m_Settings;
        CmSignal* previousScope = m_ScopeSource.Get();
        CmSignal* inScope = nullptr;
        for (const CModule_ApologyMultiSourceEntry* entry : entries)
            if (entry && current && (entry->GetSource() == current || entry->GetBackup() == current))
                inScope = current;
        // A target that has just come into scope has no previous scope source, so that pass only
        // records the scope and the next one can act.
        const bool blocked = (target && !previousScope) || disabled;
        const bool active = !blocked && inScope;
        // The window opens when the first source changes and closes once more than the suspend
        // time has passed. It protects only the main source of entry 0, and only while the target
        // is on it.
        const bool suspended = settings.recoverOnFirstSourceChange && m_SuspendStamp != 0 &&
                               !msd::HasElapsed(m_SuspendStamp, now, settings.suspendTime);
        CmSignal* solution = nullptr;
        int kind = eeStay;
        // Candidates found before the loop reaches the entry in use count as recovery; from that
        // entry on they count as silence. With entries A, B, C and the target on B: a usable A
        // gives a recovery to A; if A is silent and B usable, the target stays; if only C is
        // usable, it moves to C because of silence.
        int mark = eeRecoveryKind;
        for (size_t i = 0; i < entries.size(); ++i)
        {
            CModule_ApologyMultiSourceEntry* entry = entries[i];
            if (!entry)
                continue;
            for (auto [channel, value, backup] : {std::tuple{&entry->Source(), tests[i].source, false},
                                                  std::tuple{&entry->Backup(), tests[i].backup, true}})
            {
                if (!channel->signal.Get())
                    continue;
                if (channel->state != value)
                {
                    // A changed sample restarts the response time, and the settled flag keeps its
                    // old value until that time is over.
                    channel->state = value;
                    channel->changeStamp = now;
                    channel->reported = false;
                }
                Settle(*channel, settings, now, backup);
            }
            // Placed after the channel updates, so silence states stay current even while the
            // module is blocked or out of scope.
            if (!active)
                continue;
            CmSignal* candidate = nullptr;
            if (entry->GetSource() == current)
            {
                mark = eeSilenceKind;
                if (CModule_ApologyMultiSourceEntry::Usable(entry->Source()) || (i == 0 && suspended))
                {
                    if (!solution)
                        solution = current, kind = eeStay;
                    continue;
                }
                candidate = CModule_ApologyMultiSourceEntry::Usable(entry->Backup());
            }
            else if (entry->GetBackup() == current)
            {
                mark = eeSilenceKind;
                // A usable backup in use is kept even if the main source of the same entry is
                // usable again; the main source is tried only when the backup is not usable.
                if (CModule_ApologyMultiSourceEntry::Usable(entry->Backup()))
                {
                    if (!solution)
                        solution = current, kind = eeStay;
                    continue;
                }
                candidate = CModule_ApologyMultiSourceEntry::Usable(entry->Source());
            }
            else
            {
                candidate = CModule_ApologyMultiSourceEntry::Usable(entry->Source());
                if (!candidate)
                    candidate = CModule_ApologyMultiSourceEntry::Usable(entry->Backup());
            }
            if (!solution && candidate)
                solution = candidate, kind = mark;
        }
        m_ScopeSource = inScope;
        leftScope = !inScope && previousScope;
        // A different choice restarts the settle time and cancels a pending recovery. After a
        // connect, the new current source is still the chosen one, so the move does not start a
        // second round.
        if (solution != m_pChosen)
        {
            m_pChosen = solution;
            m_ChosenKind = kind;
            m_RecoveryStamp = 0;
            m_SettleStamp = now;
        }
        else if (msd::HasElapsed(m_SettleStamp, now, settings.settleTime))
        {
            // A zero stamp never elapses, so this branch runs once per choice.
            m_SettleStamp = 0;
            m_RecoveryStamp = 0;
            if (solution)
            {
                // Silence connects now, while recovery only starts its own delay. With a settle
                // time of 200 and a delay of 1000, a recovery is made on the first pass more than
                // 1000 ms after the pass that ended the settling.
                if (m_ChosenKind == eeSilenceKind)
                    connect = solution, reason = "(Silence)";
                else if (m_ChosenKind == eeRecoveryKind && settings.recoveryEnabled)
                    m_RecoveryStamp = now;
                clearGpo = active;
            }
            else
                noSolution = active;
        }
        else if (solution && msd::HasElapsed(m_RecoveryStamp, now, settings.recoveryDelay))
        {
            // Cleared so that the recovery is requested once and not on each following pass.
            m_RecoveryStamp = 0;
            connect = solution, reason = "(Recovery)";
        }
    }
    if (leftScope)
        TraceHighlighted("\v%s - MultiApology(%s): %s <= Out of Scope!\v", FormatCurrentTimeOfDay().c_str(),
                         GetName().c_str(), Text(target).c_str());
    if (connect)
        ConnectSolution(connect, reason);
    if (clearGpo)
        SetGpo(m_AllSilence.Get(), false);
    if (noSolution)
    {
        TraceHighlighted("\v%s - MultiApology(%s): No valid apology solution found.\v", FormatCurrentTimeOfDay().c_str(),
                         GetShortName().c_str());
        LogMessage("MultiApology Module(%s) - No valid apology solution found.", GetShortName().c_str());
        SetGpo(m_AllSilence.Get(), true);
    }
}

// The reason is used for the trace only, and the trace is written before the checks, so it can
// appear without a request. No request is made when the target is already on the signal according
// to the last evaluation.
void CModule_ApologyMultiSource::ConnectSolution(CmSignal* signal, const char* reason)
{
    CmSignal* target = m_Target.Get();
    if (target)
        TraceHighlighted("\v%s - MultiApology(%s): Connecting:   %s <- %s - %s\v", FormatCurrentTimeOfDay().c_str(),
                         GetShortName().c_str(), Text(target).c_str(), Text(signal).c_str(), reason);
    if (!target || !signal || signal == m_ScopeSource.Get())
        return;
    target->RequestConnect(this, signal);
}

// A change means a different upstream source or a new request time, so reconnecting the same
// upstream counts as well. With no upstream remembered, as on the first call, the values are only
// recorded as a baseline and nothing is triggered.
void CModule_ApologyMultiSource::OnFirstSourceChanged()
{
    CModule_ApologyMultiSourceEntry* first = GetEntry(0);
    CmSignal* signal = first ? first->GetSource() : nullptr;
    if (!signal)
        return;
    CmSignal* upstream = signal->GetUpstreamSource();
    const uint64_t stamp = signal->GetState()->GetRequestTime();
    uint32_t suspendTime = 0;
    {
        std::lock_guard lock(StateLock());
        if (upstream == m_FirstUpstream.Get() && stamp == m_FirstConnectStamp)
            return;
        const bool trigger = m_Settings.recoverOnFirstSourceChange && m_FirstUpstream.Get() != nullptr;
        // Recorded even when the option is off, so turning it on later compares against the latest
        // connection and not an old one.
        m_FirstUpstream = upstream;
        m_FirstConnectStamp = stamp;
        if (!trigger)
            return;
        // Opens the window in which Evaluate keeps the target on the first entry's main source
        // despite silence. The suspend time is copied out because the trace below runs without the
        // lock.
        m_SuspendStamp = GetPreciseTime();
        suspendTime = m_Settings.suspendTime;
    }
    TraceHighlighted("\v%s - MultiApology(%s): Auto Recovery triggered by change on %s. (%s)\v",
                     FormatCurrentTimeOfDay().c_str(), GetName().c_str(), Text(signal).c_str(),
                     FormatTimeOfDay(stamp).c_str());
    TraceHighlighted("\v%s - MultiApology(%s): Silence Detect suspended for %dms...\v", FormatCurrentTimeOfDay().c_str(),
                     GetName().c_str(), static_cast<int>(suspendTime));
    ScheduleAction(m_RecoverDelayTimer, kAutoRecoveryMs, ActionLabel(msd::kKind, "RecoverDelay"), true);
}
