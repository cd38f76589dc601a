// The request queue service: three first-in-first-out queues of CQueued requests and the three
// threads that drain them.
//
//     producers --PostRequest--> Requests queue --"Requests" (40 ms tick, <= 100 per wake)--+
//     producers --PostGpiRequest--> GPIs queue --"GPIs" (<= 101 per wake)---------------------+
//                                                                                             v
//     information lines --PostReport------------------------------------------------> Reports queue
//                                                             "Reports" --> daily log, retired
//
// The "Reports" thread gathers: a report wakes it only when it is quiet, when the queue passes
// kReportsWakeMark or while the queues are suspended; while reports keep coming it writes them
// every kReportsTickMs (one synced write per tick, no wake-up per report), and it is quiet again
// after a tick that finds nothing.
//
// A request posted while a request executes on the "Requests" thread joins that thread's
// batch and runs right after it (in posting order, before the next request of the queue);
// requests those post run after them, and so on.
//
// Each service thread holds the engine lock shared for every pass of work. While the queues
// are suspended (a configuration closes) posts to the Requests and GPIs queues are dropped
// (and traced), and the reports flush writes everything queued.
//
// Lifecycle: Start (once at start-up) -> [Suspend -> Resume]* -> StopRequests (first step of
// the exit) -> StopReports (after the communication core stopped). A stopped service can be
// started again.
//
// Every time the service uses (the tick, the 2000 ms idle time-out, the 100 ms switched-signal
// window, the stamps) comes from the precise clock; the waits themselves are condition waits
// in slices of at most 40 ms, so a fake clock is seen within one slice.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/read_write_lock.h"
#include "model/signal_collection_index.h"
#include "platform/thread.h"

class CMatrix_SignalCollection;
class CObject;
class CQueued;
class CmSignal;

/// The engine lock: held shared by every run-time thread for each pass of work (I/O
/// deliveries, item ticks, "Requests", "Reports", "GPIs", "EventTimer"); held exclusively only
/// by the editor's deletions of signals, panels and GPIs and by a panel import's replacement.
extern CxReadWriteLockObject g_EngineLock;

// --- what the engine needs of the server zone ----------------------------------------------------

/// Self-monitoring lanes of the service threads (and the communication core's "Timer").
enum class EMonitorLane
{
    Requests,
    Reports,
    GPIs,
    Timer,
    EventTimer
};

/// The zone's services to the engine: mastership and self-monitoring. The zone installs its
/// implementation; without one this instance is the master and no lane is watched.
class IZoneServices
{
public:
    virtual ~IZoneServices() = default;
    /// True when this instance's zone-server entry exists and is the zone's master.
    virtual bool IsLocalServerMaster() = 0;
    /// The lane's deadline becomes now + 10000 ms.
    virtual void MarkMonitorLaneBusy(EMonitorLane lane) = 0;
    /// The lane has no deadline.
    virtual void MarkMonitorLaneIdle(EMonitorLane lane) = 0;
    /// An I/O thread's lane (id 801000 + n for "IO-A-n", 802000 + n for "IO-B-n"): deadline
    /// now + 30000 ms, or none.
    virtual void ArmIoLane(uint32_t laneId) { (void)laneId; }
    virtual void DisarmIoLane(uint32_t laneId) { (void)laneId; }
    /// True when this instance belongs to a zone whose register knows a master: changes are
    /// then also sent to the partner servers. False here.
    virtual bool IsZoneActive() { return false; }
    /// The zone change counter: moves whenever the register of zone servers changes. 0 here.
    virtual uint32_t GetZoneChangeCounter() { return 0; }
    /// The zone-map block of this server's zone (byte 0 = 1, the entry count, then 4 address
    /// bytes and a flag byte per address); false without a zone.
    virtual bool GetZoneMapBlock(std::vector<uint8_t>& block)
    {
        (void)block;
        return false;
    }
};

