/*
 * Runs a count timer whose value climbs from minus the countdown through zero towards a timeout,
 * driving GPIs and attached commands on the way. ExecuteCommand only queues an action; the
 * transitions take a time and drop a request that is outdated. The value is not stored but
 * computed from the start time, or from the pause time once the count is frozen, so the
 * transitions must keep both stamps and the state in step. Two timeline entries derived from the
 * start time report zero and timeout through OnTimelineEvent. The countdown is also published as
 * two writable parameters, seconds and minutes.
 */
#include "timing/count_timer.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "core/cx_archive.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "ember/ember_container.h"
#include "engine/queued_lock_label_timer.h"
#include "model/matrix.h"
#include "model/timeline_seam.h"
#include "timing/gpi.h"
#include "timing/timeline_timer.h"

MV_IMPLEMENT_SERIAL(CTimer, CMatrix_Component, 1)

namespace count_timer_detail {

/// "Run" and "Start" both start; "End At" restarts only for the argument -1.
struct SCommand
{
    const char* name;
    int32_t action;
};
// Names are compared without regard to case. "Start" is accepted here although GetCommandNames
// does not offer it.
constexpr SCommand kCommands[] = {
    {"Run", eeTimerAction_Start},     {"Start", eeTimerAction_Start}, {"Pause", eeTimerAction_Pause},
    {"Stop", eeTimerAction_Stop},     {"Reset", eeTimerAction_Reset}, {"Restart", eeTimerAction_Restart},
};

struct SEvent
{
    int32_t code;
    const char* text;
};
constexpr SEvent kEvents[] = {
    {eeTimerEvent_Stopped, "Stopped"}, {eeTimerEvent_Running, "Running"}, {eeTimerEvent_Start, "Start"},
    {eeTimerEvent_Zero, "Zero"},       {eeTimerEvent_Timeout, "Timeout"},
};

/// Components asking in this context offer "End At" (timeline events).
bool AsksForEndAt(const CMatrix_Component* asking)
{
    return asking && AsTimelineEvent(const_cast<CMatrix_Component*>(asking));
}

/// "-%02d:%02d:%02d" or " %02d:%02d:%02d" of a value in seconds; hours not limited.
std::string Clock(int64_t value)
{
    const char sign = value < 0 ? '-' : ' ';
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
    // counterpart does not fit the signed type. For example, -3725 has the magnitude 3725 and
    // becomes "-01:02:05".
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char text[48];
    std::snprintf(text, sizeof text, "%c%02" PRIu64 ":%02u:%02u", sign, magnitude / 3600,
                  static_cast<unsigned>(magnitude / 60 % 60), static_cast<unsigned>(magnitude % 60));
    return text;
}

// The cast keeps the product signed whatever the type of the constant, so a negative number of
// seconds gives a negative offset.
int64_t ToTicks(int64_t seconds) { return seconds * static_cast<int64_t>(kTicksPerSecond); }

/// A due time of start + offset, never 0 or below (0 is no due time).
uint64_t DueAt(uint64_t start, int64_t offset)
{
    // The sum is signed so that a large negative offset shows as negative instead of wrapping to a
    // huge due time: start 5 with offset -8 gives -3, which is returned as 1.
    const int64_t due = static_cast<int64_t>(start) + offset;
    return due < 1 ? 1 : static_cast<uint64_t>(due);
}

}  // namespace count_timer_detail

const char* GetTimerStateName(int32_t state)
{
    switch (state)
    {
    case eeTimerState_Stopped: return "Stopped";
    case eeTimerState_Running: return "Running";
    case eeTimerState_Paused: return "Paused";
    case eeTimerState_Final: return "Final";
    default: return "Invalid";
    }
}

// --- construction ------------------------------------------------------------------------------------

CTimer::CTimer() = default;

CTimer::CTimer(CCommissioner* commissioner) : CMatrix_Component(commissioner)
{
    // The default constructor leaves this step out; a timer built that way and then loaded
    // registers at the end of Serialize.
    RegisterWithHub();
}

