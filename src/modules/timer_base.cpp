/*
 * Switches five outputs in step with local clock time by a chain of single firings. Each
 * scheduling computes the next 30-second boundary from the current time, and each firing schedules
 * its successor before it reads the wall clock and sets the outputs due at that minute. Because
 * the boundary is recomputed from the clock, delays do not add up. Construction with a
 * commissioner and activation both start the chain, and the destructor releases the timer.
 */
#include "modules/timer_base.h"

#include <ctime>

#include "core/cx_archive.h"
#include "core/precise_clock.h"

MV_IMPLEMENT_SERIAL(CModule_TimerBase, CModule, 1)

namespace {

// Drops the fraction of a second. The subtraction is unsigned, so ticks must not lie before the
// Unix epoch.
std::time_t ToUnix(uint64_t ticks) { return static_cast<std::time_t>((ticks - kUnixEpochTicks) / kTicksPerSecond); }
uint64_t FromUnix(std::time_t seconds) { return kUnixEpochTicks + static_cast<uint64_t>(seconds) * kTicksPerSecond; }

}  // namespace

CModule_TimerBase::CModule_TimerBase() = default;

CModule_TimerBase::CModule_TimerBase(CCommissioner* commissioner) : CModule(commissioner) { ScheduleNextSlot(); }

CModule_TimerBase::~CModule_TimerBase() { ReleaseAction(m_SequenceTimer); }

void CModule_TimerBase::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "Timer base module");
    uint8_t schema = kSchema;
    if (ar.IsStoring())
        ar << schema;
    else
        ar >> schema;
    if (schema >= 1)
        m_Outputs.Serialize(ar);
}

void CModule_TimerBase::OnActivate() { ScheduleNextSlot(); }

void CModule_TimerBase::SetOutput(int slot, CGpi* gpo)
{
    // Slots outside 0 to 4 are ignored, which keeps the array from growing past the five outputs.
    if (slot >= 0 && slot < kOutputCount)
        m_Outputs.SetAtGrow(slot, gpo);
}

CGpi* CModule_TimerBase::GetOutput(int slot) const { return m_Outputs.GetAt(slot); }

uint64_t CModule_TimerBase::GetNextDue() const
{
    std::lock_guard lock(StateLock());
    return m_NextDue;
}

uint64_t CModule_TimerBase::LocalMidnight(uint64_t ticks)
{
    const std::time_t now = ToUnix(ticks);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    const std::time_t midnight = std::mktime(&local);
    // If mktime fails or yields a time after now, the fallback is UTC midnight: ticks count from a
    // midnight, so removing the remainder of a day leaves one.
    return midnight == static_cast<std::time_t>(-1) || midnight > now ? ticks - ticks % (24 * 3600 * kTicksPerSecond)
                                                                      : FromUnix(midnight);
}

void CModule_TimerBase::ScheduleNextSlot()
{
    const uint64_t now = GetPreciseTime();
    const uint64_t midnight = LocalMidnight(now);
    // Adding one picks the boundary strictly after now, even when now lies exactly on one. At
    // 10:14:59.5, 36899.5 s / 30 gives 1229, so slot 1230 is due at 36900 s, 10:15:00.
    const uint64_t slot = (now - midnight) / kSlotTicks + 1;
    const uint64_t due = midnight + slot * kSlotTicks;
    {
        std::lock_guard lock(StateLock());
        m_NextSlot = static_cast<int64_t>(slot);
        m_NextDue = due;
    }
    // Rounds up to whole milliseconds; rounding down could fire just before the boundary, on
    // second 29 or 59, where no output is set.
    ScheduleAction(m_SequenceTimer, static_cast<uint32_t>((due - now + kTicksPerMillisecond - 1) / kTicksPerMillisecond),
                   "TimerBase(" + GetName() + "): Sequence", true);
}

void CModule_TimerBase::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    if (!IsAction(m_SequenceTimer, timer))
        return;
    // Comes before the early returns below, so a late firing still keeps the sequence going.
    ScheduleNextSlot();
    const std::time_t now = ToUnix(GetPreciseTime());
    std::tm local{};
    localtime_r(&now, &local);
    const auto set = [this](int slot, bool on) {
        if (CGpi* gpo = m_Outputs.GetAt(slot))
            SetGpo(gpo, on);
    };
    if (local.tm_sec == 30)
    {
        set(eeMinute, false);
        return;
    }
    if (local.tm_sec != 0)
        return;  // a late firing
    const int minute = local.tm_min;
    set(eeMinute, true);
    // Minutes that are neither an on nor an off point leave the output as it is: at 10:15 this one
    // goes off, at 10:16 it is not touched.
    if (minute % 10 == 0 || minute % 10 == 5)
        set(eeTenMinutes, minute % 10 == 0);
    if (minute % 30 == 0 || minute % 30 == 15)
        set(eeHalfHour, minute % 30 == 0);
    if (minute == 0 || minute == 30)
        set(eeHour, minute == 0);
    if (minute == 0 && (local.tm_hour == 0 || local.tm_hour == 12))
        set(eeDay, local.tm_hour == 0);
}