/// Installs the zone's services (null removes them) and returns the ones installed before. The
/// object must outlive its installation.
IZoneServices* SetZoneServices(IZoneServices* services);
/// The installed zone's answer; true while no zone is installed.
bool IsLocalServerMaster();
/// The installed zone's answer; false while no zone is installed.
bool IsZoneActive();
/// The installed zone's answers; 0 and no block while no zone is installed.
uint32_t GetZoneChangeCounter();
bool GetZoneMapBlock(std::vector<uint8_t>& block);
void MarkMonitorLaneBusy(EMonitorLane lane);
void MarkMonitorLaneIdle(EMonitorLane lane);
void ArmIoLane(uint32_t laneId);
void DisarmIoLane(uint32_t laneId);

// --- what the service needs of the application and the document ----------------------------------

/// The application shell's and the document's services to the queues. The application installs
/// its implementation; without one there are no views to tell and no configuration counts as
/// loaded (GPI requests then wait in their queue).
class IRequestQueueHost
{
public:
    virtual ~IRequestQueueHost() = default;
    /// Queues an UpdateAllViews(hint, object) for the user-interface thread.
    virtual void PostUpdateAllViews(int32_t hint, CObject* object) = 0;
    /// Sends "ZEZ:UpdateSwitched" (both parameters 0) to the main window, whose handler calls
    /// TakeSwitchedSignals.
    virtual void PostUpdateSwitched() = 0;
    /// True while a configuration document is published.
    virtual bool IsConfigurationLoaded() = 0;
    /// CMatrix_Document::NotifyGpisChanged: tells the main frame and the views.
    virtual void NotifyGpisChanged() = 0;
};

/// Installs the host (null removes it) and returns the one installed before. The object must
/// outlive its installation.
IRequestQueueHost* SetRequestQueueHost(IRequestQueueHost* host);
/// The host's PostUpdateAllViews; nothing without a host.
void PostUpdateAllViews(int32_t hint, CObject* object);

// --- the service -----------------------------------------------------------------------------------

/// Why a service thread woke for a pass.
enum class EQueueWake
{
    Stop,
    Event,    // its queue's event (a post, or a take that left items)
    Tick,     // the 40 ms tick ("Requests"), the gathering tick ("Reports")
    Timeout   // 2000 ms without a wake
};

class CRequestQueueService
{
public:
    static constexpr uint32_t kTickMs = 40;
    static constexpr int32_t kMaxRequestsPerWake = 100;
    static constexpr int32_t kMaxGpisPerWake = 100;  // checked after each request: 101 run
    static constexpr uint32_t kIdleTimeoutMs = 2000;
    /// While reports keep coming, the "Reports" thread writes them on this tick, not per report.
    static constexpr uint32_t kReportsTickMs = 25;
    /// A post that leaves this many reports queued wakes the "Reports" thread at once.
    static constexpr size_t kReportsWakeMark = 250;
    static constexpr uint32_t kStopWaitMs = 4000;
    static constexpr uint32_t kSwitchedDelayMs = 100;
    /// How long Suspend waits for the running passes and the reports (bounded, traced).
    static constexpr uint32_t kSuspendWaitMs = 30'000;
    /// Parked components freed per sweep at most.
    static constexpr int kPurgePerSweep = 100;
    /// View update hint of switched signals and GPI changes.
    static constexpr int32_t kHintSwitched = 25;

    /// Real: the three threads run the passes. Manual: no threads; the queues accept posts
    /// as if they ran, and the caller runs the passes (RunRequestsPass ...). For tests.
    enum class EThreads
    {
        Real,
        Manual
    };

    CRequestQueueService();
    /// Stops what still runs (both steps).
    ~CRequestQueueService();

    CRequestQueueService(const CRequestQueueService&) = delete;
    CRequestQueueService& operator=(const CRequestQueueService&) = delete;

    /// Looks for the shared report block, starts "Requests", "Reports" and "GPIs" (each unless
    /// it still exists), opens the daily log and routes the trace's information lines into it.
    void Start(EThreads threads = EThreads::Real);
    /// Stops "Requests" and "GPIs" (up to 4000 ms each) and destroys what their queues hold; the
    /// switched signals nobody took are dropped.
    void StopRequests();
    /// Stops "Reports", writes every queued report, writes "Application Shutdown" and closes
    /// the daily log.
    void StopReports();