CTimer::~CTimer()
{
    // The entries were created with this timer as their target, so they are released before the
    // members that OnTimelineEvent uses are torn down.
    ReleaseTimelineTimer(m_ZeroEntry);
    ReleaseTimelineTimer(m_TimeoutEntry);
    CReflectHub::UnregisterTarget(this);  // before the timer's parts go
    // The timer owns its commands through plain pointers, so each is deleted before RemoveAll
    // empties the array.
    for (int i = 0; i < m_Commands.GetSize(); ++i)
        delete m_Commands.GetAt(i);
    m_Commands.RemoveAll();
    m_RunningGpi.Reset();
    m_ZeroGpi.Reset();
    m_TimeoutGpi.Reset();
}

void CTimer::RegisterWithHub()
{
    char identifier[16];
    // The low 32 bits of the RSN give eight hex digits: the value 0x1A2B becomes "T00001a2b". With
    // the terminator that takes ten of the sixteen bytes.
    std::snprintf(identifier, sizeof identifier, "T%08x", static_cast<unsigned>(GetRsn().GetValue() & 0xFFFFFFFFu));
    {
        // The write lock covers the assignment alone and is released before the hub is called,
        // which is given the local copy.
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        m_Identifier = identifier;
    }
    CReflectHub::RegisterTarget(this, std::string("Timers\n") + identifier);
}

// --- component ---------------------------------------------------------------------------------------

std::string CTimer::GetTypeName() const { return "Timer"; }

std::string CTimer::GetDisplayName() const { return GetName(); }

std::string CTimer::GetShortName() const { return GetName(); }

bool CTimer::GetCommandNames(CMatrix_Component* asking, std::string& names) const
{
    names = count_timer_detail::AsksForEndAt(asking) ? "Run\nPause\nStop\nReset\nRestart\nEnd At"
                                                     : "Run\nPause\nStop\nReset\nRestart";
    return true;
}

void CTimer::ExecuteCommand(CMatrix_Component* requester, const std::string& command, int32_t extra)
{
    for (const auto& entry : count_timer_detail::kCommands)
        if (EqualsNoCase(command, entry.name))
        {
            QueueTimerCommand(requester, entry.action, this);
            return;
        }
    // "End At" with another argument has no effect, just like an unknown command name.
    if (EqualsNoCase(command, "End At") && extra == -1)
        QueueTimerCommand(requester, eeTimerAction_Restart, this);
}

CMatrix_ComponentCommand* CTimer::CreateCommand(CMatrix_Component* target, const std::string& name)
{
    // The returned command stays owned by the timer, whose destructor deletes it. The caller must
    // be ready for null, in which case the views are not told either.
    CMatrix_ComponentCommand* command = m_Commands.AppendNew(this, target, name);
    if (command)
        UpdateAllViews(nullptr, kCommandHint, this);
    return command;
}

bool CTimer::GetTriggerTypes(std::vector<STriggerType>& types) const
{
    types.push_back({eeTrigger_Timer, TriggerTypeText(eeTrigger_Timer)});
    return true;
}

bool CTimer::GetTriggerEvents(std::vector<STriggerEvent>& events) const
{
    for (const auto& event : count_timer_detail::kEvents)
        events.push_back({eeTrigger_Timer, event.code, event.text});
    return true;
}

// --- the state machine -------------------------------------------------------------------------------

uint64_t CTimer::GetClock() const
{
    const uint64_t now = GetPreciseTime();
    // The time is rounded down to this unit. In synchronous mode 12.7 s becomes 12 s, so requests
    // stamped within the same second carry the same time; otherwise whole milliseconds are kept.
    const uint64_t unit = IsClockSynchronous() ? kTicksPerSecond : kTicksPerMillisecond;
    return now - now % unit;
}

void CTimer::SetState(int32_t state)
{
    // The exchange hands back the old state in the same step that sets the new one, so the trace
    // names the state that was really replaced.
    const int32_t previous = m_State.exchange(state);
    TraceHighlighted("~CB--- Timer %s: %s -> %s\v", Describe(this).c_str(), GetTimerStateName(previous),
                     GetTimerStateName(state));
}

