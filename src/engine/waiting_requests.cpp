#include "engine/waiting_requests.h"

#include <algorithm>
#include <utility>

#include "engine/request_queue.h"

namespace {

std::atomic<uint32_t> s_Limit{CWaitingRequests::kDefaultLimit};
std::atomic<uint32_t> s_ReportRate{CWaitingRequests::kDefaultReportRate};
constexpr uint64_t kWaitingTicksPerSecond = 10'000'000;  // precise time counts 100 ns

/// The producer of the calling thread's innermost scope.
thread_local CWaitingRequests* t_pProducer = nullptr;

}  // namespace

void CWaitingRequests::SetLimit(uint32_t requests) { s_Limit.store(std::max<uint32_t>(requests, 1)); }

uint32_t CWaitingRequests::GetLimit() { return s_Limit.load(std::memory_order_relaxed); }

void CWaitingRequests::SetReportRate(uint32_t reportsPerSecond) { s_ReportRate.store(std::max<uint32_t>(reportsPerSecond, 1)); }

uint32_t CWaitingRequests::GetReportRate() { return s_ReportRate.load(std::memory_order_relaxed); }

// ---- the report rate ----------------------------------------------------------------------------

void CWaitingRequests::RollReportSecond(uint64_t second)
{
    if (second <= m_RateSecond)
        return;
    m_UnloggedBefore += std::exchange(m_RateUnlogged, 0);
    const bool next = second == m_RateSecond + 1;
    m_PreviousSecond = second - 1;
    m_PreviousWritten = next ? m_RateWritten : 0;
    m_RateWritten = 0;
    m_RateSecond = second;
}

bool CWaitingRequests::AdmitReportLines(uint64_t now)
{
    std::lock_guard hold(m_RateLock);
    const uint64_t second = now / kWaitingTicksPerSecond;
    RollReportSecond(second);
    // A late report takes the rest of its own second's rate, never the latest second's: the
    // daily log shows it at its own second.
    const bool latest = second == m_RateSecond;
    uint32_t* written = latest ? &m_RateWritten : second == m_PreviousSecond ? &m_PreviousWritten : nullptr;
    if (written && *written < GetReportRate())
    {
        ++*written;
        return true;
    }
    ++(latest ? m_RateUnlogged : m_UnloggedBefore);  // a second ended is said with the next summary
    m_bAnyUnlogged.store(true, std::memory_order_release);
    return false;
}

uint32_t CWaitingRequests::TakeUnloggedReports(uint64_t now)
{
    if (!m_bAnyUnlogged.load(std::memory_order_acquire))
        return 0;  // the tick of every item asks: most never have any
    std::lock_guard hold(m_RateLock);
    RollReportSecond(now / kWaitingTicksPerSecond);
    m_bAnyUnlogged.store(m_RateUnlogged != 0, std::memory_order_release);
    return std::exchange(m_UnloggedBefore, 0);
}

// ---- claims -------------------------------------------------------------------------------------

CWaitingRequests::CClaim::CClaim(std::shared_ptr<CWaitingRequests> producer) : m_pProducer(std::move(producer))
{
    if (m_pProducer)
        m_pProducer->AddOne();
}

CWaitingRequests::CClaim& CWaitingRequests::CClaim::operator=(CClaim&& other) noexcept
{
    if (this != &other) {
        Release();
        m_pProducer = std::move(other.m_pProducer);
    }
    return *this;
}

void CWaitingRequests::CClaim::Release()
{
    if (std::shared_ptr<CWaitingRequests> producer = std::move(m_pProducer))
        producer->ReleaseOne();
}

CWaitingRequests::CClaim CWaitingRequests::ClaimForThisThread()
{
    return t_pProducer ? CClaim(t_pProducer->shared_from_this()) : CClaim();
}

// ---- scopes -------------------------------------------------------------------------------------

CWaitingRequests::CProducerScope::CProducerScope(CWaitingRequests* producer) : m_pOuter(t_pProducer)
{
    t_pProducer = producer;
}

CWaitingRequests::CProducerScope::~CProducerScope() { t_pProducer = m_pOuter; }

// ---- the count and the drained call -------------------------------------------------------------

void CWaitingRequests::AddOne()
{
    const uint32_t now = m_Count.fetch_add(1, std::memory_order_acq_rel) + 1;
    uint32_t peak = m_Peak.load(std::memory_order_relaxed);
    while (now > peak && !m_Peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void CWaitingRequests::ReleaseOne()
{
    const uint32_t left = m_Count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (m_bArmed.load(std::memory_order_acquire) && left <= GetLimit() / 2)
        RunDrainedCall();
}

void CWaitingRequests::CallWhenDrained(std::function<void()> drained)
{
    {
        std::lock_guard hold(m_Lock);
        m_Drained = std::move(drained);
        m_bArmed.store(true, std::memory_order_release);
    }
    // The last claims may have gone between the caller's look and the arming.
    if (GetCount() <= GetLimit() / 2)
        RunDrainedCall();
    else
        GetRequestQueueService().WakeReports();  // the claims go as their reports are written
}

void CWaitingRequests::RunDrainedCall()
{
    std::function<void()> drained;
    {
        std::lock_guard hold(m_Lock);
        if (!m_bArmed.exchange(false, std::memory_order_acq_rel))
            return;  // another thread runs it
        drained = std::move(m_Drained);
        m_Drained = nullptr;
    }
    if (drained)
        drained();
}
