/*
 * Keeps one-shot call-backs in a map sorted by due time and then id, and runs the earliest once
 * its time has come. The queue's own thread and RunDue both go through RunOneDue, which gives up
 * the mutex around the call-back. Delete sets a flag that stops the running, the adding and the
 * thread's loop alike.
 */
#include "app/timer_queue.h"

#include <algorithm>
#include <chrono>

#include "core/precise_clock.h"
#include "platform/thread.h"

CxTimerQueue::CxTimerQueue(EThreads threads)
{
    if (threads == EThreads::Real)
        m_Thread = std::thread([this] {
            platform::RunThreadStartHook();
            ThreadBody();
        });
}

CxTimerQueue::~CxTimerQueue()
{
    Delete();
}

uint64_t CxTimerQueue::AddOneShot(uint32_t delayMs, Callback callback)
{
    if (!callback)
        return 0;
    uint64_t id = 0;
    {
        std::lock_guard lock(m_Mutex);
        if (m_Deleted)
            return 0;
        id = m_NextId++;
        // Two timers due at 1100 get keys (1100, 1) and (1100, 2), so the id keeps them in adding
        // order.
        m_Timers.emplace(Key{GetTimeMs64() + delayMs, id}, std::move(callback));
    }
    m_Wake.notify_one();
    return id;
}

bool CxTimerQueue::Cancel(uint64_t id)
{
    std::lock_guard lock(m_Mutex);
    const auto it = std::find_if(m_Timers.begin(), m_Timers.end(),
                                 [id](const auto& entry) { return entry.first.second == id; });
    if (it == m_Timers.end())
        return false;
    m_Timers.erase(it);
    return true;
}

size_t CxTimerQueue::Pending() const
{
    std::lock_guard lock(m_Mutex);
    return m_Timers.size();
}

// The caller must hold `lock`; it is released during the call-back and held again on return, so
// anything read from the map before may be stale after.
bool CxTimerQueue::RunOneDue(std::unique_lock<std::mutex>& lock)
{
    if (m_Deleted || m_Timers.empty() || m_Timers.begin()->first.first > GetTimeMs64())
        return false;
    Callback callback = std::move(m_Timers.begin()->second);
    // Erased before the unlock, so Cancel and Pending no longer count a timer that has started.
    m_Timers.erase(m_Timers.begin());
    m_Running = true;
    m_RunningOn = std::this_thread::get_id();
    lock.unlock();
    callback();
    lock.lock();
    m_Running = false;
    m_RunningOn = {};
    m_Idle.notify_all();
    return true;
}

size_t CxTimerQueue::RunDue()
{
    std::unique_lock lock(m_Mutex);
    size_t ran = 0;
    while (RunOneDue(lock))
        ++ran;
    return ran;
}

void CxTimerQueue::ThreadBody()
{
    platform::SetCurrentThreadName("TimerQueue");
    std::unique_lock lock(m_Mutex);
    while (!m_Deleted)
    {
        if (RunOneDue(lock))
            continue;
        uint64_t waitMs = kWaitSliceMs;
        if (!m_Timers.empty())
        {
            const uint64_t now = GetTimeMs64();
            const uint64_t due = m_Timers.begin()->first.first;
            // With now 1095, a timer due at 1100 gives 5 and one due at 1500 gives 20; the
            // comparison keeps an overdue timer from wrapping the unsigned difference.
            waitMs = std::min<uint64_t>(waitMs, due > now ? due - now : 0);
        }
        m_Wake.wait_for(lock, std::chrono::milliseconds(waitMs));
    }
}

void CxTimerQueue::Delete()
{
    std::unique_lock lock(m_Mutex);
    m_Deleted = true;
    m_Timers.clear();
    m_Wake.notify_all();
    // A call-back that deletes its own queue must not wait for itself.
    if (m_RunningOn != std::this_thread::get_id())
        m_Idle.wait(lock, [this] { return !m_Running; });
    lock.unlock();
    if (m_Thread.joinable())
    {
        // A thread cannot join itself, so a call-back on the queue's thread detaches it.
        if (m_Thread.get_id() == std::this_thread::get_id())
            m_Thread.detach();
        else
            m_Thread.join();
    }
}