void CTimer::SetGpi(const CComponentPointer<CGpi>& gpi, bool on)
{
    // An unset GPI reference is skipped, which lets the transitions call this without testing
    // first.
    if (CGpi* target = gpi.Get())
    {
        if (on)
            target->SetOutput(this);
        else
            target->Clear(this);
    }
}

void CTimer::RunCommands(int32_t event)
{
    // No event is filtered out here: each command in the array is given the event code and
    // OnTrigger deals with it.
    for (int i = 0; i < m_Commands.GetSize(); ++i)
        if (CMatrix_ComponentCommand* command = m_Commands.GetAt(i))
            command->OnTrigger(this, eeTrigger_Timer, nullptr, event, 0);
}

void CTimer::Changed(uint64_t time)
{
    // Besides notifying, this stamps the change with the time of the request, the stamp against
    // which later requests can count as outdated. OnTimelineEvent calls NotifyChanged directly
    // where it wants no new stamp.
    NotifyChanged(kChangeKind);
    Touch(time, static_cast<int32_t>(kChangeKind));
    if (!GetMatrix())
        SetStateTime(time);  // a timer outside a configuration keeps its stamp itself
}

void CTimer::ScheduleEntries()
{
    using namespace count_timer_detail;
    // The timeout counts from the zero point, not from the start: countdown 10 and timeout 5 give
    // due times 10 s and 15 s after the start.
    const uint64_t zero = DueAt(GetStartTime(), ToTicks(GetCountdown()));
    const uint64_t timeout = DueAt(zero, ToTicks(GetTimeout()));
    const auto schedule = [this](std::shared_ptr<CTimeline_Timer>& entry, const char* what, uint64_t due) {
        // An existing entry is reused and just gets a new due time. Its label and order are set
        // once, at creation, so a later rename of the timer does not reach the label.
        if (entry)
        {
            entry->SetDueTime(due);
            return;
        }
        entry = CTimeline_Timer::Create(this, "Timer(" + GetName() + "): " + what);
        entry->SetDueTimeAndOrder(due, kEntryOrder);
    };
    schedule(m_ZeroEntry, "Zero", zero);
    schedule(m_TimeoutEntry, "Stop", timeout);
}

void CTimer::CancelEntries()
{
    // Cancelled entries are kept for ScheduleEntries to reuse. Both pointers are null until the
    // first scheduling, hence the tests.
    if (m_ZeroEntry)
        m_ZeroEntry->Cancel();
    if (m_TimeoutEntry)
        m_TimeoutEntry->Cancel();
}

void CTimer::Start(uint64_t time)
{
    if (IsOutdated(time))
        return;
    const int32_t state = GetState();
    if (state == eeTimerState_Running)
        return;
    // Just a paused timer continues its count; from Stopped or Final a start begins a new one.
    if (state != eeTimerState_Paused)
    {
        Restart(time);
        return;
    }
    CancelEntries();
    // The start moves forward by the length of the pause, so the count goes on where it stood.
    // Started at 100 s, paused at 130 s and resumed at 150 s, the timer gets the start 120 s, and
    // the elapsed time is again 30 s. The pause time must therefore be cleared after this line,
    // not before.
    m_StartTime = GetStartTime() + (time - GetPauseTime());
    m_PauseTime = 0;
    ScheduleEntries();
    SetState(eeTimerState_Running);
    SetGpi(m_RunningGpi, true);
    RunCommands(eeTimerEvent_Running);
    TraceHighlighted("\v  - Timer Started: %s\v", Describe(this).c_str());
    Changed(time);
}

void CTimer::Pause(uint64_t time)
{
    if (IsOutdated(time) || GetState() != eeTimerState_Running)
        return;
    CancelEntries();
    // The pause time is set before the state, because a reader that sees Paused computes the value
    // from it.
    m_PauseTime = time;
    SetState(eeTimerState_Paused);
    SetGpi(m_RunningGpi, false);
    RunCommands(eeTimerEvent_Stopped);
    TraceHighlighted("\v  - Timer Paused: %s at %s\v", Describe(this).c_str(), FormatTime(true).c_str());
    Changed(time);
}