    /// CQueued::Post: into the calling thread's batch while a request executes on it; else
    /// held by the thread's CRequestPostScope while one lives; else onto the Requests queue;
    /// dropped (destroyed) while suspended or without a "Requests" thread.
    void PostRequest(CQueued* request);
    /// Several requests onto the Requests queue in their order, with one lock and one wake;
    /// dropped as PostRequest drops them.
    void PostRequests(std::vector<CQueued*> requests);
    /// Onto the Reports queue; destroyed without a "Reports" thread.
    void PostReport(CQueued* request);
    /// The "Reports" thread writes what is queued now instead of at its next tick (a producer
    /// was held for its waiting requests, whose claims go as their reports are written).
    void WakeReports();
    /// Onto the GPIs queue; false (request destroyed, traced) while suspended or without a
    /// "GPIs" thread.
    bool PostGpiRequest(CQueued* request);

    /// Refuses posts from now on, destroys what waits in the Requests and GPIs queues, then
    /// waits until the passes running now have ended and every queued report is written.
    void Suspend();
    void Resume();
    bool IsSuspended() const { return m_Suspended.load(std::memory_order_acquire); }

    /// Collects a switched signal for the views: the first one of a 100 ms window arms the
    /// window, at whose end the main window and the views are told once. Not while suspended
    /// or without a "Requests" thread.
    void PublishChangedSignal(CmSignal* signal);
    void PublishChangedSignals(const CMatrix_SignalCollection& signals);
    /// Hands the collected signals over (none left behind); false when there are none.
    bool TakeSwitchedSignals(std::unique_ptr<CMatrix_SignalCollection>& signals);
    /// A GPI state changed: the next tick tells the document.
    void MarkGpisChanged();

    // Status (plain reads).
    int32_t GetRequestsLength() const { return m_RequestsLength.load(std::memory_order_relaxed); }
    int32_t GetReportsLength() const { return m_ReportsLength.load(std::memory_order_relaxed); }
    int32_t GetPeakRequestsLength() const { return m_PeakRequestsLength.load(std::memory_order_relaxed); }
    int32_t GetPeakReportsLength() const { return m_PeakReportsLength.load(std::memory_order_relaxed); }
    /// Passes the "Reports" thread ran so far (each one flush and one synced write at most).
    uint64_t GetReportsPassCount() const { return m_ReportsPasses.load(std::memory_order_relaxed); }
    /// Request batches run so far; a request executing reads the number of its own batch.
    uint64_t GetRequestBatchCount() const { return m_RequestBatches.load(std::memory_order_relaxed); }

    // One pass of each thread's work after a wake, as the thread runs it (engine lock shared,
    // lane busy). The threads call them; in Manual mode the caller does.
    void RunRequestsPass(EQueueWake wake);
    void RunGpisPass(EQueueWake wake);
    void RunReportsPass(EQueueWake wake);
    /// Ends the switched-signal window when it is due (the "Requests" thread's wait does it).
    void FireDueTimers();

private:
    /// A queue with the auto-reset event of its consumer. Closed while its thread does not
    /// exist: pushes are refused.
    struct SQueue
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<CQueued*> items;
        bool event = false;
        bool open = false;

