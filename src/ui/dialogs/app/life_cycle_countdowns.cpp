/*
 * Turns timer ticks and clock readings into dialog results without a timer of its own. The tick
 * counter advances by one per call, whereas the seconds are worked out afresh from the clock, so
 * late ticks do not stretch a countdown.
 */
#include "ui/dialogs/app/life_cycle_countdowns.h"

#include <cstdio>

namespace life_cycle {

bool CLiveCloseTicks::OnTick()
{
    // Counting stops at 100, so true is returned once and Progress stays within the bar's range.
    if (IsOkEnabled())
        return false;
    ++m_Ticks;
    return IsOkEnabled();
}

CSecondsCountdown::CSecondsCountdown(ECountdown kind, uint64_t startMs) : m_Kind(kind), m_StartMs(startMs) {}

std::string CSecondsCountdown::Text(ECountdown kind, int32_t seconds)
{
    const char* format = "This message will close in %d seconds...";
    if (kind == ECountdown::InstanceRunning)
        format = "Application will close in %d seconds...";
    else if (kind == ECountdown::InstanceMonitoring)
        format = "Application will restart in %d seconds...";
    char text[96];
    std::snprintf(text, sizeof text, format, static_cast<int>(seconds));
    return text;
}

CSecondsCountdown::SStep CSecondsCountdown::Update(uint64_t nowMs, const std::function<bool()>& tryLock)
{
    SStep step;
    // Tests the value left by the previous update, so the update that first shows 0 does not end
    // the countdown.
    if (m_SecondsLeft <= 0)
    {
        step.end = m_Kind == ECountdown::InstanceMonitoring ? EDialogEnd::Ok : EDialogEnd::Cancel;
        return step;
    }
    // A clock read before the start (it was taken on another core) counts as no time gone.
    const uint64_t elapsedMs = nowMs > m_StartMs ? nowMs - m_StartMs : 0;
    const int64_t left = static_cast<int64_t>(Seconds(m_Kind)) - static_cast<int64_t>(elapsedMs / 1000);
    // A 10 s countdown updated after 60 s gives -50, kept as -1 and shown as 0.
    const int32_t value = left < -1 ? -1 : static_cast<int32_t>(left);
    if (value != m_SecondsLeft)
    {
        m_SecondsLeft = value;
        step.text = Text(m_Kind, value < 0 ? 0 : value);
    }
    // The kind is tested first, so a tryLock passed with another kind is not called.
    if (m_Kind == ECountdown::InstanceRunning && tryLock && tryLock())
        step.end = EDialogEnd::Ok;
    return step;
}

}  // namespace life_cycle