void CTimer::StopAt(uint64_t time, int32_t state)
{
    // A timer that has already ended is left alone, so a Stop after the timeout does not turn
    // Final into Stopped.
    const int32_t current = GetState();
    if (current == eeTimerState_Stopped || current == eeTimerState_Final)
        return;
    if (current == eeTimerState_Paused)
    {
        SetState(state);  // the state alone: no GPI, command, notification or stamp
        return;
    }
    CancelEntries();
    // This freezes the value: in the Final state GetValue and FormatTime count up to this time and
    // no further.
    m_PauseTime = time;
    SetState(state);
    SetGpi(m_RunningGpi, false);
    RunCommands(eeTimerEvent_Stopped);
    Changed(time);
}

void CTimer::Stop(uint64_t time)
{
    // The age of the request is tested here and not in StopAt, so the timeout in OnTimelineEvent
    // ends the count without that test.
    if (!IsOutdated(time))
        StopAt(time, eeTimerState_Stopped);
}

void CTimer::Reset(uint64_t time)
{
    if (IsOutdated(time))
        return;
    // The state must be looked at before it is overwritten below. A paused timer sends no second
    // Stopped event, since Pause has already sent one.
    if (GetState() == eeTimerState_Running)
        RunCommands(eeTimerEvent_Stopped);
    CancelEntries();
    SetGpi(m_RunningGpi, false);
    SetGpi(m_ZeroGpi, false);
    SetGpi(m_TimeoutGpi, false);
    SetState(eeTimerState_Stopped);
    m_StartTime = 0;
    m_PauseTime = 0;
    TraceHighlighted("\v  - Timer Reset: %s\v", Describe(this).c_str());
    Changed(time);
}

void CTimer::Restart(uint64_t time)
{
    if (IsOutdated(time))
        return;
    // A restart is accepted in any state, also while running, so entries of the previous count are
    // withdrawn first.
    CancelEntries();
    m_PauseTime = 0;
    m_StartTime = time;
    SetGpi(m_RunningGpi, true);
    // The new count has reached neither zero nor timeout, so both outputs are taken back. Resuming
    // in Start leaves them as they are, because there the same count goes on.
    SetGpi(m_ZeroGpi, false);
    SetGpi(m_TimeoutGpi, false);
    // A new count sends Running and then Start, whereas resuming a paused one sends Running alone.
    // Commands tied to Start thus run once per count.
    RunCommands(eeTimerEvent_Running);
    RunCommands(eeTimerEvent_Start);
    ScheduleEntries();
    SetState(eeTimerState_Running);
    Changed(time);
}

void CTimer::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    if (!timer)
        return;
    // Entries are told apart by identity, and one that is neither of the two is ignored. Reaching
    // zero changes no state: the timer keeps running and its value turns positive.
    if (timer == m_ZeroEntry)
    {
        SetGpi(m_ZeroGpi, true);
        RunCommands(eeTimerEvent_Zero);
        NotifyChanged(kChangeKind);
    }
    else if (timer == m_TimeoutEntry)
    {
        SetGpi(m_TimeoutGpi, true);
        RunCommands(eeTimerEvent_Timeout);
        // The count ends at the due time, not at the moment of the callback, so a late call does
        // not distort the frozen value. With countdown 10 and timeout 5 the due time is 15 s after
        // the start, and the value is 15 - 10 = 5.
        if (StopsAtTimeout())
            StopAt(timer->GetDueTime(), eeTimerState_Final);
        else
            NotifyChanged(kChangeKind);
    }
}

// --- values ------------------------------------------------------------------------------------------

int64_t CTimer::ValueAt(uint64_t end) const
{
    // The times are subtracted as signed numbers, since the end may lie before the start. Division
    // drops the fraction: 3.7 s after the start with countdown 10 gives 3 - 10 = -7.
    const int64_t elapsed = (static_cast<int64_t>(end) - static_cast<int64_t>(GetStartTime())) /
                            static_cast<int64_t>(kTicksPerSecond);
    int64_t value = elapsed - GetCountdown();
    // The limit keeps the value from running past the timeout between the due moment and the
    // handling of the timeline entry.
    if (StopsAtTimeout() && value > GetTimeout())
        value = GetTimeout();
    return value;
}

