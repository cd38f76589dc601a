// The application's timer queue: one-shot timers whose call-backs run on the queue's own thread
// ("TimerQueue"), one at a time, in due-time order (equal due times in the order they were added).
//
// Due times come from the precise clock (GetTimeMs64), so a fake clock drives them in tests; the
// thread waits in slices of at most 20 ms and so sees a fake clock move within one slice. In
// Manual mode there is no thread and the caller runs what is due (RunDue).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

class CxTimerQueue
{
public:
    using Callback = std::function<void()>;
    static constexpr uint32_t kWaitSliceMs = 20;

    enum class EThreads
    {
        Real,
        Manual
    };

    explicit CxTimerQueue(EThreads threads = EThreads::Real);
    /// Delete().
    ~CxTimerQueue();
    CxTimerQueue(const CxTimerQueue&) = delete;
    CxTimerQueue& operator=(const CxTimerQueue&) = delete;

    /// Adds a timer due `delayMs` from now; its id (never 0), or 0 once the queue is deleted.
    uint64_t AddOneShot(uint32_t delayMs, Callback callback);
    /// Removes a timer that has not run; true when it was still waiting.
    bool Cancel(uint64_t id);
    /// Drops the waiting timers, waits for a running call-back to return (unless called from
    /// one) and ends the thread. Later adds are refused. Safe to call more than once.
    void Delete();
    /// Runs the timers due now on the calling thread; how many ran.
    size_t RunDue();
    /// Timers waiting.
    size_t Pending() const;

private:
    using Key = std::pair<uint64_t, uint64_t>;  // due time, id

    void ThreadBody();
    bool RunOneDue(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::condition_variable m_Idle;  // a call-back has returned
    std::map<Key, Callback> m_Timers;
    uint64_t m_NextId = 1;
    bool m_Deleted = false;
    bool m_Running = false;  // a call-back runs now
    std::thread::id m_RunningOn;
    std::thread m_Thread;
};
