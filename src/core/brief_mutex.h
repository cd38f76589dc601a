#pragma once

// A mutex for sections held briefly but through one system call (a send on a socket): a thread
// that finds it held spins until the holder lets go, for up to `kSpinBound`, before it parks.
// Such a section lasts a few to some tens of microseconds, about what parking and being woken
// costs, and a parked waiter costs a wake of its own besides; a holder that keeps it longer
// (a blocked send) still lets its waiters park.

#include <atomic>
#include <chrono>
#include <mutex>

class CxBriefMutex
{
public:
    static constexpr std::chrono::microseconds kSpinBound{30};

    CxBriefMutex() = default;
    CxBriefMutex(const CxBriefMutex&) = delete;
    CxBriefMutex& operator=(const CxBriefMutex&) = delete;

    void lock()
    {
        if (!m_mutex.try_lock())
            LockContended();
        m_held.store(true, std::memory_order_relaxed);
    }

    bool try_lock()
    {
        if (!m_mutex.try_lock())
            return false;
        m_held.store(true, std::memory_order_relaxed);
        return true;
    }

    void unlock()
    {
        m_held.store(false, std::memory_order_relaxed);
        m_mutex.unlock();
    }

private:
    void LockContended();

    std::mutex m_mutex;
    // Read while spinning, so a waiter does not pull the mutex's line from its holder with a
    // failed acquire on every turn.
    std::atomic<bool> m_held{false};
};