        /// False when closed; else the new length through `length`.
        bool Push(CQueued* request, size_t& length);
        /// Push of every request, one wake for all; false (nothing taken) when closed.
        bool PushAll(const std::vector<CQueued*>& requests, size_t& length);
        /// The oldest request or null; a successful take sets the event again.
        CQueued* Take();
        size_t Size();
        bool IsOpen();
        void SetOpen(bool value);
        void SetEvent();
        void Notify();
        /// Destroys every queued request; returns how many.
        int DestroyAll();
    };

    /// A service thread and whether a pass of it is running.
    struct SWorker
    {
        platform::NamedThread thread;
        bool running = false;  // its body runs; guarded by m_StateMutex
        bool busy = false;     // a pass runs; guarded by m_StateMutex
    };

    class BusyScope;

    void RequestsThread();
    void GpiThread();
    void ReportsThread();
    EQueueWake WaitRequests();
    EQueueWake WaitQueue(SQueue& queue);
    EQueueWake WaitReports();
    void StartWorker(SWorker& worker, SQueue& queue, const char* name, platform::ThreadPriority priority,
                     void (CRequestQueueService::*body)());
    void StopWorker(SWorker& worker, SQueue& queue, std::atomic<bool>& stop);

    void RunRequestBatch();
    void ExecuteAndReport(CQueued* request);
    void RunGpiBatch();
    void FlushReports(bool unlimited);
    void PublishGpiChanges();
    void PurgeDeleted();
    /// Frees the oldest parked components while more than the deferred-deletion limit are
    /// parked (after every batch, so a flood of retired requests stays within the limit).
    void PurgeOverLimit();
    void OnSwitchedTimer();
    bool IsConfigurationLoaded() const;
    void WaitForQuiet();

    SQueue m_Requests;
    SQueue m_Reports;
    SQueue m_Gpis;
    SWorker m_RequestsWorker;
    SWorker m_ReportsWorker;
    SWorker m_GpisWorker;
    EThreads m_Mode = EThreads::Real;
    bool m_Started = false;  // guarded by m_ControlMutex

    std::mutex m_ControlMutex;  // Start and the stops
    std::mutex m_StateMutex;    // the workers' busy flags
    std::condition_variable m_StateChanged;
    std::atomic<bool> m_Stop{false};          // every worker ends (StopReports)
    std::atomic<bool> m_StopRequests{false};  // the "Requests" and "GPIs" workers end (StopRequests)
    std::atomic<bool> m_Suspended{false};
    std::atomic<uint64_t> m_NextTickMs{0};  // "Requests" thread only
    // The "Reports" thread's gathering (under m_Reports.mutex): it ticks while reports come.
    bool m_ReportsTicking = false;
    bool m_ReportsWakeAsked = false;  // WakeReports: the next pass follows at once
    std::chrono::steady_clock::time_point m_ReportsNextTick{};
    std::atomic<uint64_t> m_ReportsPasses{0};  // passes the "Reports" thread ran

    std::atomic<int32_t> m_RequestsLength{0};
    std::atomic<int32_t> m_ReportsLength{0};
    std::atomic<int32_t> m_PeakRequestsLength{0};
    std::atomic<int32_t> m_PeakReportsLength{0};
    std::atomic<uint64_t> m_RequestBatches{0};

    std::mutex m_FlagsMutex;  // clearing the suspended flag, the GPI flag
    std::atomic<bool> m_GpisChanged{false};

    std::mutex m_SwitchedMutex;  // the collection and the window
    std::unique_ptr<CMatrix_SignalCollection> m_pSwitched;
    CMatrix_SignalCollectionIndex m_SwitchedIndex;  // m_pSwitched's members
    std::atomic<uint64_t> m_SwitchedDueMs{0};  // 0: window not armed
};

/// The service of the process (never destroyed).
CRequestQueueService& GetRequestQueueService();

/// While one lives on a thread, the requests that thread posts are held and go onto the
/// Requests queue together when it ends (one lock and one wake for a burst, such as a partner's
/// change stream); posting order is kept. Scopes nest: an inner one hands its requests to the
/// outer one. Requests posted while a request executes on the thread still join that
/// request's batch.
class CRequestPostScope
{
public:
    CRequestPostScope();
    ~CRequestPostScope();
    CRequestPostScope(const CRequestPostScope&) = delete;
    CRequestPostScope& operator=(const CRequestPostScope&) = delete;

private:
    friend class CRequestQueueService;
    std::vector<CQueued*> m_Held;
    CRequestPostScope* m_pOuter = nullptr;
};

// The service of the process, as the rest of the system calls it.
void StartRequestQueues();
void StopRequestQueues();
void StopReportQueue();
void PostRequest(CQueued* request);
void PostReport(CQueued* request);
bool PostGpiRequest(CQueued* request);
void SuspendQueues();
void ResumeQueues();
// PublishChangedSignal(signal) is declared with the signals' request seam and reaches
// CRequestQueueService::PublishChangedSignal through the request engine's sink.
void PublishChangedSignals(const CMatrix_SignalCollection& signals);
bool TakeSwitchedSignals(std::unique_ptr<CMatrix_SignalCollection>& signals);
void MarkGpisChanged();