int32_t CTimer::GetValue() const
{
    switch (GetState())
    {
    case eeTimerState_Running: return static_cast<int32_t>(ValueAt(GetPreciseTime()));
    case eeTimerState_Paused:
    case eeTimerState_Final: return static_cast<int32_t>(ValueAt(GetPauseTime()));
    // Reset clears the start and pause times, so a stopped timer shows its full countdown as a
    // negative value instead of computing from them.
    default: return -GetCountdown();
    }
}

std::string CTimer::FormatTime(bool blink) const
{
    using count_timer_detail::Clock;
    const int32_t state = GetState();
    if (state == eeTimerState_Running)
        return Clock(ValueAt(GetPreciseTime()));
    if (state == eeTimerState_Paused)
        return Clock(ValueAt(GetPauseTime()));
    // A caller that does not want blinking gets this placeholder for both Stopped and Final.
    if (!blink)
        return "- - -";
    // The start time survives the stop, so the running count goes on while the text stays frozen.
    // With countdown 10 and timeout 5, 16 s after the start the count is 6 and the text is plain;
    // at 17 s it is 7 and the same text stands in brackets.
    if (state == eeTimerState_Final)
    {
        // Flashes once a second: brackets while the running count is odd.
        const int64_t running = (static_cast<int64_t>(GetPreciseTime()) - static_cast<int64_t>(GetStartTime())) /
                                    static_cast<int64_t>(kTicksPerSecond) -
                                GetCountdown();
        const std::string text = Clock(ValueAt(GetPauseTime()));
        return running % 2 != 0 ? "[" + text + "]" : text;
    }
    return "[" + Clock(-static_cast<int64_t>(GetCountdown())) + "]";
}

uint64_t CTimer::GetRunningStart() const { return GetState() == eeTimerState_Running ? GetStartTime() : 0; }

int32_t CTimer::GetStaticValue() const
{
    return GetState() == eeTimerState_Paused ? static_cast<int32_t>(ValueAt(GetPauseTime())) : -GetCountdown();
}

// The entry object outlives its cancelling, so its existence alone does not mean that something is
// pending; IsListed decides. The result 0 stands for no due time.
uint64_t CTimer::GetZeroDue() const { return m_ZeroEntry && m_ZeroEntry->IsListed() ? m_ZeroEntry->GetDueTime() : 0; }

uint64_t CTimer::GetTimeoutDue() const
{
    return m_TimeoutEntry && m_TimeoutEntry->IsListed() ? m_TimeoutEntry->GetDueTime() : 0;
}

// --- settings ----------------------------------------------------------------------------------------

std::string CTimer::GetName() const
{
    // The copy is made while the lock is held, so a rename on another thread cannot change the
    // string halfway through.
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return m_Name;
}

void CTimer::SetName(const std::string& name)
{
    {
        // The inner block releases the lock before SetModified, so code reached from there can
        // call GetName without meeting a held write lock.
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        m_Name = name;
    }
    SetModified(this);
}

std::string CTimer::GetIdentifier() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return m_Identifier;
}

void CTimer::PublishCountdown()
{
    // One reading feeds both parameters, so they agree with each other. Minutes are rounded down:
    // a countdown of 90 publishes 90 and 1.
    const int32_t countdown = GetCountdown();
    PublishInteger(kParameterSeconds, countdown);
    PublishInteger(kParameterMinutes, countdown / 60);
}

