#include "engine/request_queue.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>
#include <vector>

#include "core/component.h"
#include "core/component_notify_batch.h"
#include "core/precise_clock.h"
#include "core/seam_registry.h"
#include "core/trace.h"
#include "engine/daily_log.h"
#include "engine/queued.h"
#include "engine/waiting_requests.h"
#include "model/signal.h"
#include "model/signal_collection.h"

CxReadWriteLockObject g_EngineLock;

namespace {

std::atomic<IZoneServices*> s_pZone{nullptr};
std::atomic<IRequestQueueHost*> s_pHost{nullptr};

/// The batch of the request executing on this thread: requests it posts run right after it.
struct SRequestBatch
{
    SRequestBatch* pPrevious = nullptr;
    std::vector<CQueued*> items;
};

thread_local SRequestBatch* t_pBatch = nullptr;
/// The innermost post scope of this thread (CRequestPostScope).
thread_local CRequestPostScope* t_pPostScope = nullptr;
/// Set on the service threads (a suspend called there does not wait for its own pass).
thread_local bool t_OnServiceThread = false;

/// Installs a batch for the calling thread for its lifetime (RequestBatchScope).
class RequestBatchScope
{
public:
    RequestBatchScope()
    {
        m_Batch.pPrevious = t_pBatch;
        t_pBatch = &m_Batch;
    }
    ~RequestBatchScope()
    {
        t_pBatch = m_Batch.pPrevious;
        for (CQueued* request : m_Batch.items)
            delete request;
    }
    RequestBatchScope(const RequestBatchScope&) = delete;
    RequestBatchScope& operator=(const RequestBatchScope&) = delete;

