// CTimer: a count timer (stopwatch) of the configuration. It counts up from minus its count-down
// through zero and on, shows its value as sign, hours, minutes and seconds, drives up to three
// GPIs (running, zero reached, time-out reached) and runs its secondary commands on its events.
//
//                Start/Restart              Pause                 Start
//     Stopped ------------------> Running --------> Paused ---------------> Running
//        ^  ^                        |  \ time-out entry, "stops at time-out"
//        |  +-------- Stop ----------+   +------------------------> Final --Start--> Running
//        +-------- Reset (from any state; cleared) ----------------------+
//
// Commands ("Run", "Start", "Pause", "Stop", "Reset", "Restart", "End At") become queued timer
// requests stamped with the timer's clock and run on the "Requests" thread; a request older than
// the timer's last state change is ignored. While running, two deferred-action entries (order
// key 11) mark zero and the time-out. The timer publishes "Down (sec)" and "Down (min)" in the
// system's own tree under "Timers\nT%08x", and takes writes of both.
//
// Threads: requests on "Requests", the entries on "EventTimer", SetCountdown on the user-interface
// thread or a parameter write's thread. Values are atomics; only the state stamp takes the
// component lock; the entries are guarded by the deferred-action list.
//
// Stored form, version 5 (after the component base and MapObjectIfLegacy):
//
//     byte 5; text name; refs running, zero, time-out GPI; int32 count-down; int32 time-out;
//     bool clock synchronous (>= 2); commands (>= 3); 3 bools, dropped (4 only);
//     bool stops at time-out (>= 5; version 4: count-down 0 or a time-out)
//
// Settings record of the zone: byte 1; int32 count-down; int32 time-out; bool clock
// synchronous; bool stops at time-out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "gadgets/reflect_hub.h"
#include "model/component_command.h"
#include "model/gpi_seam.h"

class CGpi;
class CTimeline_Timer;

/// States of a count timer.
enum ETimerState : int32_t
{
    eeTimerState_Stopped = 0,
    eeTimerState_Running = 1,
    eeTimerState_Paused = 2,
    eeTimerState_Final = 3,
};

/// "Stopped", "Running", "Paused", "Final"; "Invalid" otherwise.
const char* GetTimerStateName(int32_t state);

/// Event codes of a timer's secondary commands.
enum ETimerEvent : int32_t
{
    eeTimerEvent_Stopped = 0,
    eeTimerEvent_Running = 1,
    eeTimerEvent_Start = 301,
    eeTimerEvent_Zero = 302,
    eeTimerEvent_Timeout = 303,
};

class CTimer : public CMatrix_Component, public CReflectTarget, public ICountTimer, public ICountTimerState
{
    MV_DECLARE_SERIAL(CTimer)

public:
    static constexpr uint8_t kVersion = 5;
    static constexpr uint8_t kSettingsVersion = 1;
    /// Order key of both entries.
    static constexpr int32_t kEntryOrder = 11;
    /// Change kind of the watchers' notifications.
    static constexpr uint32_t kChangeKind = 11;
    /// View update hint after a command was added.
    static constexpr int32_t kCommandHint = 58;
    /// Published parameters and the ranges of their writes.
    static constexpr uint32_t kParameterSeconds = 1;
    static constexpr uint32_t kParameterMinutes = 2;
    static constexpr int32_t kMaxCountdownSeconds = 2147483647;
    static constexpr int32_t kMaxCountdownMinutes = 35791394;

    /// For loading (registered with the hub once loaded).
    CTimer();
    /// A new timer of the configuration, registered with the hub.
    explicit CTimer(CCommissioner* commissioner);
    /// Cancels both entries, leaves the hub, lets the GPIs go.
    ~CTimer() override;

    // --- component ---------------------------------------------------------------------------

    void Serialize(CArchive& ar) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;
    /// "Timer".
    std::string GetTypeName() const override;
    /// The name.
    std::string GetDisplayName() const override;
    std::string GetShortName() const override;
    /// With "End At" when a timeline event asks.
    bool GetCommandNames(CMatrix_Component* asking, std::string& names) const override;
    /// A timer request of the command; unknown commands do nothing.
    void ExecuteCommand(CMatrix_Component* requester, const std::string& command, int32_t extra) override;
    CMatrix_ComponentCommandArray* GetCommandArray() override { return &m_Commands; }
    CMatrix_ComponentCommand* CreateCommand(CMatrix_Component* target, const std::string& name) override;
    bool GetTriggerTypes(std::vector<STriggerType>& types) const override;
    bool GetTriggerEvents(std::vector<STriggerEvent>& events) const override;

    // --- requests (ICountTimer), run on the "Requests" thread ---------------------------------

