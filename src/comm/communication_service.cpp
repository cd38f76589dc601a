#include "comm/communication_service.h"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <optional>
#include <thread>
#include <unordered_set>

#include "comm/admin_item.h"
#include "comm/bulk_gate.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/item_lifecycle.h"
#include "comm/tcp_listener.h"
#include "core/notification_queue.h"
#include "core/precise_clock.h"
#include "core/seam_registry.h"
#include "core/trace.h"
#include "drivers/routers/router_interface.h"
#include "engine/request_queue.h"
#include "platform/folder_watch.h"
#include "platform/settings_store.h"
#include "platform/thread.h"

CxReadWriteLockObject g_AdminItemsLock;

// ---------------------------------------------------------------------------------------------
// CxCallQueue

void CxCallQueue::Post(std::function<void()> call)
{
    if (!call)
        return;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Calls.push_back(std::move(call));
        m_OpenBatch = nullptr;
    }
    NotifyPosted();
}

bool CxCallQueue::Take(std::function<void()>& call)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    if (m_Calls.empty())
        return false;
    call = std::move(m_Calls.front());
    m_Calls.pop_front();
    if (m_Calls.empty())
        m_OpenBatch = nullptr;  // the open batch is always the newest call
    return true;
}

size_t CxCallQueue::GetCount() const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Calls.size();
}

void CxCallQueue::Clear()
{
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        calls.swap(m_Calls);
        m_OpenBatch = nullptr;
    }
}

namespace {

using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

/// A completion port: one io_context per I/O thread (at least one), the guards that keep them
/// running and the threads. Each item runs on one of them, so a completion wakes only the thread
/// of its item, never the idle others of the port.
struct SPort
{
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<std::optional<WorkGuard>> guards;  // one for each context
    std::vector<platform::NamedThread> threads;
    size_t next = 0;  // the context the next item takes (in turn)
};

struct SAdminState
{
    std::mutex portsLock;  // creation of the ports, the threads and the timer
    SPort ports[2];
    std::vector<std::unique_ptr<asio::io_context>> retiredContexts;  // stopped, never run again
    platform::SettingsStore* store = nullptr;

    std::atomic<bool> running{false};
    /// From the start of Stop until the next Start: no connection is (re)started meanwhile, so
    /// no item appears after the terminations began.
    std::atomic<bool> stopping{false};
    platform::NamedThread timerThread;
    std::mutex timerLock;
    std::condition_variable timerWake;  // stop, pause request, resume, work posted
    std::atomic<bool> workPosted{false};  // a call waits in the work queue since the last look
    std::condition_variable timerAck;   // pause acknowledged
    bool stopRequested = false;
    bool pauseRequested = false;
    bool pauseAcknowledged = false;
    bool resumeRequested = false;

    // The item list: changed only on the "Timer" thread, under g_AdminItemsLock exclusively.
    std::vector<CSerial_AdminItem*> items;

    CxReadWriteLockObject interfaceLock;
    std::vector<CInterface_Dispatch*> dispatchInterfaces;

    std::atomic<CMatrix_Document*> configuration{nullptr};
    std::atomic<CMatrix*> root{nullptr};
    std::atomic<uint64_t> storedStamp{0};

    CxCallQueue workQueue;
    std::mutex componentQueueLock;
    std::shared_ptr<CNotificationQueue> componentQueue;

    // "Timer" thread only.
    int32_t folderCountdowns[3] = {0, 0, 0};
    std::atomic<int32_t> pendingFolderChanges{0};  // bit per folder, set from any thread
    std::atomic<bool> firstLayoutScanPending{false};  // set by Start, taken by the next tick
    std::mutex watchedFoldersLock;
    std::array<std::filesystem::path, 3> watchedFolders;
    std::atomic<uint32_t> firmwareChanges{0};  // never reset: slaves compare with what they saw
    bool panelResourcesChanged = false;
    std::atomic<uint32_t> starvedCount{0};
    std::atomic<uint32_t> heldGateCount{0};
    std::atomic<uint32_t> timerAverage{0};
    std::atomic<uint32_t> panelTickAverage{0};
    // Longest item pass (the protocols' ticks) and longest rest of a pass (ms).
    std::atomic<uint32_t> longestProtocolPass{0};
    std::atomic<uint32_t> longestNotifyPass{0};
    uint64_t lastTerminateQueueTrace = 0;

    std::mutex hooksLock;
    CSerial_Admin::SHooks hooks;
};

// Raises `longest` to `value` when that is longer (only the "Timer" thread writes it).
void RaiseTimerPassMaximum(std::atomic<uint32_t>& longest, uint32_t value)
{
    if (value > longest.load(std::memory_order_relaxed))
        longest.store(value, std::memory_order_relaxed);
}

void WakeTimerForWork();

SAdminState& State()
{
    // Lives to the end: threads may still look.
    static SAdminState* s_State = [] {
        auto* state = new SAdminState;
        state->workQueue.SetPostedNotice(&WakeTimerForWork);
        return state;
    }();
    return *s_State;
}

/// A post to the work queue wakes the "Timer" thread, which runs it at once instead of at its
/// next pass; only the first post since the thread last looked takes the timer lock.
void WakeTimerForWork()
{
    SAdminState& state = State();
    if (state.workPosted.exchange(true))
        return;
    {
        std::lock_guard<std::mutex> hold(state.timerLock);
    }
    state.timerWake.notify_all();
}

bool IsConfigurationCurrent()
{
    return State().configuration.load() != nullptr;
}

/// Calls `visit` for every item of the item list; the caller holds g_AdminItemsLock.
template <typename Visit>
void ForEachListedItem(Visit&& visit)
{
    // A copy: a visitor may terminate items, which never changes the list itself, but the walk
    // must not depend on that.
    const std::vector<CSerial_AdminItem*> items = State().items;
    for (CSerial_AdminItem* item : items)
        visit(*item);
}

// The self-monitoring lane of the I/O thread running here (0 on other threads).
thread_local uint32_t t_IoLaneId = 0;

void RunIoThread(asio::io_context& context, uint32_t laneId)
{
    t_IoLaneId = laneId;
    for (;;)
    {
        try
        {
            context.run();
            DisarmIoLane(laneId);
            return;  // stopped
        }
        catch (const std::exception& error)
        {
            TraceAlert("CSerial_Admin: I/O thread caught %s", error.what());
        }
    }
}

void TimerThreadBody();

}  // namespace