    bool IsEmpty() const { return m_Batch.items.empty(); }
    /// The collected requests in posting order; the batch is empty afterwards.
    std::vector<CQueued*> TakeAll() { return std::exchange(m_Batch.items, {}); }

private:
    SRequestBatch m_Batch;
};

void RaisePeak(std::atomic<int32_t>& peak, size_t length)
{
    const int32_t value = static_cast<int32_t>(std::min<size_t>(length, INT32_MAX));
    int32_t seen = peak.load(std::memory_order_relaxed);
    while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

IRequestQueueHost* Host() { return s_pHost.load(std::memory_order_acquire); }

/// A request posted while a producer's input is delivered on this thread counts against it
/// until it executes.
void ClaimForProducer(CQueued* request)
{
    if (!request->HasWaitClaim())
        request->SetWaitClaim(CWaitingRequests::ClaimForThisThread());
}

/// Execute with the stamps around it. The engine returns result codes; an exception escaping a
/// request is traced and must not end the service thread.
void ExecuteStamped(CQueued* request)
{
    request->SetExecutionStart(CxTime::GetCurrentTime());
    try {
        request->Execute();
    } catch (const std::exception& error) {
        TraceAlert("\v****** Request #%08d: Execute failed - %s\v", request->GetSequenceNumber(), error.what());
    } catch (...) {
        TraceAlert("\v****** Request #%08d: Execute failed\v", request->GetSequenceNumber());
    }
    request->SetExecutionEnd(CxTime::GetCurrentTime());
}

}  // namespace

// --- seams ---------------------------------------------------------------------------------------

IZoneServices* SetZoneServices(IZoneServices* services) { return s_pZone.exchange(services); }

bool IsLocalServerMaster()
{
    IZoneServices* zone = s_pZone.load(std::memory_order_acquire);
    return zone ? zone->IsLocalServerMaster() : true;
}

bool IsZoneActive()
{
    IZoneServices* zone = s_pZone.load(std::memory_order_acquire);
    return zone && zone->IsZoneActive();
}

uint32_t GetZoneChangeCounter()
{
    IZoneServices* zone = s_pZone.load(std::memory_order_acquire);
    return zone ? zone->GetZoneChangeCounter() : 0;
}

bool GetZoneMapBlock(std::vector<uint8_t>& block)
{
    IZoneServices* zone = s_pZone.load(std::memory_order_acquire);
    return zone && zone->GetZoneMapBlock(block);
}

void MarkMonitorLaneBusy(EMonitorLane lane)
{
    if (IZoneServices* zone = s_pZone.load(std::memory_order_acquire))
        zone->MarkMonitorLaneBusy(lane);
}

void MarkMonitorLaneIdle(EMonitorLane lane)
{
    if (IZoneServices* zone = s_pZone.load(std::memory_order_acquire))
        zone->MarkMonitorLaneIdle(lane);
}

void ArmIoLane(uint32_t laneId)
{
    if (IZoneServices* zone = s_pZone.load(std::memory_order_acquire))
        zone->ArmIoLane(laneId);
}

void DisarmIoLane(uint32_t laneId)
{
    if (IZoneServices* zone = s_pZone.load(std::memory_order_acquire))
        zone->DisarmIoLane(laneId);
}

IRequestQueueHost* SetRequestQueueHost(IRequestQueueHost* host) { return s_pHost.exchange(host); }

void PostUpdateAllViews(int32_t hint, CObject* object)
{
    if (IRequestQueueHost* host = Host())
        host->PostUpdateAllViews(hint, object);
}

// --- queues --------------------------------------------------------------------------------------

// The event is auto-reset: setting it while it is set changes nothing, and its consumer looks at
// it under the mutex before it waits, so only a set that finds it clear wakes the consumer (a
// burst of posts wakes the thread once, not once per request).

bool CRequestQueueService::SQueue::Push(CQueued* request, size_t& length)
{
    bool wasSet = false;
    {
        std::lock_guard lock(mutex);
        if (!open)
            return false;
        items.push_back(request);
        length = items.size();
        wasSet = std::exchange(event, true);
    }
    if (!wasSet)
        wake.notify_all();
    return true;
}

bool CRequestQueueService::SQueue::PushAll(const std::vector<CQueued*>& requests, size_t& length)
{
    bool wasSet = false;
    {
        std::lock_guard lock(mutex);
        if (!open)
            return false;
        items.insert(items.end(), requests.begin(), requests.end());
        length = items.size();
        wasSet = std::exchange(event, true);
    }
    if (!wasSet)
        wake.notify_all();
    return true;
}

CQueued* CRequestQueueService::SQueue::Take()
{
    CQueued* request = nullptr;
    bool wasSet = false;
    {
        std::lock_guard lock(mutex);
        if (items.empty())
            return nullptr;
        request = items.front();
        items.pop_front();
        wasSet = std::exchange(event, true);  // a consumer that stops taking early comes back at once
    }
    if (!wasSet)
        wake.notify_all();
    return request;
}

size_t CRequestQueueService::SQueue::Size()
{
    std::lock_guard lock(mutex);
    return items.size();
}

bool CRequestQueueService::SQueue::IsOpen()
{
    std::lock_guard lock(mutex);
    return open;
}

void CRequestQueueService::SQueue::SetOpen(bool value)
{
    std::lock_guard lock(mutex);
    open = value;
}

void CRequestQueueService::SQueue::SetEvent()
{
    bool wasSet = false;
    {
        std::lock_guard lock(mutex);
        wasSet = std::exchange(event, true);
    }
    if (!wasSet)
        wake.notify_all();
}

void CRequestQueueService::SQueue::Notify()
{
    {
        std::lock_guard lock(mutex);
    }
    wake.notify_all();
}

int CRequestQueueService::SQueue::DestroyAll()
{
    std::deque<CQueued*> taken;
    {
        std::lock_guard lock(mutex);
        taken.swap(items);
    }
    for (CQueued* request : taken)
        delete request;
    return static_cast<int>(taken.size());
}

// --- busy flags ----------------------------------------------------------------------------------

/// Marks a worker's pass as running for its lifetime (Suspend waits for running passes).
class CRequestQueueService::BusyScope
{
public:
    BusyScope(CRequestQueueService& service, SWorker& worker) : m_Service(service), m_Worker(worker)
    {
        std::lock_guard lock(m_Service.m_StateMutex);
        m_Worker.busy = true;
    }
    ~BusyScope()
    {
        {
            std::lock_guard lock(m_Service.m_StateMutex);
            m_Worker.busy = false;
        }
        m_Service.m_StateChanged.notify_all();
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    CRequestQueueService& m_Service;
    SWorker& m_Worker;
};

// --- lifecycle -----------------------------------------------------------------------------------

CRequestQueueService::CRequestQueueService() = default;

CRequestQueueService::~CRequestQueueService()
{
    if (m_Started) {
        StopRequests();
        StopReports();
    }
}

void CRequestQueueService::Start(EThreads threads)
{
    std::lock_guard control(m_ControlMutex);
    m_Mode = threads;
    m_Started = true;
    GetDailyLog().OpenSharedReportBlock();
    m_Stop.store(false);
    m_StopRequests.store(false);
    m_Suspended.store(false);
    m_RequestsLength = 0;
    m_ReportsLength = 0;
    m_PeakRequestsLength = 0;
    m_PeakReportsLength = 0;
    StartWorker(m_RequestsWorker, m_Requests, "Requests", platform::ThreadPriority::Highest,
                &CRequestQueueService::RequestsThread);
    StartWorker(m_ReportsWorker, m_Reports, "Reports", platform::ThreadPriority::Lowest,
                &CRequestQueueService::ReportsThread);
    StartWorker(m_GpisWorker, m_Gpis, "GPIs", platform::ThreadPriority::Normal, &CRequestQueueService::GpiThread);
    GetDailyLog().Open();
    SetInformationLineSink([](const std::string& line) { QueueInformationLine(line); });
}

void CRequestQueueService::StartWorker(SWorker& worker, SQueue& queue, const char* name,
                                       platform::ThreadPriority priority, void (CRequestQueueService::*body)())
{
    if (worker.thread.Joinable())
        return;  // a thread that did not end at the last stop still serves its queue
    queue.SetOpen(true);
    if (m_Mode != EThreads::Real)
        return;
    {
        std::lock_guard lock(m_StateMutex);
        worker.running = true;
    }
    worker.thread = platform::NamedThread(
        name,
        [this, &worker, body] {
            t_OnServiceThread = true;
            (this->*body)();
            {
                std::lock_guard lock(m_StateMutex);
                worker.running = false;
            }
            m_StateChanged.notify_all();
        },
        priority);
}

void CRequestQueueService::StopWorker(SWorker& worker, SQueue& queue, std::atomic<bool>& stop)
{
    stop.store(true);
    m_Requests.Notify();
    m_Reports.Notify();
    m_Gpis.Notify();
    if (!worker.thread.Joinable()) {
        queue.SetOpen(false);
        return;
    }
    if (worker.thread.JoinFor(std::chrono::milliseconds(kStopWaitMs))) {
        worker.thread = platform::NamedThread();
        queue.SetOpen(false);
    } else {
        TraceAlert("\v****** %s: thread did not end within %u ms\v", worker.thread.Name().c_str(), kStopWaitMs);
    }
}

void CRequestQueueService::StopRequests()
{
    std::lock_guard control(m_ControlMutex);
    // Only the request workers: the "Reports" thread goes on writing (a configuration that closes
    // in between waits for its reports, which name its signals).
    StopWorker(m_RequestsWorker, m_Requests, m_StopRequests);
    m_Requests.DestroyAll();
    StopWorker(m_GpisWorker, m_Gpis, m_StopRequests);
    m_Gpis.DestroyAll();
    m_SwitchedDueMs.store(0);
    // Switched signals nobody took belong to this run: a service started again must not hand
    // them out (their signals may be gone by then).
    std::lock_guard switched(m_SwitchedMutex);
    m_pSwitched.reset();
    m_SwitchedIndex.Clear();
}

void CRequestQueueService::StopReports()
{
    std::lock_guard control(m_ControlMutex);
    SetInformationLineSink(nullptr);
    StopWorker(m_ReportsWorker, m_Reports, m_Stop);
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        FlushReports(true);  // everything still queued, not just 10 ms of it
    }
    m_Reports.DestroyAll();
    GetDailyLog().Shutdown();
    m_Started = false;
}

// --- posting -------------------------------------------------------------------------------------

void CRequestQueueService::PostRequest(CQueued* request)
{
    if (!request)
        return;
    ClaimForProducer(request);
    if (SRequestBatch* batch = t_pBatch) {
        request->SetPostingTime(CxTime::GetCurrentTime());
        batch->items.push_back(request);
        return;
    }
    if (CRequestPostScope* scope = t_pPostScope) {
        scope->m_Held.push_back(request);
        return;
    }
    if (IsSuspended()) {
        TracePlain("\v****** Request Queue: Suspended - request #%08d dropped\v", request->GetSequenceNumber());
        delete request;
        return;
    }
    request->SetPostingTime(CxTime::GetCurrentTime());
    size_t length = 0;
    if (!m_Requests.Push(request, length)) {
        delete request;  // no "Requests" thread: neither executed nor reported
        return;
    }
    RaisePeak(m_PeakRequestsLength, length);
}

void CRequestQueueService::PostRequests(std::vector<CQueued*> requests)
{
    std::erase(requests, nullptr);
    if (requests.empty())
        return;
    for (CQueued* request : requests)
        ClaimForProducer(request);
    if (IsSuspended()) {
        for (CQueued* request : requests) {
            TracePlain("\v****** Request Queue: Suspended - request #%08d dropped\v", request->GetSequenceNumber());
            delete request;
        }
        return;
    }
    const uint64_t now = CxTime::GetCurrentTime();
    for (CQueued* request : requests)
        request->SetPostingTime(now);
    size_t length = 0;
    if (!m_Requests.PushAll(requests, length)) {
        for (CQueued* request : requests)
            delete request;  // no "Requests" thread: neither executed nor reported
        return;
    }
    RaisePeak(m_PeakRequestsLength, length);
}

CRequestPostScope::CRequestPostScope() : m_pOuter(t_pPostScope)
{
    t_pPostScope = this;
}

CRequestPostScope::~CRequestPostScope()
{
    t_pPostScope = m_pOuter;
    if (m_pOuter)
        m_pOuter->m_Held.insert(m_pOuter->m_Held.end(), m_Held.begin(), m_Held.end());
    else
        GetRequestQueueService().PostRequests(std::move(m_Held));
}

void CRequestQueueService::PostReport(CQueued* request)
{
    if (!request)
        return;
    // The "Reports" thread gathers on its own tick while reports keep coming: a post wakes it
    // only when it is quiet (the first report after a quiet spell is written at once), when the
    // queue passes the mark (a flood drains at once, and producers held for their waiting
    // requests go on) or while the queues are suspended (the close waits for the reports).
    size_t length = 0;
    bool wake = false;
    {
        std::lock_guard lock(m_Reports.mutex);
        if (!m_Reports.open) {
            delete request;  // no "Reports" thread: nobody would ever write or free it
            return;
        }
        m_Reports.items.push_back(request);
        length = m_Reports.items.size();
        if (!m_Reports.event && (!m_ReportsTicking || length >= kReportsWakeMark || IsSuspended())) {
            m_Reports.event = true;
            wake = true;
        }
    }
    if (wake)
        m_Reports.wake.notify_all();
    RaisePeak(m_PeakReportsLength, length);
    m_ReportsLength.store(static_cast<int32_t>(std::min<size_t>(length, INT32_MAX)), std::memory_order_relaxed);
}

bool CRequestQueueService::PostGpiRequest(CQueued* request)
{
    if (!request)
        return false;
    ClaimForProducer(request);
    if (IsSuspended()) {
        TracePlain("****** GPI Queue: Suspended\v");
        delete request;
        return false;
    }
    request->SetPostingTime(CxTime::GetCurrentTime());
    size_t length = 0;
    if (m_Gpis.Push(request, length))
        return true;
    TracePlain("****** GPI Queue: No Thread\v");
    delete request;
    return false;
}

// --- suspend and resume --------------------------------------------------------------------------

void CRequestQueueService::Suspend()
{
    m_Suspended.store(true, std::memory_order_release);
    m_Reports.SetEvent();  // what is queued is written now, not at the next tick
    const int dropped = m_Requests.DestroyAll() + m_Gpis.DestroyAll();
    if (dropped > 0)
        TracePlain("\v****** Request Queues: Suspended - %d queued requests dropped\v", dropped);
    WaitForQuiet();
}

void CRequestQueueService::WaitForQuiet()
{
    // Passes that began before the suspend finish (and post their reports); then every
    // queued report is written. Bounded, so that a stuck thread cannot hang the close.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSuspendWaitMs);
    std::unique_lock lock(m_StateMutex);
    const auto idle = [&](const SWorker& worker) { return !worker.running || !worker.busy || t_OnServiceThread; };
    const bool passesEnded = m_StateChanged.wait_until(
        lock, deadline, [&] { return idle(m_RequestsWorker) && idle(m_GpisWorker); });
    const bool reportsWritten = m_StateChanged.wait_until(lock, deadline, [&] {
        return !m_ReportsWorker.running || t_OnServiceThread || (!m_ReportsWorker.busy && m_Reports.Size() == 0);
    });
    if (!passesEnded || !reportsWritten)
        TraceAlert("\v****** Request Queues: Suspend - still busy after %u ms\v", kSuspendWaitMs);
}

void CRequestQueueService::Resume()
{
    std::lock_guard lock(m_FlagsMutex);
    m_Suspended.store(false, std::memory_order_release);
}

// --- the "Requests" thread -----------------------------------------------------------------------

void CRequestQueueService::RequestsThread()
{
    m_NextTickMs.store(GetTimeMs64() + kTickMs);
    for (;;) {
        MarkMonitorLaneIdle(EMonitorLane::Requests);
        const EQueueWake wake = WaitRequests();
        if (wake == EQueueWake::Stop)
            break;
        RunRequestsPass(wake);
    }
    MarkMonitorLaneIdle(EMonitorLane::Requests);
}

EQueueWake CRequestQueueService::WaitRequests()
{
    const uint64_t idleDeadline = GetTimeMs64() + kIdleTimeoutMs;
    std::unique_lock lock(m_Requests.mutex);
    for (;;) {
        if (m_Stop.load() || m_StopRequests.load())
            return EQueueWake::Stop;
        if (m_Requests.event) {
            m_Requests.event = false;
            return EQueueWake::Event;
        }
        const uint64_t now = GetTimeMs64();
        const uint64_t tick = m_NextTickMs.load();
        if (now >= tick) {
            // A periodic timer: one pending tick however late, then back on its 40 ms grid.
            m_NextTickMs.store(tick + kTickMs * ((now - tick) / kTickMs + 1));
            return EQueueWake::Tick;
        }
        const uint64_t switchedDue = m_SwitchedDueMs.load();
        if (switchedDue != 0 && now >= switchedDue) {
            lock.unlock();
            FireDueTimers();
            lock.lock();
            continue;
        }
        if (now >= idleDeadline)
            return EQueueWake::Timeout;
        uint64_t deadline = std::min(tick, idleDeadline);
        if (switchedDue != 0)
            deadline = std::min(deadline, switchedDue);
        m_Requests.wake.wait_for(lock, std::chrono::milliseconds(deadline - now));
    }
}

void CRequestQueueService::RunRequestsPass(EQueueWake wake)
{
    if (wake == EQueueWake::Stop)
        return;
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
    BusyScope busy(*this, m_RequestsWorker);
    MarkMonitorLaneBusy(EMonitorLane::Requests);
    m_RequestsLength.store(static_cast<int32_t>(m_Requests.Size()), std::memory_order_relaxed);
    m_ReportsLength.store(static_cast<int32_t>(m_Reports.Size()), std::memory_order_relaxed);
    switch (wake) {
    case EQueueWake::Event:
        RunRequestBatch();
        break;
    case EQueueWake::Tick:
        PublishGpiChanges();
        PurgeDeleted();
        break;
    case EQueueWake::Timeout: {
        const bool reportsEmpty = m_Reports.Size() == 0;
        if (!reportsEmpty)
            m_Reports.SetEvent();
        const bool requestsEmpty = m_Requests.Size() == 0;
        if (!requestsEmpty)
            m_Requests.SetEvent();
        else
            m_RequestsLength.store(0, std::memory_order_relaxed);
        if (reportsEmpty && requestsEmpty)
            PurgeDeleted();
        break;
    }
    case EQueueWake::Stop:
        break;
    }
}

void CRequestQueueService::RunRequestBatch()
{
    m_RequestBatches.fetch_add(1, std::memory_order_relaxed);
    CComponentNotifyBatch notifications(CComponentNotifyBatch::eCollectFromKind3);
    const size_t turns = std::min<size_t>(m_Requests.Size(), kMaxRequestsPerWake);
    for (size_t turn = 0; turn < turns; ++turn) {
        CQueued* request = m_Requests.Take();
        if (!request)
            continue;  // another taker emptied the queue: the turn is spent
        m_RequestsLength.fetch_sub(1, std::memory_order_relaxed);
        RequestBatchScope batch;
        ExecuteAndReport(request);
        while (!batch.IsEmpty()) {
            for (CQueued* posted : batch.TakeAll()) {
                MarkMonitorLaneBusy(EMonitorLane::Requests);
                ExecuteAndReport(posted);
            }
        }
        MarkMonitorLaneBusy(EMonitorLane::Requests);
    }
    PurgeOverLimit();
}

void CRequestQueueService::ExecuteAndReport(CQueued* request)
{
    if (!request->IsDelegated()) {
        CComponentNotifyBatch notifications(CComponentNotifyBatch::eCollectAll);
        request->GetRequestTime();
        ExecuteStamped(request);
    }
    PostReport(request);
}

void CRequestQueueService::PublishGpiChanges()
{
    if (!m_GpisChanged.load() || !IsConfigurationLoaded())
        return;
    bool changed = false;
    {
        std::lock_guard lock(m_FlagsMutex);
        changed = m_GpisChanged.exchange(false);
    }
    if (IRequestQueueHost* host = Host(); changed && host)
        host->NotifyGpisChanged();
}

void CRequestQueueService::PurgeDeleted()
{
    // One component per sweep could not keep up with more than 25 retired requests a second;
    // the sweep frees what is due, up to a bound that keeps the tick short.
    for (int i = 0; i < kPurgePerSweep; ++i) {
        if (CComponent::PurgeDeletedComponents(false) == 0)
            break;
    }
    PurgeOverLimit();
}

void CRequestQueueService::PurgeOverLimit()
{
    // A stream of requests faster than the sweep frees (a take flood retires tens of thousands a
    // second) would park them without end: past the limit the oldest go now.
    while (CComponent::GetDeferredDeletionCount() > CComponent::GetDeferredDeletionLimit()) {
        if (CComponent::PurgeDeletedComponents(false) == 0)
            break;
    }
}

bool CRequestQueueService::IsConfigurationLoaded() const
{
    IRequestQueueHost* host = Host();
    return host && host->IsConfigurationLoaded();
}

// --- the "GPIs" thread ---------------------------------------------------------------------------

void CRequestQueueService::GpiThread()
{
    for (;;) {
        MarkMonitorLaneIdle(EMonitorLane::GPIs);
        const EQueueWake wake = WaitQueue(m_Gpis);
        if (wake == EQueueWake::Stop)
            break;
        RunGpisPass(wake);
    }
    MarkMonitorLaneIdle(EMonitorLane::GPIs);
}

EQueueWake CRequestQueueService::WaitQueue(SQueue& queue)
{
    const uint64_t deadline = GetTimeMs64() + kIdleTimeoutMs;
    std::unique_lock lock(queue.mutex);
    for (;;) {
        if (m_Stop.load() || (&queue != &m_Reports && m_StopRequests.load()))
            return EQueueWake::Stop;
        if (queue.event) {
            queue.event = false;
            return EQueueWake::Event;
        }
        const uint64_t now = GetTimeMs64();
        if (now >= deadline)
            return EQueueWake::Timeout;
        queue.wake.wait_for(lock, std::chrono::milliseconds(deadline - now));
    }
}

void CRequestQueueService::RunGpisPass(EQueueWake wake)
{
    if (wake == EQueueWake::Stop)
        return;
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
    BusyScope busy(*this, m_GpisWorker);
    MarkMonitorLaneBusy(EMonitorLane::GPIs);
    if (wake == EQueueWake::Event)
        RunGpiBatch();
    else if (wake == EQueueWake::Timeout && m_Gpis.Size() != 0)
        m_Gpis.SetEvent();
}

void CRequestQueueService::RunGpiBatch()
{
    if (!IsConfigurationLoaded())
        return;  // the requests wait for a configuration
    const size_t limit = std::min<size_t>(m_Gpis.Size(), kMaxGpisPerWake);
    size_t handled = 0;
    while (CQueued* request = m_Gpis.Take()) {
        if (!request->IsDelegated())
            ExecuteStamped(request);
        PostReport(request);
        if (handled++ >= limit)
            break;
    }
}

// --- the "Reports" thread ------------------------------------------------------------------------

void CRequestQueueService::ReportsThread()
{
    using Clock = std::chrono::steady_clock;
    for (;;) {
        MarkMonitorLaneIdle(EMonitorLane::Reports);
        const EQueueWake wake = WaitReports();
        if (wake == EQueueWake::Stop)
            break;
        const auto began = Clock::now();
        RunReportsPass(wake);
        m_ReportsPasses.fetch_add(1, std::memory_order_relaxed);
        const auto ended = Clock::now();
        // A flush that used its time budget left reports queued: the next one follows at once.
        // Otherwise the takes of the flush (which set the event again) and the posts meanwhile
        // wait for the next tick, unless the queue passed the mark.
        const bool cutShort = ended - began >= std::chrono::milliseconds(CDailyLog::kFlushBudgetTicks / kTicksPerMillisecond);
        std::lock_guard lock(m_Reports.mutex);
        const bool asked = std::exchange(m_ReportsWakeAsked, false);
        if (m_Reports.items.empty() ||
            (!cutShort && !asked && m_Reports.items.size() < kReportsWakeMark && !IsSuspended()))
            m_Reports.event = false;
        if (wake != EQueueWake::Timeout) {
            m_ReportsTicking = true;
            m_ReportsNextTick = ended + std::chrono::milliseconds(kReportsTickMs);
        }
    }
    MarkMonitorLaneIdle(EMonitorLane::Reports);
}

EQueueWake CRequestQueueService::WaitReports()
{
    // The gathering tick is real time (it only spaces the writes); the idle time-out is the
    // service's precise clock, seen within one slice.
    using Clock = std::chrono::steady_clock;
    const uint64_t idleDeadline = GetTimeMs64() + kIdleTimeoutMs;
    std::unique_lock lock(m_Reports.mutex);
    for (;;) {
        if (m_Stop.load())
            return EQueueWake::Stop;
        if (m_Reports.event) {
            m_Reports.event = false;
            return EQueueWake::Event;
        }
        if (m_ReportsTicking) {
            if (Clock::now() >= m_ReportsNextTick) {
                if (!m_Reports.items.empty())
                    return EQueueWake::Tick;
                m_ReportsTicking = false;  // quiet again: the next report wakes the thread
                continue;
            }
            m_Reports.wake.wait_until(lock, m_ReportsNextTick);
            continue;
        }
        const uint64_t now = GetTimeMs64();
        if (now >= idleDeadline)
            return EQueueWake::Timeout;
        m_Reports.wake.wait_for(lock, std::chrono::milliseconds(std::min<uint64_t>(idleDeadline - now, kTickMs)));
    }
}

void CRequestQueueService::WakeReports()
{
    {
        std::lock_guard lock(m_Reports.mutex);
        m_ReportsWakeAsked = true;
        if (std::exchange(m_Reports.event, true))
            return;
    }
    m_Reports.wake.notify_all();
}

void CRequestQueueService::RunReportsPass(EQueueWake wake)
{
    if (wake == EQueueWake::Stop)
        return;
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
    BusyScope busy(*this, m_ReportsWorker);
    MarkMonitorLaneBusy(EMonitorLane::Reports);
    FlushReports(IsSuspended());
}

void CRequestQueueService::FlushReports(bool unlimited)
{
    GetDailyLog().Flush([this] { return m_Reports.Take(); }, unlimited);
}

// --- switched signals and GPI changes ------------------------------------------------------------

void CRequestQueueService::PublishChangedSignal(CmSignal* signal)
{
    if (!signal)
        return;
    bool armed = false;
    {
        std::lock_guard lock(m_SwitchedMutex);
        if (IsSuspended() || !m_Requests.IsOpen())
            return;
        if (!m_pSwitched)
            m_pSwitched = std::make_unique<CMatrix_SignalCollection>();
        if (m_SwitchedDueMs.load() == 0) {
            m_SwitchedDueMs.store(std::max<uint64_t>(GetTimeMs64() + kSwitchedDelayMs, 1));
            armed = true;
        }
        // A window may collect thousands (a partner's change stream).
        m_SwitchedIndex.AddUnique(*m_pSwitched, signal);
    }
    if (armed)
        m_Requests.Notify();  // the "Requests" thread's wait learns the new deadline
}

void CRequestQueueService::PublishChangedSignals(const CMatrix_SignalCollection& signals)
{
    for (int i = 0; i < signals.GetSize(); ++i)
        PublishChangedSignal(signals[i]);
}

bool CRequestQueueService::TakeSwitchedSignals(std::unique_ptr<CMatrix_SignalCollection>& signals)
{
    std::lock_guard lock(m_SwitchedMutex);
    if (!m_pSwitched)
        return false;
    signals = std::move(m_pSwitched);
    m_SwitchedIndex.Clear();
    return true;
}

void CRequestQueueService::FireDueTimers()
{
    const uint64_t due = m_SwitchedDueMs.load();
    if (due != 0 && GetTimeMs64() >= due)
        OnSwitchedTimer();
}

void CRequestQueueService::OnSwitchedTimer()
{
    {
        std::lock_guard lock(m_SwitchedMutex);
        if (m_SwitchedDueMs.load() == 0)
            return;
        m_SwitchedDueMs.store(0);
    }
    if (IRequestQueueHost* host = Host()) {
        host->PostUpdateSwitched();
        host->PostUpdateAllViews(kHintSwitched, nullptr);
    }
}

void CRequestQueueService::MarkGpisChanged()
{
    std::lock_guard lock(m_FlagsMutex);
    m_GpisChanged.store(true);
}

// --- the service of the process ------------------------------------------------------------------

CRequestQueueService& GetRequestQueueService()
{
    // Never destroyed: a thread that did not end at the stop may still use it at exit.
    static CRequestQueueService* const s_Service = new CRequestQueueService;
    return *s_Service;
}

void StartRequestQueues() { GetRequestQueueService().Start(); }
void StopRequestQueues() { GetRequestQueueService().StopRequests(); }
void StopReportQueue() { GetRequestQueueService().StopReports(); }
void PostRequest(CQueued* request) { GetRequestQueueService().PostRequest(request); }
void PostReport(CQueued* request) { GetRequestQueueService().PostReport(request); }
bool PostGpiRequest(CQueued* request) { return GetRequestQueueService().PostGpiRequest(request); }
void SuspendQueues() { GetRequestQueueService().Suspend(); }
void ResumeQueues() { GetRequestQueueService().Resume(); }
void PublishChangedSignals(const CMatrix_SignalCollection& signals)
{
    GetRequestQueueService().PublishChangedSignals(signals);
}
bool TakeSwitchedSignals(std::unique_ptr<CMatrix_SignalCollection>& signals)
{
    return GetRequestQueueService().TakeSwitchedSignals(signals);
}
void MarkGpisChanged() { GetRequestQueueService().MarkGpisChanged(); }

MV_SEAM("IZoneServices", s_pZone);
MV_SEAM("IRequestQueueHost", s_pHost);