    CMatrix_Component* GetTimerComponent() override { return this; }
    /// Now rounded down to the second (clock synchronous) or to the millisecond.
    uint64_t GetClock() const override;
    void Start(uint64_t time) override;
    void Pause(uint64_t time) override;
    void Stop(uint64_t time) override;
    void Reset(uint64_t time) override;
    void Restart(uint64_t time) override;

    // --- values ------------------------------------------------------------------------------

    int32_t GetState() const { return m_State.load(std::memory_order_acquire); }
    /// The state for the panels' timer keys (ICountTimerState; the same codes).
    int32_t GetTimerState() const override { return GetState(); }
    /// The value in seconds (negative before zero).
    int32_t GetValue() const;
    /// The display text; see the source for the forms.
    std::string FormatTime(bool blink) const;
    /// The start time while running, else 0.
    uint64_t GetRunningStart() const;
    /// The value while paused, else minus the count-down.
    int32_t GetStaticValue() const;
    uint64_t GetStartTime() const { return m_StartTime.load(std::memory_order_acquire); }
    uint64_t GetPauseTime() const { return m_PauseTime.load(std::memory_order_acquire); }
    /// The due times of the entries (0 while not scheduled).
    uint64_t GetZeroDue() const;
    uint64_t GetTimeoutDue() const;

    // --- settings ----------------------------------------------------------------------------

    std::string GetName() const;
    void SetName(const std::string& name);
    /// "T%08x" of the low 32 bits of the serial number.
    std::string GetIdentifier() const;
    int32_t GetCountdown() const { return m_Countdown.load(std::memory_order_acquire); }
    /// Publishes both parameters, stamps and notifies, and reschedules a running or paused
    /// timer; a final timer becomes stopped.
    void SetCountdown(int32_t seconds);
    int32_t GetTimeout() const { return m_Timeout.load(std::memory_order_acquire); }
    void SetTimeout(int32_t seconds);
    bool IsClockSynchronous() const { return m_bClockSynchronous.load(std::memory_order_acquire); }
    void SetClockSynchronous(bool synchronous);
    bool StopsAtTimeout() const { return m_bStopsAtTimeout.load(std::memory_order_acquire); }
    void SetStopsAtTimeout(bool stops);
    CGpi* GetRunningGpi() const;
    CGpi* GetZeroGpi() const;
    CGpi* GetTimeoutGpi() const;
    void SetGpis(CGpi* running, CGpi* zero, CGpi* timeout);
    /// The configuration's timer list (adding a listed timer does nothing).
    void AddToTimerList();
    void RemoveFromTimerList();

    /// The zone's settings record; with `skip` the fields are read and dropped.
    void SerializeSettings(CArchive& ar, bool skip);

    // --- the published tree ------------------------------------------------------------------

    /// Directory: both parameters; PRIVATE 1 or 2 { APPLICATION 3 integer }: a new count-down.
    bool HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response) override;

private:
    /// The value at `now` of a running timer, or of the frozen one.
    int64_t ValueAt(uint64_t end) const;
    /// Takes the identifier of the serial number and registers under "Timers\n" with it.
    void RegisterWithHub();
    void PublishCountdown();
    void ScheduleEntries();
    void CancelEntries();
    void SetState(int32_t state);
    void SetGpi(const CComponentPointer<CGpi>& gpi, bool on);
    void RunCommands(int32_t event);
    void Changed(uint64_t time);
    /// Ignored requests: the last state change is later.
    bool IsOutdated(uint64_t time) const { return GetStateTime().GetValue() > time; }
    /// Stop's work ending in `state` (Stopped or Final).
    void StopAt(uint64_t time, int32_t state);
    /// A write of the published parameter; false when it is refused.
    bool WriteParameter(uint32_t number, const CEmber_Node* value);

    std::shared_ptr<CTimeline_Timer> m_ZeroEntry;
    std::shared_ptr<CTimeline_Timer> m_TimeoutEntry;
    CMatrix_ComponentCommandArray m_Commands{this};
    std::atomic<bool> m_bClockSynchronous{true};
    std::string m_Name;        // component lock
    std::string m_Identifier;  // component lock
    std::atomic<int32_t> m_Countdown{0};
    std::atomic<int32_t> m_Timeout{0};
    std::atomic<int32_t> m_State{eeTimerState_Stopped};
    std::atomic<uint64_t> m_StartTime{0};
    std::atomic<uint64_t> m_PauseTime{0};
    CComponentPointer<CGpi> m_RunningGpi{this, eeComponentPointer_Refer};
    CComponentPointer<CGpi> m_ZeroGpi{this, eeComponentPointer_Refer};
    CComponentPointer<CGpi> m_TimeoutGpi{this, eeComponentPointer_Refer};
    std::atomic<bool> m_bStopsAtTimeout{false};
};
