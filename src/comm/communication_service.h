// CSerial_Admin: the communication service, the run-time home of every port item.
//
// One process-wide set of functions and state: two completion ports (asio::io_context A and B)
// run by the "IO-A-%d" and "IO-B-%d" threads, the "Timer" thread that gives every item its tick
// (at most every 2 ms) and runs the lifecycle (item_lifecycle.h), the list of active items under
// g_AdminItemsLock, the dispatch interfaces of the partner links and the communication work
// queue through which any thread broadcasts to all items.
//
// Delivery of a completion of one item (DispatchCompletion), always on the item's strand:
//
//     item-list lock (shared) -> engine lock (shared) -> [reads: pass the tick gate]
//       -> item lock (exclusive) -> bring the item up to date -> deliver -> release all
//
// The strand keeps one item's completions one at a time and in arrival order without making an
// I/O thread wait for another's delivery; the item lock keeps them apart from the item's tick.
//
// The broadcasts (PostTargetChanged, PostControlEvent, PostInterconnectDispatch) and the document
// events live in namespace CSerial_Admin too; InstallEngineHooks points the engine at them.
//
// Tick (RestartSupervisor), on the "Timer" thread, in this order: item pass (a busy item is
// skipped and its time added to its next tick), panel contexts and state-save countdowns,
// folder countdowns, one lifecycle step, supervisor part, at most one work-queue call.
#pragma once

#include <asio/io_context.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "comm/serial_connection.h"
#include "core/number_setting.h"
#include "core/read_write_lock.h"
#include "engine/waiting_requests.h"

class CComponent;
class CMatrix;
class CMatrix_Document;
class CQueued_ConnectOutbound;
class CSerial_AdminItem;
class CmSignal;

namespace platform {
class SettingsStore;
}

/// The dispatch interface of a partner-server link: messages for the partner servers.
class CInterface_Dispatch
{
public:
    virtual ~CInterface_Dispatch() = default;
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    /// One message (kind, bytes) for the partner; the bytes stay the caller's.
    virtual void Dispatch(uint32_t kind, const uint8_t* data, size_t length) = 0;
};

/// A call of a CxCallQueue that later posts can join while it waits (CxCallQueue::PostBatched).
class CxCallBatch
{
public:
    virtual ~CxCallBatch() = default;
};

/// A concurrent queue of function objects: any thread posts, one consumer runs them in order.
class CxCallQueue
{
public:
    void Post(std::function<void()> call);
    /// Adds `item` to the newest queued call when that call is a waiting batch of type Batch
    /// (Batch::Add, under the queue's lock); otherwise posts a new Batch holding `item`, whose
    /// Batch::Run runs in its place. A batch is closed once taken or once another call is posted
    /// behind it, so the order of every call posted stays the order of running.
    template <typename Batch, typename Item>
    void PostBatched(const Item& item)
    {
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            if (auto* open = dynamic_cast<Batch*>(m_OpenBatch))
            {
                open->Add(item);
                return;
            }
            auto batch = std::make_shared<Batch>();
            batch->Add(item);
            m_OpenBatch = batch.get();
            m_Calls.push_back([batch] { batch->Run(); });
        }
        NotifyPosted();
    }
    /// Takes the oldest call, if any; false when empty.
    bool Take(std::function<void()>& call);
    size_t GetCount() const;
    void Clear();
    /// Called after every post, without the queue's lock (the consumer's wake-up); set once,
    /// before the queue is shared.
    void SetPostedNotice(void (*notice)()) { m_PostedNotice = notice; }

private:
    void NotifyPosted()
    {
        if (m_PostedNotice)
            m_PostedNotice();
    }

    mutable std::mutex m_Lock;
    std::deque<std::function<void()>> m_Calls;
    CxCallBatch* m_OpenBatch = nullptr;  // the newest call, while it can be joined
    void (*m_PostedNotice)() = nullptr;
};

/// The item-list lock: shared by I/O dispatch, ticks and broadcasts; exclusive (on the "Timer"
/// thread) to add an item to the list or remove one.
extern CxReadWriteLockObject g_AdminItemsLock;

/// Start-up values of the service ("Settings" section: "IoThreads", "IoConcurrent").
struct SSerial_AdminOptions
{
    int32_t ioThreads = 8;      ///< per port; cut to 16; 0 or below: no I/O threads
    int32_t ioConcurrent = 0;   ///< concurrency hint of each port; 0: as many as processors
    bool startTimerThread = true;  ///< false: tests drive RestartSupervisor themselves
    bool startPortB = true;     ///< false: port B gets no threads (no class-2 transport)
    /// Bytes a connection may have waiting to be sent before it is closed; 0: no bound.
    uint64_t outputQueueLimit = CSerial_Connection::kDefaultOutputQueueLimit;
    /// Requests a connection's input may have waiting in the engine before it is no longer read
    /// ("Waiting Request Limit", clamped to 1..65535).
    uint32_t waitingRequestLimit = CWaitingRequests::kDefaultLimit;
    /// Reports a second of one connection written to the daily log each ("Report Rate Limit").
    uint32_t reportRateLimit = CWaitingRequests::kDefaultReportRate;
};