void CTimer::SetCountdown(int32_t seconds)
{
    m_Countdown = seconds;
    PublishCountdown();
    SetModified(this);
    // Stamped by the timer's clock, as its requests are: a precise stamp would make a command
    // of the same second (rounded down) look older, and it would be dropped.
    const uint64_t now = GetClock();
    Touch(now, static_cast<int32_t>(kChangeKind));
    if (!GetMatrix())
        SetStateTime(now);
    NotifyChanged(kChangeKind);
    // A running timer keeps its start, so changing the countdown from 10 to 20 moves its zero
    // point from 10 s to 20 s after that start. A Final timer goes back to Stopped, which replaces
    // the frozen end value with the new countdown.
    const int32_t state = GetState();
    if (state == eeTimerState_Running || state == eeTimerState_Paused)
        ScheduleEntries();  // from the unchanged start time
    else if (state == eeTimerState_Final)
        SetState(eeTimerState_Stopped);
}

void CTimer::SetTimeout(int32_t seconds)
{
    // Entries that are already scheduled keep their due time; the new value reaches them at the
    // next ScheduleEntries.
    m_Timeout = seconds;
    SetModified(this);
}

void CTimer::SetClockSynchronous(bool synchronous)
{
    m_bClockSynchronous = synchronous;
    SetModified(this);
}

void CTimer::SetStopsAtTimeout(bool stops)
{
    m_bStopsAtTimeout = stops;
    SetModified(this);
}

CGpi* CTimer::GetRunningGpi() const { return m_RunningGpi.Get(); }
CGpi* CTimer::GetZeroGpi() const { return m_ZeroGpi.Get(); }
CGpi* CTimer::GetTimeoutGpi() const { return m_TimeoutGpi.Get(); }

void CTimer::SetGpis(CGpi* running, CGpi* zero, CGpi* timeout)
{
    m_RunningGpi = running;
    m_ZeroGpi = zero;
    m_TimeoutGpi = timeout;
    SetModified(this);
}

void CTimer::AddToTimerList()
{
    // The Contains test keeps a timer from being listed twice when this is called again. Without a
    // matrix nothing happens.
    if (CMatrix* root = GetMatrix(); root && !root->GetTimers().Contains(this))
        root->GetTimers().AddTail(this);
}

void CTimer::RemoveFromTimerList()
{
    if (CMatrix* root = GetMatrix())
        root->GetTimers().Remove(this);
}

// --- the published tree ------------------------------------------------------------------------------

bool CTimer::WriteParameter(uint32_t number, const CEmber_Node* value)
{
    // The cast yields null both for a missing value and for one that is not an integer, so the two
    // are refused in the same way.
    const auto* integer = dynamic_cast<const CEmber_Leaf_IntegerBase*>(value);
    const int64_t limit = number == kParameterSeconds ? kMaxCountdownSeconds : kMaxCountdownMinutes;
    // The range is tested on the 64-bit value before it is narrowed; otherwise a huge number could
    // be cut down to one that looks valid.
    if (!integer || integer->GetValue64() < 0 || integer->GetValue64() > limit)
    {
        TraceAlert("\v*** Timer %s: write of parameter %u refused (%s outside 0 .. %lld)\v", Describe(this).c_str(),
                   number, integer ? std::to_string(integer->GetValue64()).c_str() : "no integer",
                   static_cast<long long>(limit));
        return false;
    }
    // The countdown is kept in seconds, so a write of 5 to the minutes parameter sets 300.
    const int32_t seconds = static_cast<int32_t>(integer->GetValue64()) * (number == kParameterSeconds ? 1 : 60);
    SetCountdown(seconds);
    return true;
}

