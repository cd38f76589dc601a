// CModule_TimerBase ("Timer Base"): five GPOs as square waves with a 50/50 duty cycle, locked to
// local clock time ("Set every full:" 1 minute, 10 minutes, 30 minutes, 1 hour, 1 day).
//
// The sequence fires at every full and half minute of local time, counted in 30-second slots
// from local midnight (found by mktime with the daylight-saving flag left to the library, so the
// days of the clock changes come out right):
//
//     second 0    1 minute on; 10 minutes on at minute % 10 == 0, off at 5; 30 minutes on at
//                 minute % 30 == 0, off at 15; 1 hour on at minute 0, off at 30; 1 day on at
//                 00:00, off at 12:00
//     second 30   1 minute off
//
// A late firing on another second sends nothing. Missing GPOs are skipped.
//
// Threads: the sequence runs on "EventTimer".
//
// Stored form (after the module part): byte 1; the five GPOs as a reference array.
#pragma once

#include <cstdint>
#include <memory>

#include "core/component_pointer.h"
#include "modules/module.h"
#include "timing/gpi.h"

class CModule_TimerBase : public CModule
{
    MV_DECLARE_SERIAL(CModule_TimerBase)

public:
    static constexpr uint8_t kSchema = 1;
    static constexpr int kOutputCount = 5;
    enum EOutput : int
    {
        eeMinute = 0,
        eeTenMinutes = 1,
        eeHalfHour = 2,
        eeHour = 3,
        eeDay = 4,
    };
    /// 30 s in 100-ns units.
    static constexpr uint64_t kSlotTicks = 300'000'000;

    CModule_TimerBase();
    /// Starts the sequence.
    explicit CModule_TimerBase(CCommissioner* commissioner);
    ~CModule_TimerBase() override;

    void Serialize(CArchive& ar) override;
    /// Starts the sequence.
    void OnActivate() override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;

    void SetOutput(int slot, CGpi* gpo);
    CGpi* GetOutput(int slot) const;
    /// The due time of the next firing (0 before the first scheduling).
    uint64_t GetNextDue() const;
    /// Local midnight of the day of `ticks` (100 ns since 1601 UTC), as such ticks.
    static uint64_t LocalMidnight(uint64_t ticks);

private:
    void ScheduleNextSlot();

    CComponentPointerArray<CGpi> m_Outputs{this, eeComponentPointer_Watch, false};
    std::shared_ptr<CTimeline_Timer> m_SequenceTimer;
    int64_t m_NextSlot = -1;  // state lock
    uint64_t m_NextDue = 0;   // state lock
};