namespace CSerial_Admin {

/// Largest number of I/O threads per port.
inline constexpr int32_t kMaxIoThreads = 16;
/// Thread identities: 801000 + n on port A, 802000 + n on port B.
inline constexpr uint32_t kIoIdentityA = 801000;
inline constexpr uint32_t kIoIdentityB = 802000;
/// Longest wait of one "Timer" pass (ms).
inline constexpr uint32_t kTimerPassMs = 2;
/// A busy item's skipped time from which its tick gate is taken (ms).
inline constexpr uint32_t kStarveMs = 10;

/// "IoThreads" of "Settings": I/O threads per port (0 or 0xFFFFFFFF used to leave the listeners
/// without a thread and the program silent).
inline constexpr SNumberSetting kIoThreadsSetting{"IoThreads", 1, kMaxIoThreads, 8};
/// "Waiting Request Limit" of "Settings": requests a connection's input may have waiting in the
/// engine (0 would hold every connection after its first request).
inline constexpr SNumberSetting kWaitingRequestLimitSetting{"Waiting Request Limit", 1, 65535,
                                                            CWaitingRequests::kDefaultLimit};
/// "Report Rate Limit" of "Settings": reports a second of one connection whose lines the daily
/// log gets each; beyond it they are applied and said as one count a second.
inline constexpr SNumberSetting kReportRateLimitSetting{"Report Rate Limit", 1, 65535,
                                                        CWaitingRequests::kDefaultReportRate};

/// The stored value of a number of "Settings" (read as signed when `isSigned`, as the profile
/// functions do), clamped to its range; the fallback without a store or a value.
SCheckedNumber ReadNumberSetting(const SNumberSetting& setting, bool isSigned);
/// What to say about the stored communication numbers outside their ranges, one line each
/// ("setting \"IoThreads\" 0 is outside 1..16; 1 is used"); the start-up says them once.
std::vector<std::string> CheckNumberSettings();

/// Where the service reads its settings ("Settings" key: "IoThreads", "IoConcurrent") and the
/// items read theirs; null (default): the defaults, and items read nothing.
void SetSettingsStore(platform::SettingsStore* store);
platform::SettingsStore* GetSettingsStore();
/// The options from the settings store ("Settings": "IoThreads", "IoConcurrent", "Output Queue
/// Limit (KB)").
SSerial_AdminOptions ReadOptions();

/// Starts the service with the options from the settings store / given options.
void Start();
void Start(const SSerial_AdminOptions& options);
/// Terminates every item, stops the threads and frees the ports.
void Stop();
bool IsRunning();
/// Whether the "Timer" thread runs (it carries the lifecycle out).
bool IsTimerRunning();
/// Parks the "Timer" thread and waits for it (at most 40000 ms); false on time-out.
bool PauseTimer();
void ResumeTimer();
/// Number of I/O threads running on port A (class 1) or B (class 2).
size_t GetIoThreadCount(int portClass);

/// Completion port A (class 1, every transport but the zone heartbeat port) or B (class 2);
/// created on first need.
asio::io_context& GetCompletionPort(int portClass);

/// Delivers one completion to its item; must run on the item's strand (transports bind their
/// handlers to CSerial_AdminItem::GetStrand, or use PostCompletion). `isWrite` false makes the
/// delivery pass the item's tick gate first. `deliver` runs under the item lock with the item
/// up to date with the current configuration.
void DispatchCompletion(CSerial_AdminItem& item, bool isWrite, const std::function<void()>& deliver);
/// Posts a delivery to the item's strand; counted as pending on the item until it has run.
void PostCompletion(CSerial_AdminItem& item, bool isWrite, std::function<void()> deliver);

/// One "Timer" tick with the elapsed milliseconds (tests call it directly).
void RestartSupervisor(uint32_t elapsedMs);
/// The item pass of a tick.
void TickItems(uint32_t elapsedMs);
/// Brings an item up to date with the current configuration (attach, detach, modified).
void SyncItemConfiguration(CSerial_AdminItem& item);

/// Delivers a component change to every attached item, at once or on the next tick.
void OnNotify_ComponentModified(CComponent* component);

/// Number of items whose tick gate was held during the last item pass / is held now.
uint32_t GetStarvedCount();
uint32_t GetHeldGateCount();
/// Averages of the "Timer" tick and the panel-context tick (ms).
uint32_t GetTimerAverage();
uint32_t GetPanelTickAverage();
/// The longest "Timer" passes (ms) since the start: the items' ticks ("tMax Protocol") and the
/// rest of a pass (panel contexts, state saves, lifecycle and supervisor: "tMax Notify").
struct STimerPassMaxima
{
    uint32_t protocol = 0;
    uint32_t notify = 0;
};
STimerPassMaxima GetTimerPassMaxima();
/// How often the firmware folder countdown ran out so far. A slave compares it with the count
/// it saw last, so a change reaches it even when its item was busy in the tick after it.
uint32_t GetFirmwareFolderChangeCount();
/// True for the one tick in which the panel resources folder countdown ran out.
bool ArePanelResourcesChanged();
/// Starts the 1000 ms countdown of a watched folder (0 firmware, 1 panel resources, 2 layouts).
void NoteFolderChanged(int folder);
/// Numbers of the watched folders.
inline constexpr int kFirmwareFolder = 0;
inline constexpr int kPanelResourcesFolder = 1;
inline constexpr int kPanelLayoutsFolder = 2;
/// Countdown of a watched folder after its last change notification (ms).
inline constexpr int32_t kFolderSettleMs = 1000;
/// The panel layouts are first read this long after the service starts (ms).
inline constexpr int32_t kFirstLayoutScanMs = 100;
/// A watch that could not be armed (missing folder) is tried again this often (ms).
inline constexpr uint32_t kFolderRearmMs = 5000;
/// The folders the "Timer" thread watches for changes of their files (in folder number order;
/// an empty path is not watched). Takes effect when the thread starts.
void SetWatchedFolders(const std::array<std::filesystem::path, 3>& folders);

/// Snapshot of the item list (under the item-list lock held shared).
std::vector<CSerial_AdminItem*> GetItems();
/// The current configuration and its root, or null.
CMatrix_Document* GetCurrentConfiguration();
CMatrix* GetCurrentRoot();
/// The stored stamp (precise time of the last store).
uint64_t GetStoredStamp();

/// Installable pieces of neighbouring subsystems; each may be empty.
struct SHooks
{
    std::function<void(uint32_t elapsedMs)> tickPanelContexts;  ///< panel-context ticks
    /// State-save countdowns of the current configuration (CMatrix::TickStateSaves).
    std::function<void(CMatrix* root, uint32_t elapsedMs)> tickStateSaves;
    /// The panel layouts are to be read again: kFirstLayoutScanMs after the start, and
    /// kFolderSettleMs after the last change of the layouts folder. Must return at once.
    std::function<void()> rescanPanelLayouts;
    std::function<void()> createSystemListeners;                 ///< system listeners
    std::function<void(CMatrix_Document*, bool loaded)> zoneRegister;  ///< identity to the zone
    std::function<void(uint32_t gpi, bool value, const std::string& name)> queueGpiChange;
    /// A fault the operator must hear of (the start-up sends it to standard error and the
    /// daily log); without it the line is traced.
    std::function<void(const std::string& line)> reportProblem;
};
void SetHooks(SHooks hooks);
const SHooks& GetHooks();
/// Reports a fault through the hook (traced when none is installed).
void ReportProblem(const std::string& line);

/// The name of an I/O thread identity: "IO-A-%d", "IO-B-%d", else "IO-X-Invalid".
std::string GetIoThreadName(uint32_t identity);

// The lifecycle's side of the item list ("Timer" thread, g_AdminItemsLock held exclusively).
void AppendToItemList(CSerial_AdminItem* item);
void RemoveFromItemList(CSerial_AdminItem* item);
/// Releases the item's tick gate when the "Timer" thread holds it.
void ReleaseTickGateOf(CSerial_AdminItem& item);

/// Resets the whole service state for tests (no threads may run).
void ResetForTesting();

/// Queues a broadcast of a target change to OnTargetChanged of every item.
void PostTargetChanged(CmSignal* target);
/// Queues a broadcast of a control event to OnControlEvent of every item.
void PostControlEvent(uint32_t kind, uint32_t identifier, uint32_t value);
/// Queues the block for Dispatch of every registered dispatch interface; frees it afterwards.
void PostInterconnectDispatch(uint32_t kind, std::unique_ptr<uint8_t[]> data, size_t length);
/// The same with a copy of the bytes.
void PostInterconnectDispatch(uint32_t kind, const uint8_t* data, size_t length);
/// OnRequestResult of every item at once, under the item-list lock held shared.
void NotifyRequestResult(CQueued_ConnectOutbound* request);

/// Document events. `root` is the configuration's root (items reach it through
/// GetDocumentMatrix); it may be null when only the document is known.
void OnConfigurationLoaded(CMatrix_Document* document, CMatrix* root = nullptr);
void OnConfigurationStored(CMatrix_Document* document);
void OnConfigurationClosed(CMatrix_Document* document);

/// Adds / removes the item's router and dispatch interfaces to / from the interface lists.
void RegisterInterfaces(CSerial_AdminItem* item);
void UnregisterInterfaces(CSerial_AdminItem* item);
/// Registered dispatch interfaces (snapshot, for tests and the partner code).
size_t GetDispatchInterfaceCount();

/// The item is attached to a configuration and a configuration is loaded.
bool IsItemRunning(const CSerial_AdminItem* item);
/// Every active item with this port text has its settings marked not loaded and reloads them;
/// true when at least one such item was found and every one of them reloaded.
bool ReloadItemSettings(std::string_view portText);
/// Runs one call of the queue if there is one; true when one ran.
bool RunOneQueuedCall(CxCallQueue& queue);
/// The communication work queue.
CxCallQueue& GetCommunicationWorkQueue();

/// Points the engine's hooks (engine/engine_hooks.h: partner messages, request results, target
/// changes) at this service; the other hooks stay as they are.
void InstallEngineHooks();

}  // namespace CSerial_Admin