bool CTimer::HandleRequest(CReflectHub*, const CEmber_Node& element, CEmber_Container& response)
{
    const std::string name = GetName();
    // The countdown is read once, so the seconds and minutes in one answer come from the same
    // value.
    const int32_t countdown = GetCountdown();
    for (const auto& child : element.GetChildList())
    {
        if (child->GetTagClass() == kEmberClassApplication && child->GetTagNumber() == eeEmberField_GetDirectory)
        {
            struct SParameter
            {
                uint32_t number;
                const char* identifier;
                int32_t value;
                const char* format;
                int32_t maximum;
            };
            const SParameter parameters[] = {
                {kParameterSeconds, "Down (sec)", countdown, "%d\xC2\xB0\ns", kMaxCountdownSeconds},
                {kParameterMinutes, "Down (min)", countdown / 60, "%d\xC2\xB0\nmin", kMaxCountdownMinutes},
            };
            for (const SParameter& parameter : parameters)
            {
                auto* container = new CGlow_Parameter(parameter.number, name);
                container->AddIdentifier(parameter.identifier);
                container->AddIntegerValue(parameter.value);
                container->AddFormat(parameter.format);
                container->SetRange(0, parameter.maximum);
                container->AddWritable(true);
                response.AddChild(container);
            }
        }
        else if (child->GetTagClass() == kEmberClassPrivate && child->IsContainer() &&
                 (child->GetTagNumber() == kParameterSeconds || child->GetTagNumber() == kParameterMinutes))
        {
            // A parameter without a value field changes nothing. The result of the write is not
            // passed on: a refused value is traced, and the request still returns true.
            if (const CEmber_Node* value = child->FindChild(kEmberClassApplication, eeEmberField_Value))
                WriteParameter(child->GetTagNumber(), value);
        }
    }
    return true;
}

// --- stored forms ------------------------------------------------------------------------------------

void CTimer::SerializeSettings(CArchive& ar, bool skip)
{
    if (ar.IsStoring())
    {
        // Order and types here must match the reading line below, since the archive holds no field
        // names.
        ar << kSettingsVersion << GetCountdown() << GetTimeout() << IsClockSynchronous() << StopsAtTimeout();
        return;
    }
    uint8_t version = 0;
    int32_t countdown = 0, timeout = 0;
    bool synchronous = true, stops = false;
    // The values go into locals first. With `skip` they are still consumed, so that the archive
    // stands behind them, but the timer keeps its own settings.
    ar >> version >> countdown >> timeout >> synchronous >> stops;
    if (skip)
        return;
    m_Countdown = countdown;
    m_Timeout = timeout;
    m_bClockSynchronous = synchronous;
    m_bStopsAtTimeout = stops;
    SetModified(this);
    // The countdown was assigned directly and not through SetCountdown, so it has to be published
    // here; entries already scheduled are not moved.
    PublishCountdown();
}

void CTimer::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "timer");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        // The stop flag is written last, behind the commands, because the loading branch looks for
        // it there from version 5 on.
        ar << kVersion << GetName();
        ar.SerializePointer(m_RunningGpi);
        ar.SerializePointer(m_ZeroGpi);
        ar.SerializePointer(m_TimeoutGpi);
        ar << GetCountdown() << GetTimeout() << IsClockSynchronous();
        m_Commands.Serialize(ar, this);
        ar << StopsAtTimeout();
        return;
    }
    uint8_t version = 0;
    ar >> version;  // any version; later ones are read as 5
    std::string name = ar.ReadString();
    ar.SerializePointer(m_RunningGpi);
    ar.SerializePointer(m_ZeroGpi);
    ar.SerializePointer(m_TimeoutGpi);
    int32_t countdown = 0, timeout = 0;
    ar >> countdown >> timeout;
    bool synchronous = true;
    // Version 1 has no such field, so the timer keeps the default of a synchronous clock.
    if (version >= 2)
        ar >> synchronous;
    if (version >= 3)
        m_Commands.Serialize(ar, this);
    bool stops = false;
    // Version 4 holds three flags that are read just to move past them. The stop flag is derived
    // instead: countdown 10 with timeout 0 gives false, while countdown 10 with timeout 5, or
    // countdown 0 with any timeout, gives true.
    if (version == 4)
    {
        bool discarded[3] = {};
        ar >> discarded[0] >> discarded[1] >> discarded[2];
        stops = countdown == 0 || timeout != 0;
    }
    if (version >= 5)
        ar >> stops;
    {
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        m_Name = std::move(name);
    }
    m_Countdown = countdown;
    m_Timeout = timeout;
    m_bClockSynchronous = synchronous;
    m_bStopsAtTimeout = stops;
    // Registration comes last because the identifier is built from the RSN and the hub should meet
    // a timer whose settings are already loaded.
    RegisterWithHub();
}
