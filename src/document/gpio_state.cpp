/*
 * Moves a GPI level through two steps, a request that records a time and pending value and a later
 * apply that stores the level, each under the entry's write lock. Requests are judged against the
 * last request, not the level in force; an apply writes its level back as pending unless a newer
 * request stands. The table creates entries by compare-and-swap and answers with one shared dummy
 * where it has none, so callers can use the pointer without a null test.
 */
#include "document/gpio_state.h"

#include <atomic>

#include "core/precise_clock.h"
#include "core/read_write_lock.h"
#include "model/gpi_seam.h"

namespace gpio_state_detail {

/// Pulses count as their level: 2 (high, then low) is 1 now, 3 (low, then high) is 0 now.
int32_t LevelOfValue(int32_t value) { return value == eeGpiValue_Set || value == eeGpiValue_PulseHigh ? 1 : 0; }

}  // namespace gpio_state_detail

// ---------------------------------------------------------------------------------------------
// SGpioState

template <class Decide>
bool SGpioState::RequestStep(uint64_t& time, SRequestUndo* undo, Decide&& decide)
{
    if (m_bDummy)
        return false;
    if (time == 0)
        time = GetPreciseTime();
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    if (time <= m_RequestTime)
        return false;
    if (undo)
        *undo = SRequestUndo{m_RequestTime, m_PendingValue};
    // The time is recorded before the value is judged: with 1 pending, a request for 1 at time 11
    // returns false but leaves 11 as the request time, so another request at 11 is refused too.
    m_RequestTime = time;
    const int32_t value = decide(m_PendingValue);
    if (value == m_PendingValue)
        return false;
    m_PendingValue = value;
    return true;
}

bool SGpioState::Request(uint64_t& time, int32_t value, SRequestUndo* undo)
{
    return RequestStep(time, undo, [value](int32_t) { return value; });
}

bool SGpioState::RequestToggle(uint64_t& time, int32_t& value, SRequestUndo* undo)
{
    // Pending 0 or 3 gives 1, and pending 1 or 2 gives 0, so the result differs from the pending
    // value and only the time or the dummy can refuse a toggle.
    return RequestStep(time, undo, [&value](int32_t pending) {
        value = gpio_state_detail::LevelOfValue(pending) != 0 ? eeGpiValue_Clear : eeGpiValue_Set;
        return value;
    });
}

void SGpioState::UndoRequest(uint64_t time, int32_t value, const SRequestUndo& undo)
{
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    if (m_RequestTime != time || m_PendingValue != value)
        return;  // a newer request came in meanwhile: it stays
    m_RequestTime = undo.time;
    m_PendingValue = undo.value;
}

bool SGpioState::Apply(int32_t value, uint64_t time)
{
    if (m_bDummy)
        return false;
    const int32_t level = gpio_state_detail::LevelOfValue(value);
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    // A request at 20 survives an apply at 10. A pulse 2 requested and applied at 10 leaves 1
    // pending, so a further request for 1 is refused.
    if (m_RequestTime == 0 || m_RequestTime <= time)
    {
        m_RequestTime = time;
        m_PendingValue = level;
    }
    if (m_AppliedTime != 0 && m_AppliedTime > time)
        return false;  // a change that arrives after a newer one
    m_AppliedTime = time;
    return m_Level.exchange(level, std::memory_order_acq_rel) != level;
}

void SGpioState::GetEntry(int32_t& level, uint64_t& appliedTime) const
{
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockRead);
    // Apply writes level and time under the write lock, so under the read lock both belong to the
    // same change.
    level = IsSet();
    appliedTime = m_AppliedTime;
}

uint64_t SGpioState::GetAppliedTime() const
{
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockRead);
    return m_AppliedTime;
}

uint64_t SGpioState::GetRequestTime() const
{
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockRead);
    return m_RequestTime;
}

int32_t SGpioState::GetPendingValue() const
{
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockRead);
    return m_PendingValue;
}

void SGpioState::Bind(IGpi* gpi)
{
    if (!m_bDummy)
        m_pGpi.store(gpi, std::memory_order_release);
}

void SGpioState::Unbind(IGpi* gpi)
{
    IGpi* expected = gpi;
    // Swapping only while the bound pointer is still this one keeps a late unbind from removing a
    // GPI bound since.
    m_pGpi.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------------------------
// CGpioStateTable

CGpioStateTable::~CGpioStateTable() { Clear(); }

SGpioState* CGpioStateTable::Dummy()
{
    // One entry for the whole process, never freed: every table hands it out.
    static SGpioState s_Dummy(-1, true);
    return &s_Dummy;
}

SGpioState* CGpioStateTable::GetOrCreate(uint32_t number)
{
    if (number >= SGpioState::kNumbers)
        return Dummy();
    std::atomic<SGpioState*>& slot = m_Entries[number];
    if (SGpioState* entry = slot.load(std::memory_order_acquire))
        return entry;
    auto* fresh = new SGpioState(static_cast<int32_t>(number));
    SGpioState* expected = nullptr;
    if (slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel))
        return fresh;
    delete fresh;  // another thread made it first
    return expected;
}

SGpioState* CGpioStateTable::Lookup(uint32_t number) const
{
    if (number >= SGpioState::kNumbers)
        return Dummy();
    SGpioState* entry = m_Entries[number].load(std::memory_order_acquire);
    return entry ? entry : Dummy();
}

// Entry pointers handed out earlier dangle afterwards, except the dummy, so no thread may still be
// using one.
void CGpioStateTable::Clear()
{
    for (std::atomic<SGpioState*>& slot : m_Entries)
        delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

bool CGpioStateTable::HasChangedSince(uint64_t& copy) const
{
    const uint64_t current = GetGeneration();
    // With the generation at 1 and a copy of 0, the exchange stores 1 and returns 0, giving true.
    // A second thread polling the same copy then gets 1 back and sees no change.
    return std::atomic_ref<uint64_t>(copy).exchange(current, std::memory_order_acq_rel) != current;
}
