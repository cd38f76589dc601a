// CWaitingRequests: how many requests one producer (a connection's input) has waiting in the
// engine, to be executed and then written to the daily log, so that a peer sending faster than
// the engine executes and reports is no longer read until its requests drain (over TCP the peer
// is then pushed back by its own send window) instead of filling the queues without end.
//
//     item delivery (CProducerScope) --PostRequest/PostGpiRequest--> the request takes a claim
//     "Reports" thread: the report written (Retire), or the request's destruction --> let go
//     count reaches "Waiting Request Limit" --> the item holds its input
//     count back at half the limit --> the drained call (the item reads again)
//
// The limit is one number for every producer ("Waiting Request Limit" in the communication
// settings); the count is each producer's own. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class CWaitingRequests : public std::enable_shared_from_this<CWaitingRequests>
{
public:
    /// Requests one connection may have waiting before its input is held.
    static constexpr uint32_t kDefaultLimit = 256;
    /// Sets the limit of every producer; 0 counts as 1 (a limit of 0 would never read again).
    static void SetLimit(uint32_t requests);
    static uint32_t GetLimit();

    /// One waiting request's share of its producer's count; let go when the request's report is
    /// written or the request is destroyed. Move-only; an empty claim counts nothing.
    class CClaim
    {
    public:
        CClaim() = default;
        explicit CClaim(std::shared_ptr<CWaitingRequests> producer);
        ~CClaim() { Release(); }
        CClaim(CClaim&& other) noexcept = default;
        CClaim& operator=(CClaim&& other) noexcept;
        CClaim(const CClaim&) = delete;
        CClaim& operator=(const CClaim&) = delete;

        bool IsEmpty() const { return !m_pProducer; }
        CWaitingRequests* GetProducer() const { return m_pProducer.get(); }
        /// Lets go of the share (once; later calls do nothing).
        void Release();

    private:
        std::shared_ptr<CWaitingRequests> m_pProducer;
    };

    /// While one lives on a thread, the requests that thread posts count against `producer`
    /// (null: against none). Scopes nest; the innermost one counts.
    class CProducerScope
    {
    public:
        explicit CProducerScope(CWaitingRequests* producer);
        ~CProducerScope();
        CProducerScope(const CProducerScope&) = delete;
        CProducerScope& operator=(const CProducerScope&) = delete;

    private:
        CWaitingRequests* m_pOuter;
    };

    /// A claim on the producer of the calling thread's innermost scope; empty without one.
    static CClaim ClaimForThisThread();

    /// Reports a second whose lines one producer's requests write to the daily log ("Report Rate
    /// Limit"): a router flooding crosspoint reports would fill the disk. Reports beyond it are
    /// executed like any, only counted, and their item says the count once a second.
    static constexpr uint32_t kDefaultReportRate = 200;
    /// 0 counts as 1.
    static void SetReportRate(uint32_t reportsPerSecond);
    static uint32_t GetReportRate();
    /// Whether a report of this producer executed at `now` (precise time) gets its lines; false,
    /// and counted, when the rate of that second is spent. A report written late keeps the second
    /// of its time (the second its lines' stamps show): the second before the latest one still
    /// has its own rest of the rate; an older second is over, its reports are only counted.
    bool AdmitReportLines(uint64_t now);
    /// The reports counted instead of written in the seconds ended before the one of `now`; taken,
    /// so that the next call gives 0 until more seconds with such reports have ended.
    uint32_t TakeUnloggedReports(uint64_t now);

    /// Requests of this producer waiting now.
    uint32_t GetCount() const { return m_Count.load(std::memory_order_acquire); }
    /// The most that ever waited at once.
    uint32_t GetPeakCount() const { return m_Peak.load(std::memory_order_relaxed); }
    /// The count has reached the limit.
    bool IsFull() const { return GetCount() >= GetLimit(); }
    /// `drained` runs once, on the thread that lets go of a claim, as soon as the count is at half
    /// the limit or below; at once (on the calling thread) when it already is. A call given
    /// before and not yet run is replaced.
    void CallWhenDrained(std::function<void()> drained);

private:
    void AddOne();
    void ReleaseOne();
    void RunDrainedCall();
    void RollReportSecond(uint64_t second);

    std::atomic<uint32_t> m_Count{0};
    std::atomic<uint32_t> m_Peak{0};
    std::atomic<bool> m_bArmed{false};
    std::mutex m_Lock;                 // m_Drained
    std::function<void()> m_Drained;
    std::mutex m_RateLock;             // the report rate's counts
    uint64_t m_RateSecond = 0;         // the second the counts below belong to
    uint32_t m_RateWritten = 0;        // reports of that second written
    uint32_t m_RateUnlogged = 0;       // reports of that second only counted
    uint32_t m_UnloggedBefore = 0;     // reports only counted in seconds ended, not yet said
    uint64_t m_PreviousSecond = 0;     // the second before m_RateSecond, for reports written late
    uint32_t m_PreviousWritten = 0;    // reports of that second written
    std::atomic<bool> m_bAnyUnlogged{false};  // some reports were only counted: the item's tick looks
};
