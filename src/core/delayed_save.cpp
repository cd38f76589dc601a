/*
 * Counts a pending save down against both a quiet period and a process-wide maximum delay, which
 * is read when an idle countdown is armed.
 */
#include "core/delayed_save.h"

#include <algorithm>
#include <atomic>

namespace delayed_save_detail {
std::atomic<uint32_t> g_MaximumDelayMs{kDefaultMaximumSaveDelayMs};
}

uint32_t GetMaximumSaveDelay()
{
    return delayed_save_detail::g_MaximumDelayMs.load(std::memory_order_relaxed);
}

void SetMaximumSaveDelay(uint32_t ms)
{
    delayed_save_detail::g_MaximumDelayMs.store(ms ? ms : kDefaultMaximumSaveDelayMs, std::memory_order_relaxed);
}

void CDelayedSave::Arm(uint32_t quietMs)
{
    // Zero means idle in m_Remaining, so a quiet period of 0 becomes 1 and still arms.
    quietMs = std::max<uint32_t>(quietMs, 1);
    // Later changes keep the running deadline: with 1500 ms left, a quiet period of 2000 is cut to
    // 1500.
    if (m_Remaining == 0)
        m_Deadline = std::max<uint32_t>(GetMaximumSaveDelay(), 1);
    m_Remaining = std::min(quietMs, m_Deadline);
}

bool CDelayedSave::Tick(uint32_t elapsedMs)
{
    if (m_Remaining == 0)
        return false;
    if (elapsedMs >= m_Remaining) {
        Cancel();
        return true;
    }
    m_Remaining -= elapsedMs;
    m_Deadline -= std::min(elapsedMs, m_Deadline);
    return false;
}