namespace CSerial_Admin {

std::string GetIoThreadName(uint32_t identity)
{
    char name[32];
    if (identity >= kIoIdentityB && identity < kIoIdentityB + kMaxIoThreads)
        std::snprintf(name, sizeof(name), "IO-B-%d", static_cast<int>(identity - kIoIdentityB));
    else if (identity >= kIoIdentityA && identity < kIoIdentityA + kMaxIoThreads)
        std::snprintf(name, sizeof(name), "IO-A-%d", static_cast<int>(identity - kIoIdentityA));
    else
        std::snprintf(name, sizeof(name), "IO-X-Invalid");
    return name;
}

void SetSettingsStore(platform::SettingsStore* store)
{
    std::lock_guard<std::mutex> hold(State().portsLock);
    State().store = store;
}

platform::SettingsStore* GetSettingsStore()
{
    std::lock_guard<std::mutex> hold(State().portsLock);
    return State().store;
}

SSerial_AdminOptions ReadOptions()
{
    SSerial_AdminOptions options;
    if (platform::SettingsStore* store = GetSettingsStore())
    {
        // Profile values are signed: a stored 0xFFFFFFFF means -1, clamped to one thread.
        options.ioThreads = static_cast<int32_t>(ReadNumberSetting(kIoThreadsSetting, true).value);
        options.ioConcurrent = static_cast<int32_t>(store->GetDword(SettingsSectionPath("Settings"), "IoConcurrent", 0));
        options.outputQueueLimit =
            uint64_t{store->GetDword(SettingsSectionPath("Settings"), "Output Queue Limit (KB)",
                                     static_cast<uint32_t>(CSerial_Connection::kDefaultOutputQueueLimit >> 10))}
            << 10;
        options.waitingRequestLimit = ReadNumberSetting(kWaitingRequestLimitSetting, false).value;
        options.reportRateLimit = ReadNumberSetting(kReportRateLimitSetting, false).value;
    }
    return options;
}

SCheckedNumber ReadNumberSetting(const SNumberSetting& setting, bool isSigned)
{
    platform::SettingsStore* store = GetSettingsStore();
    const std::optional<uint32_t> stored =
        store ? store->GetDword(SettingsSectionPath("Settings"), setting.name) : std::nullopt;
    if (!stored)
        return SCheckedNumber{setting.fallback, {}};
    const int64_t value = isSigned ? int64_t{static_cast<int32_t>(*stored)} : int64_t{*stored};
    return CheckNumberSetting(setting, value, ENumberOutOfRange::Clamp);
}

std::vector<std::string> CheckNumberSettings()
{
    std::vector<std::string> problems;
    for (const auto& [setting, isSigned] : {std::pair{&kIoThreadsSetting, true}, std::pair{&kWaitingRequestLimitSetting, false},
                                        std::pair{&kReportRateLimitSetting, false},
                                        std::pair{&CSerial_SocketServer::kInboundItemLimitSetting, false}})
        if (SCheckedNumber checked = ReadNumberSetting(*setting, isSigned); !checked.problem.empty())
            problems.push_back("setting " + checked.problem);
    return problems;
}

asio::io_context& GetCompletionPort(int portClass)
{
    SAdminState& state = State();
    std::lock_guard<std::mutex> hold(state.portsLock);
    SPort& port = state.ports[portClass == 2 ? 1 : 0];
    if (port.contexts.empty())
        port.contexts.push_back(std::make_unique<asio::io_context>(1));
    return *port.contexts[port.next++ % port.contexts.size()];
}

size_t GetIoThreadCount(int portClass)
{
    std::lock_guard<std::mutex> hold(State().portsLock);
    return State().ports[portClass == 2 ? 1 : 0].threads.size();
}

namespace {

void CreatePortsAndThreads(const SSerial_AdminOptions& options)
{
    SAdminState& state = State();
    std::lock_guard<std::mutex> hold(state.portsLock);
    int32_t count = std::min(options.ioThreads, kMaxIoThreads);
    if (count < 0)
        count = 0;
    // Each I/O thread runs a context of its own: one thread per context needs no more locking
    // than asio's default, unless "IoConcurrent" asks for another hint.
    const int hint = options.ioConcurrent > 0 ? options.ioConcurrent : 1;
    for (int p = 0; p < 2; ++p)
    {
        SPort& port = state.ports[p];
        const bool startThreads = port.threads.empty() && !(p == 1 && !options.startPortB);
        if (port.threads.empty())
        {
            // A context stopped by Stop may still hold completions of sockets whose requests
            // Stop purged; running them in a restarted context would touch freed requests. It
            // is kept (objects made on it may still refer to it) and never run again.
            const size_t wanted = startThreads ? static_cast<size_t>(std::max(count, 1))
                                               : std::max<size_t>(port.contexts.size(), 1);
            port.guards.resize(port.contexts.size());
            for (size_t n = 0; n < port.contexts.size(); ++n)
                if (port.contexts[n]->stopped())
                {
                    port.guards[n].reset();
                    state.retiredContexts.push_back(std::move(port.contexts[n]));
                    port.contexts[n] = std::make_unique<asio::io_context>(hint);
                }
            while (port.contexts.size() > wanted)
            {
                port.guards.pop_back();
                state.retiredContexts.push_back(std::move(port.contexts.back()));
                port.contexts.pop_back();
            }
            while (port.contexts.size() < wanted)
                port.contexts.push_back(std::make_unique<asio::io_context>(hint));
            port.guards.resize(port.contexts.size());
            port.next = 0;
        }
        port.guards.resize(port.contexts.size());
        std::vector<asio::io_context*> contexts;
        for (size_t n = 0; n < port.contexts.size(); ++n)
        {
            contexts.push_back(port.contexts[n].get());
            if (!port.guards[n])
                port.guards[n].emplace(asio::make_work_guard(*port.contexts[n]));
        }
        InstallSerialCompletionPorts(p + 1, contexts);
        if (!startThreads)
            continue;
        const uint32_t base = p == 0 ? kIoIdentityA : kIoIdentityB;
        for (int32_t n = 0; n < count; ++n)
        {
            asio::io_context* context = contexts[static_cast<size_t>(n)];
            const uint32_t identity = base + static_cast<uint32_t>(n);
            port.threads.emplace_back(GetIoThreadName(identity),
                                      [context, identity] { RunIoThread(*context, identity); },
                                      platform::ThreadPriority::Highest);
        }
    }
    if (options.startTimerThread && !state.timerThread.Joinable())
    {
        {
            std::lock_guard<std::mutex> timerHold(state.timerLock);
            state.stopRequested = false;
            state.pauseRequested = false;
            state.pauseAcknowledged = false;
            state.resumeRequested = false;
        }
        state.timerThread = platform::NamedThread("Timer", TimerThreadBody,
                                                  platform::ThreadPriority::AboveNormal);
    }
}

bool HasTimerThread()
{
    std::lock_guard<std::mutex> hold(State().portsLock);
    return State().timerThread.Joinable();
}

}  // namespace

void Start()
{
    Start(ReadOptions());
}

void Start(const SSerial_AdminOptions& options)
{
    SAdminState& state = State();
    CSerial_Connection::SetOutputQueueLimit(options.outputQueueLimit);
    CWaitingRequests::SetLimit(options.waitingRequestLimit);
    CWaitingRequests::SetReportRate(options.reportRateLimit);
    state.running = true;
    state.stopping = false;
    state.firstLayoutScanPending = true;
    CreatePortsAndThreads(options);
    TerminateAllItems();
    PauseTimer();
    if (GetHooks().createSystemListeners)
        GetHooks().createSystemListeners();
    ResetConnectionSource();  // nothing when a source was installed already
    for (const auto& connection : CConnection::GetConnections())
        ItemStart(connection);
    ResumeTimer();
}

bool IsRunning()
{
    return State().running.load();
}

bool IsTimerRunning()
{
    return HasTimerThread();
}

void Stop()
{
    SAdminState& state = State();
    if (!state.running.exchange(false))
        return;
    state.stopping = true;
    TerminateAllItems();

    // With a "Timer" thread the terminations are carried out. An item whose activation was
    // pending (a listener made by a connection's start just before the stop) joins the list
    // only after the terminations: it is terminated once it shows, and so on until no item is
    // left or a pass takes none away. Left running, it would keep its request on the I/O
    // context stopped below, and the next start of the service would wait for it for ever.
    if (HasTimerThread())
    {
        for (int pass = 0; pass < 10; ++pass)
        {
            // Up to 2 s for the pending activations (checked every 10 ms: no event announces them).
            for (int waited = 0;
                 waited < 2000 && GetStateListCount(CSerial_AdminItem::eLifecycle_PendingActivation) != 0;
                 waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const size_t before = GetItems().size();
            if (before == 0)
                break;
            TerminateAllItems();
            if (GetItems().size() >= before)
                break;  // what is left does not go
        }
    }

    std::vector<platform::NamedThread> threads;
    {
        std::lock_guard<std::mutex> hold(state.portsLock);
        for (SPort& port : state.ports)
        {
            for (auto& guard : port.guards)
                guard.reset();
            for (auto& context : port.contexts)
                context->stop();
            for (auto& thread : port.threads)
                threads.push_back(std::move(thread));
            port.threads.clear();
        }
    }
    bool ended = true;
    for (auto& thread : threads)
        if (!thread.JoinFor(std::chrono::milliseconds(5000)))
        {
            TracePlain("CSerial_Admin::Stop: %s does not end\v", thread.Name().c_str());
            ended = false;
        }
    threads.clear();

    platform::NamedThread timer;
    {
        std::lock_guard<std::mutex> hold(state.portsLock);
        timer = std::move(state.timerThread);
    }
    if (timer.Joinable())
    {
        {
            std::lock_guard<std::mutex> hold(state.timerLock);
            state.stopRequested = true;
        }
        state.timerWake.notify_all();
        if (!timer.JoinFor(std::chrono::milliseconds(42000)))
        {
            TracePlain("CSerial_Admin::Stop: Timer does not end\v");
            ended = false;
        }
    }

    {
        CxLockGuard hold(&g_AdminItemsLock, CxLockGuard::eLockWrite);
        CSerial_Overlapped::PurgeAll();
        InstallSerialCompletionPort(1, nullptr);
        InstallSerialCompletionPort(2, nullptr);
    }
    TerminateAllItems();
    if (ended)
        FinishItemsAfterStop();
}

bool PauseTimer()
{
    SAdminState& state = State();
    if (!HasTimerThread())
        return true;
    std::unique_lock<std::mutex> hold(state.timerLock);
    state.pauseAcknowledged = false;
    state.pauseRequested = true;
    state.timerWake.notify_all();
    if (!state.timerAck.wait_for(hold, std::chrono::milliseconds(40000),
                                 [&] { return state.pauseAcknowledged; }))
    {
        TraceAlert("CSerial_Admin: Error stopping serial ports");
        return false;
    }
    return true;
}

void ResumeTimer()
{
    SAdminState& state = State();
    {
        std::lock_guard<std::mutex> hold(state.timerLock);
        state.resumeRequested = true;
    }
    state.timerWake.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Delivery

void DispatchCompletion(CSerial_AdminItem& item, bool isWrite, const std::function<void()>& deliver)
{
    // The I/O thread's lane runs while the completion is delivered; the thread then waits again.
    struct SIoLaneScope
    {
        SIoLaneScope() { if (t_IoLaneId) ArmIoLane(t_IoLaneId); }
        ~SIoLaneScope() { if (t_IoLaneId) DisarmIoLane(t_IoLaneId); }
    } lane;
    CxLockGuard list(&g_AdminItemsLock, CxLockGuard::eLockRead);
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
    if (!isWrite)
    {
        // A starved item's gate: the next read waits until the item's tick has run.
        engine.Unlock();
        item.GetTickGate().LockWrite();
        item.GetTickGate().UnlockWrite();
        engine.Lock(CxLockGuard::eLockRead);
    }
    CxLockGuard itemHold(&item.GetItemLock(), CxLockGuard::eLockWrite);
    SyncItemConfiguration(item);
    if (deliver)
        deliver();
}

void PostCompletion(CSerial_AdminItem& item, bool isWrite, std::function<void()> deliver)
{
    CSerial_AdminItem* target = &item;
    CSerial_AdminAccess::PostedDeliveries(item).fetch_add(1);
    asio::post(item.GetStrand(), [target, isWrite, deliver = std::move(deliver)] {
        DispatchCompletion(*target, isWrite, deliver);
        // Last touch of the item: once the count is 0 the delete step may free it.
        CSerial_AdminAccess::PostedDeliveries(*target).fetch_sub(1);
    });
}

// ---------------------------------------------------------------------------------------------
// Ticks

void SyncItemConfiguration(CSerial_AdminItem& item)
{
    SAdminState& state = State();
    CMatrix_Document* current = state.configuration.load();
    std::atomic<CMatrix_Document*>& attached = CSerial_AdminAccess::Configuration(item);
    // The same document closed and loaded again between two of the item's turns has a new root:
    // the item detaches from the old one (freed with the closed configuration) and attaches anew.
    if (attached == current && (!current || CSerial_AdminAccess::ConfigurationRoot(item) == state.root.load()))
    {
        const uint64_t stored = state.storedStamp.load();
        uint64_t& stamp = CSerial_AdminAccess::ConfigurationStamp(item);
        if (stamp != stored)
        {
            stamp = stored;
            if (attached)
                item.OnDocumentModified();
        }
        return;
    }
    if (attached)
    {
        item.InvalidateSettings();
        item.OnDocumentDetached();
        attached = nullptr;
        CSerial_AdminAccess::ConfigurationRoot(item) = nullptr;
        CSerial_AdminAccess::NotificationQueue(item).reset();
    }
    if (!attached && current)
    {
        // Root and stamp first: a thread that sees the item attached finds them set.
        CSerial_AdminAccess::ConfigurationRoot(item) = state.root.load();
        CSerial_AdminAccess::ConfigurationStamp(item) = state.storedStamp.load();
        attached = current;
        item.InvalidateSettings();
        item.OnDocumentAttached();
        item.UpdateConnectionStatus(item.IsItemOnline());
    }
}

namespace {

void ReleaseTickGate(CSerial_AdminItem& item)
{
    if (CSerial_AdminAccess::Starved(item).exchange(0) != 0)
    {
        item.GetTickGate().UnlockWrite();
        State().heldGateCount.fetch_sub(1);
    }
}

void TickOneItem(CSerial_AdminItem& item, uint32_t elapsedMs)
{
    ReleaseTickGate(item);
    uint32_t& skipped = CSerial_AdminAccess::SkippedMs(item);
    const uint32_t total = elapsedMs + skipped;
    skipped = 0;
    SyncItemConfiguration(item);
    const uint64_t start = GetTimeMs64();
    item.OnTimer(total);
    CSerial_AdminAccess::NoteTick(item, start, GetTimeMs64());
}

void SkipBusyItem(CSerial_AdminItem& item, uint32_t elapsedMs)
{
    uint32_t& skipped = CSerial_AdminAccess::SkippedMs(item);
    skipped += elapsedMs;
    if (skipped >= kStarveMs && CSerial_AdminAccess::Starved(item).load() == 0 &&
        item.GetTickGate().TryLockWrite())
    {
        CSerial_AdminAccess::Starved(item).store(1);
        State().heldGateCount.fetch_add(1);
    }
}

void DrainComponentQueue()
{
    SAdminState& state = State();
    std::shared_ptr<CNotificationQueue> queue;
    {
        std::lock_guard<std::mutex> hold(state.componentQueueLock);
        queue = state.componentQueue;
    }
    if (!queue)
        return;
    while (auto entry = queue->Fetch())
    {
        CComponent* component = entry->GetComponent();
        if (!component || !IsConfigurationCurrent())
            continue;
        ForEachListedItem([&](CSerial_AdminItem& item) {
            if (item.GetConfiguration())
                item.OnComponentChanged(component);
        });
    }
}

}  // namespace

void TickItems(uint32_t elapsedMs)
{
    SAdminState& state = State();
    uint32_t starved = 0;
    // The list changes only on this thread (the lifecycle steps), so the walk needs no lock.
    const std::vector<CSerial_AdminItem*> items = state.items;
    for (CSerial_AdminItem* item : items)
    {
        MarkMonitorLaneBusy(EMonitorLane::Timer);  // "SysTimer": a deadline per item
        if (!g_AdminItemsLock.TryLockRead())
            continue;
        // The engine lock comes before the item lock (lock order); both only tried, so the
        // "Timer" thread never waits on an item.
        bool ticked = false;
        if (g_EngineLock.TryLockRead())
        {
            if (item->GetItemLock().TryLockWrite())
            {
                TickOneItem(*item, elapsedMs);
                g_EngineLock.UnlockRead();
                CConnection* connection = item->GetConnection().get();
                if (connection && connection->IsStartBlocked())
                    ItemTerminate(item);
                item->GetItemLock().UnlockWrite();
                ticked = true;
            }
            else
            {
                g_EngineLock.UnlockRead();
            }
        }
        if (!ticked)
            SkipBusyItem(*item, elapsedMs);
        if (CSerial_AdminAccess::Starved(*item).load() != 0)
            ++starved;
        g_AdminItemsLock.UnlockRead();
    }
    state.starvedCount = starved;

    if (g_AdminItemsLock.TryLockRead())
    {
        RunOneQueuedCall(state.workQueue);
        DrainComponentQueue();
        g_AdminItemsLock.UnlockRead();
    }
}

void RestartSupervisor(uint32_t elapsedMs)
{
    SAdminState& state = State();
    const uint64_t passStart = GetTimeMs64();
    TickItems(elapsedMs);
    const uint64_t itemsEnd = GetTimeMs64();
    RaiseTimerPassMaximum(state.longestProtocolPass, static_cast<uint32_t>(itemsEnd - passStart));

    if (CMatrix* root = state.root.load(); IsConfigurationCurrent())
    {
        if (const auto& tick = GetHooks().tickPanelContexts)
        {
            const uint64_t start = GetTimeMs64();
            tick(elapsedMs);
            const uint32_t last = static_cast<uint32_t>(GetTimeMs64() - start);
            state.panelTickAverage = (state.panelTickAverage.load() + last) / 2;
        }
        if (root)
            if (const auto& saves = GetHooks().tickStateSaves)
                saves(root, elapsedMs);
    }

    // Folder countdowns: a change notification starts 1000 ms; the flag holds for one tick.
    // The layouts are first read shortly after the start.
    if (state.firstLayoutScanPending.exchange(false) && state.folderCountdowns[kPanelLayoutsFolder] <= 0)
        state.folderCountdowns[kPanelLayoutsFolder] = kFirstLayoutScanMs;
    const int32_t changes = state.pendingFolderChanges.exchange(0);
    for (int f = 0; f < 3; ++f)
        if (changes & (1 << f))
            state.folderCountdowns[f] = kFolderSettleMs;
    state.panelResourcesChanged = false;
    for (int f = 0; f < 3; ++f)
    {
        int32_t& countdown = state.folderCountdowns[f];
        if (countdown <= 0)
            continue;
        countdown -= static_cast<int32_t>(elapsedMs);
        if (countdown > 0)
            continue;
        countdown = 0;
        if (f == 0)
            state.firmwareChanges.fetch_add(1);
        else if (f == 1)
        {
            state.panelResourcesChanged = true;
            TracePlain("Rescan Pictures\v");
        }
        else if (const auto& rescan = GetHooks().rescanPanelLayouts)
            rescan();
    }

    StepLifecycle(elapsedMs);
    if (HasLifecycleWork())
    {
        if (GetStartQueueCount() != 0 && HasElapsedSince(state.lastTerminateQueueTrace, 2000))
        {
            state.lastTerminateQueueTrace = GetPreciseTime();
            TracePlain("*** Terminate queue not empty with waiting start items\v");
        }
    }
    else if (!state.stopping.load())
    {
        SuperviseConnections(elapsedMs);
    }
    RaiseTimerPassMaximum(state.longestNotifyPass, static_cast<uint32_t>(GetTimeMs64() - itemsEnd));
}

void OnNotify_ComponentModified(CComponent* component)
{
    if (!component || !IsConfigurationCurrent())
        return;
    SAdminState& state = State();
    if (g_AdminItemsLock.TryLockRead())
    {
        if (IsConfigurationCurrent())
            ForEachListedItem([&](CSerial_AdminItem& item) {
                if (item.GetConfiguration())
                    item.OnComponentChanged(component);
            });
        g_AdminItemsLock.UnlockRead();
        return;
    }
    TracePlain("~CB*");
    std::shared_ptr<CNotificationQueue> queue;
    {
        std::lock_guard<std::mutex> hold(state.componentQueueLock);
        if (!state.componentQueue)
            state.componentQueue = CNotificationQueue::Create("CSerial_Admin::OnNotify_ComponentModified");
        queue = state.componentQueue;
    }
    queue->Post(component, 0);
}

uint32_t GetStarvedCount() { return State().starvedCount.load(); }
uint32_t GetHeldGateCount() { return State().heldGateCount.load(); }
uint32_t GetTimerAverage() { return State().timerAverage.load(); }
uint32_t GetPanelTickAverage() { return State().panelTickAverage.load(); }
STimerPassMaxima GetTimerPassMaxima()
{
    return {State().longestProtocolPass.load(), State().longestNotifyPass.load()};
}
uint32_t GetFirmwareFolderChangeCount() { return State().firmwareChanges.load(); }
bool ArePanelResourcesChanged() { return State().panelResourcesChanged; }

void NoteFolderChanged(int folder)
{
    if (folder >= 0 && folder < 3)
        State().pendingFolderChanges.fetch_or(1 << folder);
}

void SetWatchedFolders(const std::array<std::filesystem::path, 3>& folders)
{
    SAdminState& state = State();
    std::lock_guard<std::mutex> hold(state.watchedFoldersLock);
    state.watchedFolders = folders;
}

std::vector<CSerial_AdminItem*> GetItems()
{
    CxLockGuard hold(&g_AdminItemsLock, CxLockGuard::eLockRead);
    return State().items;
}

CMatrix_Document* GetCurrentConfiguration() { return State().configuration.load(); }
CMatrix* GetCurrentRoot() { return State().root.load(); }
uint64_t GetStoredStamp() { return State().storedStamp.load(); }

void SetHooks(SHooks hooks)
{
    std::lock_guard<std::mutex> hold(State().hooksLock);
    State().hooks = std::move(hooks);
}

const SHooks& GetHooks()
{
    // Hooks are installed at start-up before the threads run (and by tests between runs).
    return State().hooks;
}

void ReportProblem(const std::string& line)
{
    if (const auto& report = GetHooks().reportProblem)
        report(line);
    else
        TraceText("\v*** " + line + "\v", 'R');
}

// ---------------------------------------------------------------------------------------------
// The item list (the lifecycle's side)

void AppendToItemList(CSerial_AdminItem* item)
{
    State().items.push_back(item);
}

void RemoveFromItemList(CSerial_AdminItem* item)
{
    auto& items = State().items;
    items.erase(std::remove(items.begin(), items.end(), item), items.end());
}

void ReleaseTickGateOf(CSerial_AdminItem& item)
{
    ReleaseTickGate(item);
}

void ResetForTesting()
{
    SAdminState& state = State();
    {
        CxLockGuard hold(&g_AdminItemsLock, CxLockGuard::eLockWrite);
        for (CSerial_AdminItem* item : state.items)
            ReleaseTickGate(*item);
        state.items.clear();
    }
    state.workQueue.Clear();
    state.configuration = nullptr;
    state.root = nullptr;
    state.storedStamp = 0;
    {
        std::lock_guard<std::mutex> hold(state.componentQueueLock);
        state.componentQueue.reset();
    }
    {
        CxLockGuard hold(&state.interfaceLock, CxLockGuard::eLockWrite);
        for (CInterface_Dispatch* dispatch : state.dispatchInterfaces)
            dispatch->Release();
        state.dispatchInterfaces.clear();
    }
    for (int32_t& countdown : state.folderCountdowns)
        countdown = 0;
    state.pendingFolderChanges = 0;
    state.firstLayoutScanPending = false;
    state.panelResourcesChanged = false;
    state.starvedCount = 0;
    state.heldGateCount = 0;
    state.stopping = false;
    SetHooks({});
    ResetLifecycleForTesting();
}

// ---------------------------------------------------------------------------------------------
// Broadcasts

namespace {

/// Target changes posted while their call waits: one call gives them all, in the order of
/// their first posting, to OnTargetChanged of every item (a target posted twice is given once;
/// the items read its present source).
class CTargetChangedBatch : public CxCallBatch
{
public:
    void Add(CmSignal* target)
    {
        if (m_Seen.insert(target).second)
            m_Targets.push_back(target);
    }
    void Run() const
    {
        if (!IsConfigurationCurrent())
            return;
        CxLockGuard hold(&g_AdminItemsLock, CxLockGuard::eLockRead);
        // What each item writes for the whole batch leaves its connection as one block (the
        // list does not change while this thread holds it); gates close innermost first.
        struct SGates
        {
            std::vector<std::unique_ptr<CSerial_BulkGate>> open;
            ~SGates()
            {
                while (!open.empty())
                    open.pop_back();
            }
        } gates;
        if (m_Targets.size() > 1)
            ForEachListedItem(
                [&](CSerial_AdminItem& item) { gates.open.push_back(std::make_unique<CSerial_BulkGate>(&item)); });
        for (CmSignal* target : m_Targets)
            ForEachListedItem([&](CSerial_AdminItem& item) { item.OnTargetChanged(target); });
    }

private:
    std::vector<CmSignal*> m_Targets;
    std::unordered_set<CmSignal*> m_Seen;
};

}  // namespace

void PostTargetChanged(CmSignal* target)
{
    State().workQueue.PostBatched<CTargetChangedBatch>(target);
}

void PostControlEvent(uint32_t kind, uint32_t identifier, uint32_t value)
{
    State().workQueue.Post([kind, identifier, value] {
        if (!IsConfigurationCurrent())
            return;
        CxLockGuard hold(&g_AdminItemsLock, CxLockGuard::eLockRead);
        ForEachListedItem([&](CSerial_AdminItem& item) { item.OnControlEvent(kind, identifier, value); });
    });
}

void PostInterconnectDispatch(uint32_t kind, std::unique_ptr<uint8_t[]> data, size_t length)
{
    if (!data)
        length = 0;
    std::shared_ptr<uint8_t[]> block(std::move(data));
    State().workQueue.Post([kind, block, length] {
        if (!IsConfigurationCurrent())
            return;  // the block is freed with the call
        SAdminState& state = State();
        std::vector<CInterface_Dispatch*> targets;
        {
            CxLockGuard hold(&state.interfaceLock, CxLockGuard::eLockRead);
            targets = state.dispatchInterfaces;
            for (CInterface_Dispatch* dispatch : targets)
                dispatch->AddRef();
        }
        for (CInterface_Dispatch* dispatch : targets)
        {
            dispatch->Dispatch(kind, block.get(), length);
            dispatch->Release();
        }
    });
}

void PostInterconnectDispatch(uint32_t kind, const uint8_t* data, size_t length)
{
    std::unique_ptr<uint8_t[]> copy;
    if (data && length)
    {
        copy = std::make_unique<uint8_t[]>(length);
        std::copy(data, data + length, copy.get());
    }
    else
    {
        length = 0;
    }
    PostInterconnectDispatch(kind, std::move(copy), length);
}

void NotifyRequestResult(CQueued_ConnectOutbound* request)
{
    CxLockGuard hold(&g_AdminItemsLock, CxLockGuard::eLockRead);
    if (!IsConfigurationCurrent())
        return;
    ForEachListedItem([&](CSerial_AdminItem& item) { item.OnRequestResult(request); });
}

// ---------------------------------------------------------------------------------------------
// Configuration events

void OnConfigurationLoaded(CMatrix_Document* document, CMatrix* root)
{
    SAdminState& state = State();
    CxLockGuard hold(&g_AdminItemsLock, CxLockGuard::eLockRead);
    if (const auto& zone = GetHooks().zoneRegister)
        zone(document, true);
    if (!document || state.configuration.load())
        return;
    state.root = root;
    state.configuration = document;
    TracePlain("****************************************************************\v");
    TracePlain("*** Configuration Loaded\v");
}

void OnConfigurationStored(CMatrix_Document* document)
{
    SAdminState& state = State();
    CxLockGuard hold(&g_AdminItemsLock, CxLockGuard::eLockRead);
    TracePlain("*** Configuration Stored\v");
    if (document && document == state.configuration.load())
    {
        // Strictly newer than any earlier stamp, so two stores in one clock reading both count.
        uint64_t now = GetPreciseTime();
        uint64_t previous = state.storedStamp.load();
        state.storedStamp = now > previous ? now : previous + 1;
    }
}

void OnConfigurationClosed(CMatrix_Document* document)
{
    SAdminState& state = State();
    CxLockGuard hold(&g_AdminItemsLock, CxLockGuard::eLockRead);
    if (const auto& zone = GetHooks().zoneRegister)
        zone(document, false);
    state.configuration = nullptr;
    state.root = nullptr;
    // No pause here: the items detach on their next tick or delivery.
}

// ---------------------------------------------------------------------------------------------
// Interfaces

void RegisterInterfaces(CSerial_AdminItem* item)
{
    if (!item)
        return;
    if (CInterface_XSwitch* router = item->QueryRouterInterface())
    {
        RegisterRouterInterface(router);  // takes its own reference when it lists it
        router->Release();
    }
    if (CInterface_Dispatch* dispatch = item->QueryDispatchInterface())
    {
        SAdminState& state = State();
        bool kept = false;
        {
            CxLockGuard hold(&state.interfaceLock, CxLockGuard::eLockWrite);
            auto& list = state.dispatchInterfaces;
            if (std::find(list.begin(), list.end(), dispatch) == list.end())
            {
                list.push_back(dispatch);
                kept = true;
            }
        }
        if (!kept)
            dispatch->Release();
    }
}

void UnregisterInterfaces(CSerial_AdminItem* item)
{
    if (!item)
        return;
    CxLockGuard list(&g_AdminItemsLock, CxLockGuard::eLockRead);
    if (CInterface_XSwitch* router = item->QueryRouterInterface())
    {
        UnregisterRouterInterface(router);
        router->Release();
    }
    if (CInterface_Dispatch* dispatch = item->QueryDispatchInterface())
    {
        SAdminState& state = State();
        bool listed = false;
        {
            CxLockGuard hold(&state.interfaceLock, CxLockGuard::eLockWrite);
            auto& interfaces = state.dispatchInterfaces;
            auto it = std::find(interfaces.begin(), interfaces.end(), dispatch);
            if (it != interfaces.end())
            {
                interfaces.erase(it);
                listed = true;
            }
        }
        if (listed)
            dispatch->Release();  // the list's reference
        dispatch->Release();      // the query's
    }
}

size_t GetDispatchInterfaceCount()
{
    CxLockGuard hold(&State().interfaceLock, CxLockGuard::eLockRead);
    return State().dispatchInterfaces.size();
}

bool IsItemRunning(const CSerial_AdminItem* item)
{
    return item && item->GetConfiguration() && IsConfigurationCurrent();
}

bool ReloadItemSettings(std::string_view portText)
{
    // Every active item on the port takes them: the first one found need not be the connection's
    // running item (one being shut down, or another item on the same port, may come first).
    CxLockGuard hold(&g_AdminItemsLock, CxLockGuard::eLockRead);
    bool found = false;
    bool reloaded = true;
    for (CSerial_AdminItem* item : State().items)
    {
        if (item->IsActive() && item->GetPortText() == portText)
        {
            found = true;
            item->InvalidateSettings();
            reloaded = item->ReloadSettings() && reloaded;
        }
    }
    return found && reloaded;
}

bool RunOneQueuedCall(CxCallQueue& queue)
{
    std::function<void()> call;
    if (!queue.Take(call))
        return false;
    call();
    return true;
}

CxCallQueue& GetCommunicationWorkQueue()
{
    return State().workQueue;
}

}  // namespace CSerial_Admin

// ---------------------------------------------------------------------------------------------
// The "Timer" thread

namespace {

/// The "Timer" thread's change notifications of the watched folders: armed when the thread
/// starts, polled on every pass; a folder that cannot be watched is tried again now and then.
class CTimerFolderWatch
{
public:
    CTimerFolderWatch()
    {
        SAdminState& state = State();
        std::lock_guard<std::mutex> hold(state.watchedFoldersLock);
        m_Folders = state.watchedFolders;
    }

    /// Arms the missing watches (at most every kFolderRearmMs), then turns pending changes
    /// into folder countdowns.
    void Poll()
    {
        const uint64_t now = GetTimeMs64();
        if (m_LastArm == 0 || now - m_LastArm >= CSerial_Admin::kFolderRearmMs)
        {
            m_LastArm = now == 0 ? 1 : now;
            Arm();
        }
        m_Watch.Poll([](int32_t folder) { CSerial_Admin::NoteFolderChanged(folder); });
    }

private:
    void Arm()
    {
        for (int32_t f = 0; f < 3; ++f)
        {
            if (m_Folders[f].empty() || m_Watch.IsWatching(f))
                continue;
            if (const std::error_code error = m_Watch.Add(m_Folders[f], f))
            {
                if (!m_Reported[f])
                    TracePlain("Timer: folder %s not watched (%s)\v", m_Folders[f].c_str(), error.message().c_str());
                m_Reported[f] = true;
            }
            else
            {
                m_Reported[f] = false;
            }
        }
    }

    platform::FolderWatch m_Watch;
    std::array<std::filesystem::path, 3> m_Folders;
    bool m_Reported[3] = {false, false, false};
    uint64_t m_LastArm = 0;
};

/// The work queue's calls waiting now, run between two passes (a pass runs at most one);
/// skipped when the item list is being changed, the next pass then runs them.
void RunPostedWork()
{
    SAdminState& state = State();
    if (!g_AdminItemsLock.TryLockRead())
        return;
    for (size_t waiting = state.workQueue.GetCount(); waiting != 0; --waiting)
        if (!CSerial_Admin::RunOneQueuedCall(state.workQueue))
            break;
    g_AdminItemsLock.UnlockRead();
}

void TimerThreadBody()
{
    SAdminState& state = State();
    uint64_t last = GetTimeMs64();
    uint64_t lastPendingTrace = 0;
    CTimerFolderWatch folders;
    for (;;)
    {
        bool stop = false;
        bool pause = false;
        // The passes keep their 2 ms rhythm; posted work wakes the thread in between.
        auto nextPass = std::chrono::steady_clock::now() + std::chrono::milliseconds(CSerial_Admin::kTimerPassMs);
        while (state.heldGateCount.load() != 0 || (!stop && !pause))
        {
            bool timedOut = false;
            bool work = false;
            MarkMonitorLaneIdle(EMonitorLane::Timer);
            {
                std::unique_lock<std::mutex> hold(state.timerLock);
                state.timerWake.wait_until(hold, nextPass, [&] {
                    return state.stopRequested || state.pauseRequested || state.workPosted.load();
                });
                // A pass is due by the clock even when posted work woke the thread too (steady
                // posting never starves the passes); a stop or pause request comes first.
                timedOut = !state.stopRequested && !state.pauseRequested &&
                           std::chrono::steady_clock::now() >= nextPass;
                work = state.workPosted.exchange(false);
                if (state.stopRequested)
                    stop = true;
                if (state.pauseRequested)
                {
                    state.pauseRequested = false;
                    pause = true;
                }
            }
            if (work)
            {
                MarkMonitorLaneBusy(EMonitorLane::Timer);
                RunPostedWork();
            }
            if (timedOut || state.heldGateCount.load() != 0)
            {
                MarkMonitorLaneBusy(EMonitorLane::Timer);
                // On the passes only: a wake for posted work (one per take) makes no system call
                // of its own for the folders or the clock check.
                GetPreciseTime();  // keeps the precise clock's check running
                folders.Poll();
                const uint64_t now = GetTimeMs64();
                const uint32_t elapsed = static_cast<uint32_t>(std::min<uint64_t>(now - last, UINT32_MAX));
                last = now;
                CSerial_Admin::RestartSupervisor(elapsed);
                const uint32_t duration = static_cast<uint32_t>(GetTimeMs64() - now);
                state.timerAverage = (state.timerAverage.load() + duration) / 2;
                nextPass = std::chrono::steady_clock::now() + std::chrono::milliseconds(CSerial_Admin::kTimerPassMs);
            }
            if ((stop || pause) && state.heldGateCount.load() != 0 && HasElapsedSince(lastPendingTrace, 2000))
            {
                lastPendingTrace = GetPreciseTime();
                TracePlain("Shutdown: pending timer locks\v");
            }
        }
        MarkMonitorLaneIdle(EMonitorLane::Timer);
        std::unique_lock<std::mutex> hold(state.timerLock);
        state.pauseAcknowledged = true;
        state.timerAck.notify_all();
        if (stop || state.stopRequested)
            return;
        state.timerWake.wait(hold, [&] { return state.resumeRequested || state.stopRequested; });
        state.resumeRequested = false;
        if (state.stopRequested)
            return;
        last = GetTimeMs64();
    }
}

}  // namespace

MV_SEAM("CSerial_Admin::SHooks.tickPanelContexts", CSerial_Admin::GetHooks().tickPanelContexts);
MV_SEAM("CSerial_Admin::SHooks.tickStateSaves", CSerial_Admin::GetHooks().tickStateSaves);
MV_SEAM("CSerial_Admin::SHooks.rescanPanelLayouts", CSerial_Admin::GetHooks().rescanPanelLayouts);
MV_SEAM("CSerial_Admin::SHooks.createSystemListeners", CSerial_Admin::GetHooks().createSystemListeners);
MV_SEAM("CSerial_Admin::SHooks.zoneRegister", CSerial_Admin::GetHooks().zoneRegister);
MV_SEAM("CSerial_Admin::SHooks.queueGpiChange", CSerial_Admin::GetHooks().queueGpiChange);
