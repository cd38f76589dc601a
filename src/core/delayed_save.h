// Delayed saves of run-time state files.
//
// A change arms a quiet period: the file is written once changes stop for that long, so a burst
// of changes costs one write. Every further change re-arms the quiet period, but the save never
// moves later than the maximum delay after the first unsaved change, so steady traffic (a take
// every second, say) cannot starve the file and a crash loses at most that much.
#pragma once

#include <cstdint>

/// The maximum delay after the first unsaved change (milliseconds); the "Maximum Save Delay (ms)"
/// setting, 10000 unless set.
inline constexpr uint32_t kDefaultMaximumSaveDelayMs = 10000;
uint32_t GetMaximumSaveDelay();
/// Sets the maximum delay; 0 restores the default.
void SetMaximumSaveDelay(uint32_t ms);

/// The time left until a quiet-period save is due, under a maximum delay since the first change.
/// Not thread-safe: its owner guards it.
class CDelayedSave
{
public:
    /// Notes a change: the save is due quietMs from now, but at the latest the maximum delay
    /// after the first change since the last save.
    void Arm(uint32_t quietMs);
    /// Counts down; true once when the save is due (the countdown is then idle).
    bool Tick(uint32_t elapsedMs);
    void Cancel() { m_Remaining = m_Deadline = 0; }
    bool IsArmed() const { return m_Remaining != 0; }
    /// Milliseconds until the save (0 = idle).
    uint32_t GetRemaining() const { return m_Remaining; }
    /// Milliseconds until the maximum delay runs out (0 = idle).
    uint32_t GetDeadline() const { return m_Deadline; }

private:
    uint32_t m_Remaining = 0;  // never more than m_Deadline while armed
    uint32_t m_Deadline = 0;
};
