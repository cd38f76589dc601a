/*
 * Takes communication items from pending activation through active, termination requested,
 * terminated and detached to deletion, and queues, delays and starts the configured connections.
 * Callers only request a change, which moves an item to another state list or a connection into
 * the start queue. StepLifecycle carries out the item steps on the "Timer" thread, and
 * SuperviseConnections starts connections once no termination is outstanding. The shared state
 * sits in one SLifecycle; where locks nest, g_AdminItemsLock is taken before Life().lock or
 * startLock.
 */
#include "comm/item_lifecycle.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "comm/serial_connection.h"
#include "comm/tcp_listener.h"
#include "core/precise_clock.h"
#include "core/read_write_lock.h"
#include "core/trace.h"
#include "engine/daily_log.h"
#include "platform/thread.h"

namespace {

using Access = CSerial_AdminAccess;

uint32_t TraceId(const void* object)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
}

/// One intrusive FIFO of items, linked through their state-list links.
struct SStateList
{
    CSerial_AdminItem* oldest = nullptr;
    CSerial_AdminItem* newest = nullptr;
    size_t count = 0;
};

/// The supervisor's view of a CConnection.
class CConnectionSupervision final : public IConfiguredConnection
{
public:
    explicit CConnectionSupervision(std::shared_ptr<CConnection> connection) : m_pConnection(std::move(connection)) {}

    std::string GetPortText() const override { return m_pConnection->GetPort(); }
    std::string GetName() const override { return m_pConnection->GetName(); }
    std::string GetSettingsKey() const override { return m_pConnection->GetRegistryKey(); }
    bool IsDisabled() const override { return m_pConnection->IsDisabled(); }
    void SetDisabled(bool disabled) override { m_pConnection->SetEnabled(!disabled); }
    uint32_t GetRetryTimer() const override { return m_pConnection->GetTcpRetryTimer(); }
    int32_t GetStatusGpi() const override { return static_cast<int32_t>(m_pConnection->GetStatusGpi()); }
    bool IsStartBlocked() override { return m_pConnection->IsStartBlocked(); }
    CSerial_AdminItem* GetItem() const override { return m_pConnection->GetItem(); }
    // Compares first, so that an item on its way out cannot clear the link to a successor the
    // connection already holds.
    void ClearItem(CSerial_AdminItem* item) override
    {
        if (m_pConnection->GetItem() == item)
            m_pConnection->SetItem(nullptr);
    }
    void Start() override { m_pConnection->Start(); }
    void Shutdown() override { m_pConnection->Shutdown(); }
    bool IsHeldBack() const override { return m_pConnection->IsHeldBack(); }
    void SetHeldBack(bool heldBack) override { m_pConnection->SetHeldBack(heldBack); }
    uint64_t GetLastStartStamp() const override { return m_pConnection->GetLastStartTime().GetValue(); }
    void SetLastStartStamp(uint64_t stamp) override { m_pConnection->SetLastStartTime(CxTime(stamp)); }

    const std::shared_ptr<CConnection>& Connection() const { return m_pConnection; }

private:
    std::shared_ptr<CConnection> m_pConnection;
};

struct SLifecycle
{
    // Guards the state lists, the list of all items, every item's state and terminating mark.
    CxReadWriteLockObject lock;
    SStateList lists[7];  // by state; 2..6 used
    CSerial_AdminItem* allNewest = nullptr;
    size_t allCount = 0;

    std::mutex startLock;  // the start queue and the supervisor state of the connections
    std::deque<ConfiguredConnectionPtr> startQueue;
    // One adapter per connection, because the adapter carries the start countdown, the queued mark
    // and the last restart state from call to call. It holds a shared_ptr, so an entry keeps its
    // connection alive until the entry is erased.
    std::map<const CConnection*, std::shared_ptr<CConnectionSupervision>> supervision;

    std::mutex sourceLock;
    CSerial_Admin::SConnectionSource source;
    bool defaultSource = true;

    // Woken after every step that empties a list a little (TerminateAllItems waits on it).
    std::mutex waitLock;
    std::condition_variable listsChanged;

    std::atomic<int32_t> reentrancy{0};
    std::atomic<bool> listenerRestart{false};
    std::atomic<uint64_t> networkChangeTime{0};
};

SLifecycle& Life()
{
    // Allocated once and never deleted, so an item or thread that outlives the destruction of
    // static objects at exit still finds the locks and lists.
    static SLifecycle* s_Life = new SLifecycle;
    return *s_Life;
}

// All list helpers run with Life().lock held for writing.

void Unlink(CSerial_AdminItem& item)
{
    const int32_t state = Access::State(item).load();
    // An item outside states 2 to 6 is on no state list. The call then does nothing, which
    // LeaveAllLists relies on for items that were not activated or are already unlinked.
    if (state < 2 || state > 6)
        return;
    SStateList& list = Life().lists[state];
    CSerial_AdminItem* newer = Access::StateNewer(item);
    CSerial_AdminItem* older = Access::StateOlder(item);
    if (newer)
        Access::StateOlder(*newer) = older;
    else
        list.newest = older;
    if (older)
        Access::StateNewer(*older) = newer;
    else
        list.oldest = newer;
    Access::StateNewer(item) = nullptr;
    Access::StateOlder(item) = nullptr;
    --list.count;
    Access::State(item) = CSerial_AdminItem::eLifecycle_None;
}

// Takes the item off its present list, if any, and appends it to the list of the new state. Unlink
// must come first, because it finds the old list by the item's state, which is overwritten at the
// end. The steps take from the oldest end, so items are served in the order they arrived. state
// must be 2 to 6, as it indexes the lists unchecked.
void MoveTo(CSerial_AdminItem& item, int32_t state)
{
    Unlink(item);
    SStateList& list = Life().lists[state];
    Access::StateOlder(item) = list.newest;
    Access::StateNewer(item) = nullptr;
    if (list.newest)
        Access::StateNewer(*list.newest) = &item;
    else
        list.oldest = &item;
    list.newest = &item;
    ++list.count;
    Access::State(item) = state;
}

CSerial_AdminItem* Oldest(int32_t state)
{
    CxLockGuard hold(&Life().lock, CxLockGuard::eLockWrite);
    return Life().lists[state].oldest;
}

size_t CountOf(int32_t state)
{
    CxLockGuard hold(&Life().lock, CxLockGuard::eLockRead);
    return Life().lists[state].count;
}

// The test and the mark share one write lock, so of two threads asking for the same item only one
// gets true. An item still pending activation leaves that list here, and ActivationStep no longer
// finds it.
bool RequestTermination(CSerial_AdminItem& item)
{
    CxLockGuard hold(&Life().lock, CxLockGuard::eLockWrite);
    const int32_t state = Access::State(item).load();
    if (Access::TerminatingMark(item).load() != 0 || state >= CSerial_AdminItem::eLifecycle_Terminated)
        return false;
    Access::TerminatingMark(item) = CSerial_AdminItem::kTerminatingMark;
    MoveTo(item, CSerial_AdminItem::eLifecycle_TerminateRequested);
    return true;
}

std::vector<ConfiguredConnectionPtr> ListConnections()
{
    // Copied under sourceLock and called without it: the default function takes startLock in turn,
    // and a source may call SetConnectionSource from its own list function without waiting for a
    // lock this thread holds.
    std::function<std::vector<ConfiguredConnectionPtr>()> list;
    {
        std::lock_guard<std::mutex> hold(Life().sourceLock);
        list = Life().source.list;
    }
    return list ? list() : std::vector<ConfiguredConnectionPtr>{};
}

void WriteLog(const std::string& text)
{
    QueueInformationLine(text);
}

std::string Padded21(const std::string& text)
{
    char line[64];
    std::snprintf(line, sizeof(line), "%21s", text.c_str());
    return text.size() >= 21 ? text : std::string(line);
}

// ---- steps ("Timer" thread) -----------------------------------------------------------------

bool DeleteStep()
{
    CSerial_AdminItem* item = Oldest(CSerial_AdminItem::eLifecycle_Detached);
    if (!item)
        return false;
    if (item->GetPendingWriteCount() != 0)
    {
        // A reference into the item, so the stamp survives between calls: the requests are traced
        // at the first wait, when it is 0, and then once per interval instead of on every tick.
        uint64_t& stamp = Access::DeleteWaitStamp(*item);
        if (stamp == 0 || HasElapsedSince(stamp, 10000))
        {
            stamp = GetPreciseTime();
            item->TracePendingRequests();
        }
        return false;
    }
    TracePlain(" $$$$ %08x Deleted: %s\v", TraceId(item), item->GetPortText().c_str());
    // Off the interface lists while the whole object still stands: a driver that leaves this to
    // a base destructor would be called by the engine threads half destroyed.
    CSerial_Admin::UnregisterInterfaces(item);
    delete item;  // the destructor unlinks it from every list
    return true;
}

// Takes one terminated item out of the item list, detaches it and shuts its connection down. It
// only tries for g_AdminItemsLock, so when the list is busy the "Timer" thread comes back on a
// later call instead of waiting.
bool DetachStep()
{
    if (!g_AdminItemsLock.TryLockWrite())
        return false;
    CSerial_AdminItem* item = Oldest(CSerial_AdminItem::eLifecycle_Terminated);
    if (item)
    {
        // Off the list first and under the write lock, so no reader of the list meets an item that
        // is being detached.
        CSerial_Admin::RemoveFromItemList(item);
        item->OnSerial_Detach();
        item->ShutdownConnection();
        {
            // Held for the move alone, so the two item calls above may use functions that take
            // this lock themselves.
            CxLockGuard hold(&Life().lock, CxLockGuard::eLockWrite);
            MoveTo(*item, CSerial_AdminItem::eLifecycle_Detached);
        }
        TracePlain("  $$$ %08x Terminated: %s\v", TraceId(item), item->GetPortText().c_str());
        CSerial_Admin::ReleaseTickGateOf(*item);
    }
    g_AdminItemsLock.UnlockWrite();
    return item != nullptr;
}

// Picks and moves the item under one lock and calls OnTerminate() after releasing it, so the item
// may query or change lifecycle state from there.
bool TerminateStep()
{
    CSerial_AdminItem* item = nullptr;
    {
        CxLockGuard hold(&Life().lock, CxLockGuard::eLockWrite);
        item = Life().lists[CSerial_AdminItem::eLifecycle_TerminateRequested].oldest;
        if (!item)
            return false;
        MoveTo(*item, CSerial_AdminItem::eLifecycle_Terminated);
        Access::TerminatingMark(*item) = CSerial_AdminItem::kTerminatingMark;
    }
    CSerial_Admin::ReleaseTickGateOf(*item);
    item->OnTerminate();
    return true;
}

bool ActivationStep()
{
    // The count is read first so that idle ticks do not take the write lock of the item list.
    if (CountOf(CSerial_AdminItem::eLifecycle_PendingActivation) == 0 || !g_AdminItemsLock.TryLockWrite())
        return false;
    CSerial_AdminItem* item = nullptr;
    {
        CxLockGuard hold(&Life().lock, CxLockGuard::eLockWrite);
        // Looked up again under the write lock: since the count was read, another thread may have
        // requested the item's termination, which leaves this list empty.
        item = Life().lists[CSerial_AdminItem::eLifecycle_PendingActivation].oldest;
        if (item)
            MoveTo(*item, CSerial_AdminItem::eLifecycle_Active);
    }
    if (item)
    {
        // Attached before it is appended, both under the write lock, so readers of the item list
        // see the item only after OnSerial_Attach() has returned.
        item->OnSerial_Attach();
        CSerial_Admin::AppendToItemList(item);
    }
    g_AdminItemsLock.UnlockWrite();
    if (!item)
        return false;
    // A listener whose port another socket holds is activated once it listens.
    if (const auto* listener = dynamic_cast<const CSerial_SocketServer*>(item); listener && !listener->IsListening())
        TracePlain("  $$$ -------- Not listening yet: %s\v", item->GetPortText().c_str());
    else
        TracePlain("  $$$ -------- Activated: %s\v", item->GetPortText().c_str());
    item->RunOnListed();
    return true;
}

void RestartStaticPorts()
{
    // Does nothing while a reset is running. Otherwise it requests the end of the system items;
    // StepLifecycle has already asked for new listeners, which SuperviseConnections creates once
    // the old items are gone. If the list is busy, the change time is set 5001 ms back, which
    // passes the test for more than 5000 in StepLifecycle without another wait.
    SLifecycle& life = Life();
    if (life.reentrancy.fetch_add(1) == 0)
    {
        TracePlain("Restarting Static Ports\v");
        if (g_AdminItemsLock.TryLockWrite())
        {
            for (CSerial_AdminItem* item : CSerial_Admin::GetItems())
                if (item->IsSystemItem())
                    CSerial_Admin::ItemTerminate(item);
            g_AdminItemsLock.UnlockWrite();
        }
        else
        {
            // The list is busy: try again on a later tick.
            life.networkChangeTime = GetTimeMs64() - 5001;
        }
    }
    life.reentrancy.fetch_sub(1);
}

/// The start delay of a connection that is (re)queued now.
int32_t StartDelay(IConfiguredConnection& connection)
{
    // The result is in milliseconds and at least 1. Example: with a retry timer of 5000 and the
    // last start 2000 ms ago the delay is 3000. Once 5000 ms have passed, or for a connection that
    // is disabled or has no start stamp, it is 100.
    int32_t countdown = 0;
    if (!connection.IsDisabled())
    {
        const uint64_t last = connection.GetLastStartStamp();
        if (last != 0)
        {
            const uint64_t now = GetPreciseTime();
            const uint64_t elapsed = now > last ? (now - last) / kTicksPerMillisecond : 0;
            const uint64_t retry = connection.GetRetryTimer();
            countdown = elapsed < retry ? static_cast<int32_t>(std::min<uint64_t>(retry - elapsed, INT32_MAX)) : 100;
        }
    }
    return countdown == 0 ? 100 : countdown;
}

ESerial_RestartState RestartStateOf(IConfiguredConnection& connection)
{
    if (connection.GetItem())
        return eRestart_Active;
    if (connection.IsDisabled())
        return eRestart_IsDisabled;
    if (connection.IsStartBlocked())
        return eRestart_IsSuspended;
    return eRestart_Activating;
}

// Looks at each held-back connection: clears the hold, finds out whether it can start, and queues
// it if nothing stands in the way. The outcome is logged only when it differs from the last one,
// so a connection held back again and again does not fill the log.
void RestartPass()
{
    // Indexed by ESerial_RestartState, so the rows must keep the order of the enum's values.
    static const struct
    {
        const char* log;
        const char* trace;
    } kLines[] = {
        {"", ""},
        {" - Restart: IsDisabled...", "  $$$ -------- Restart: %s - IsDisabled\v"},
        {" - Restart: IsSuspended...", "  $$$ -------- Restart: %s - IsSuspended\v"},
        {" - Restart: Activating...", "  $$$ -------- Restart: %s - Activating\v"},
        {" - Restart: Active...", "  $$$ -------- Restart: %s - Protocol is Active\v"},
    };
    for (const ConfiguredConnectionPtr& connection : ListConnections())
    {
        if (!connection || !connection->IsHeldBack())
            continue;
        connection->SetHeldBack(false);
        const ESerial_RestartState state = RestartStateOf(*connection);
        bool changed = false;
        {
            std::lock_guard<std::mutex> hold(Life().startLock);
            changed = connection->lastRestartState != state;
            connection->lastRestartState = state;
        }
        if (changed)
        {
            const std::string port = connection->GetPortText();
            WriteLog(Padded21(port) + kLines[state].log);
            TracePlain(kLines[state].trace, port.c_str());
        }
        if (state == eRestart_Activating)
            CSerial_Admin::ItemStart(connection);
    }
}

// Handles the front entry only; if its countdown has time left, it goes to the back and the next
// entry gets its turn. Example: 100 ms left and 250 elapsed gives -150, stored as 0, and the
// connection starts in this call. startLock is released before g_AdminItemsLock is tried, since
// ConnectionRemove takes the two in the opposite order.
void StartOneConnection(uint32_t elapsedMs)
{
    SLifecycle& life = Life();
    ConfiguredConnectionPtr connection;
    {
        std::lock_guard<std::mutex> hold(life.startLock);
        if (life.startQueue.empty())
            return;
        connection = life.startQueue.front();
        life.startQueue.pop_front();
        const int64_t left = static_cast<int64_t>(connection->startCountdown) - elapsedMs;
        connection->startCountdown = static_cast<int32_t>(std::max<int64_t>(left, 0));
        if (left > 0)
        {
            life.startQueue.push_back(connection);
            return;
        }
    }
    if (!g_AdminItemsLock.TryLockWrite())
    {
        std::lock_guard<std::mutex> hold(life.startLock);
        // queued stays true, so ItemStart adds no second entry. The countdown is already 0, so the
        // start is tried again as soon as the entry reaches the front.
        life.startQueue.push_back(connection);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(life.startLock);
        // Cleared before Start(), so that ItemStart can queue the connection again, even from
        // within that call.
        connection->queued = false;
    }
    const std::string port = connection->GetPortText();
    CSerial_AdminItem* item = connection->GetItem();
    if (item && item->IsConnectionOpen())
    {
        TracePlain("  $$$ -------- Start: %s - is connected?\v", port.c_str());
    }
    else
    {
        TracePlain("  $$$ -------- Start: %s\v", port.c_str());
        connection->Start();
    }
    g_AdminItemsLock.UnlockWrite();
}

}  // namespace

namespace CSerial_Admin {

void SetConnectionSource(SConnectionSource source)
{
    std::lock_guard<std::mutex> hold(Life().sourceLock);
    Life().source = std::move(source);
    Life().defaultSource = false;
}

void ResetConnectionSource()
{
    std::lock_guard<std::mutex> hold(Life().sourceLock);
    Life().defaultSource = true;
    Life().source.list = [] {
        std::vector<ConfiguredConnectionPtr> list;
        for (const auto& connection : CConnection::GetConnections())
            list.push_back(SupervisionOf(connection));
        return list;
    };
    Life().source.remove = [](const ConfiguredConnectionPtr& connection) {
        if (auto* adapter = dynamic_cast<CConnectionSupervision*>(connection.get()))
            adapter->Connection()->Remove();
    };
}

ConfiguredConnectionPtr SupervisionOf(const std::shared_ptr<CConnection>& connection)
{
    if (!connection)
        return nullptr;
    std::lock_guard<std::mutex> hold(Life().startLock);
    auto& slot = Life().supervision[connection.get()];
    if (!slot || slot->Connection() != connection)
        slot = std::make_shared<CConnectionSupervision>(connection);
    return slot;
}

// An item must join only once: a second call would overwrite its links and break the chain.
void JoinAllItems(CSerial_AdminItem* item)
{
    if (!item)
        return;
    SLifecycle& life = Life();
    CxLockGuard hold(&life.lock, CxLockGuard::eLockWrite);
    Access::AllOlder(*item) = life.allNewest;
    Access::AllNewer(*item) = nullptr;
    if (life.allNewest)
        Access::AllNewer(*life.allNewest) = item;
    life.allNewest = item;
    ++life.allCount;
}

void LeaveAllLists(CSerial_AdminItem* item)
{
    if (!item)
        return;
    SLifecycle& life = Life();
    CxLockGuard hold(&life.lock, CxLockGuard::eLockWrite);
    Unlink(*item);
    CSerial_AdminItem* newer = Access::AllNewer(*item);
    CSerial_AdminItem* older = Access::AllOlder(*item);
    // An item with no newer neighbour is either the newest or not in the list. In the second case
    // the function returns before it touches the count, so a repeated call changes nothing.
    if (newer)
        Access::AllOlder(*newer) = older;
    else if (life.allNewest == item)
        life.allNewest = older;
    else
        return;  // not in the list
    if (older)
        Access::AllNewer(*older) = newer;
    Access::AllNewer(*item) = nullptr;
    Access::AllOlder(*item) = nullptr;
    --life.allCount;
}

// visit runs under the read lock, and the loop follows the item's link after visit returns, so
// visit must not move, join or delete items.
void ForEachItem(const std::function<void(CSerial_AdminItem&)>& visit)
{
    SLifecycle& life = Life();
    CxLockGuard hold(&life.lock, CxLockGuard::eLockRead);
    for (CSerial_AdminItem* item = life.allNewest; item; item = Access::AllOlder(*item))
        visit(*item);
}

void ForEachItemInState(int32_t state, const std::function<void(CSerial_AdminItem&)>& visit)
{
    if (state < 2 || state > 6)
        return;
    SLifecycle& life = Life();
    CxLockGuard hold(&life.lock, CxLockGuard::eLockRead);
    for (CSerial_AdminItem* item = life.lists[state].oldest; item; item = Access::StateNewer(*item))
        visit(*item);
}

size_t GetStateListCount(int32_t state)
{
    if (state < 2 || state > 6)
        return 0;
    return CountOf(state);
}

bool ItemActivate(CSerial_AdminItem* item, const std::string& name)
{
    if (!item)
        return false;
    TracePlain("  $$$ -------- CSerial_Admin::ItemActivate(%08x, %s) - %s\v", TraceId(item), name.c_str(),
               item->GetPortText().c_str());
    {
        CxLockGuard hold(&Life().lock, CxLockGuard::eLockWrite);
        if (Access::State(*item).load() != CSerial_AdminItem::eLifecycle_None || item->IsTerminating())
            return false;
        // Named under the lock: the console's "dump io" reads the names of listed items. The port
        // text too is set before the item is pending: the "Timer" thread may activate it (and read
        // the text) as soon as the lock is free.
        item->SetDisplayName(name);
        if (item->GetPortText().empty())
            item->SetPortText(name);
        MoveTo(*item, CSerial_AdminItem::eLifecycle_PendingActivation);
    }
    return true;
}

bool ItemTerminate(CSerial_AdminItem* item)
{
    if (!item || item->IsTerminating())
        return false;
    TracePlain("  $$$ -------- CSerial_Admin::ItemTerminate(%08x) - %s\v", TraceId(item), item->GetPortText().c_str());
    return RequestTermination(*item);
}

bool ItemStart(const ConfiguredConnectionPtr& connection)
{
    if (!connection)
        return false;
    TracePlain("  $$$ -------- CSerial_Admin::ItemStart(%08x) - %s\v", TraceId(connection.get()),
               connection->GetPortText().c_str());
    // Worked out before the new stamp is set; afterwards the elapsed time would be about 0 and
    // each restart would wait the full retry time. The stamp moves even if the connection turns
    // out to be queued already.
    const int32_t delay = StartDelay(*connection);
    connection->SetLastStartStamp(GetPreciseTime());
    std::lock_guard<std::mutex> hold(Life().startLock);
    if (connection->queued)
        return false;
    connection->startCountdown = delay;
    connection->queued = true;
    Life().startQueue.push_back(connection);
    return true;
}

bool ItemStart(const std::shared_ptr<CConnection>& connection)
{
    return ItemStart(SupervisionOf(connection));
}

bool IsStartQueued(const std::shared_ptr<CConnection>& connection)
{
    if (!connection)
        return false;
    std::lock_guard<std::mutex> hold(Life().startLock);
    auto found = Life().supervision.find(connection.get());
    return found != Life().supervision.end() && found->second && found->second->queued;
}

void ItemRestart(CSerial_AdminItem* item, const std::string& reason)
{
    if (!item || item->IsTerminating())
        return;
    TracePlain("  $$$ -------- CSerial_Admin::ItemRestart(%08x) - %s - %s\v", TraceId(item),
               item->GetPortText().c_str(), reason.c_str());
    WriteLog(Padded21(item->GetPortText()) + " - restarting... (" + reason + ")");
    if (const std::shared_ptr<CConnection> connection = item->GetConnection())
    {
        // Both calls only queue work. SuperviseConnections starts nothing while a termination is
        // outstanding, so the new start follows the deletion of the old item. An item without a
        // connection is logged but not terminated.
        ItemTerminate(item);
        ItemStart(connection);
    }
}

void ConnectionRemove(const ConfiguredConnectionPtr& connection)
{
    if (!connection)
        return;
    const std::string port = connection->GetPortText();
    TracePlain("  $$$ -------- CSerial_Admin::ConnectionRemove(%08x) - %s\v", TraceId(connection.get()), port.c_str());
    // Disabled first: while this thread is still trying for the lock, RestartPass then finds the
    // connection disabled instead of queueing it.
    connection->SetDisabled(true);
    WriteLog(port + " - protocol removed by user: " + connection->GetName());
    // Tried every 1 ms rather than waited for: a waiting writer would hold up every new reader
    // (the deliveries of all items, the "Timer" thread's ticks) until the readers before it end.
    while (!g_AdminItemsLock.TryLockWrite())
        platform::SleepMilliseconds(1);
    connection->Shutdown();
    ItemTerminate(connection->GetItem());
    std::function<void(const ConfiguredConnectionPtr&)> remove;
    {
        std::lock_guard<std::mutex> hold(Life().sourceLock);
        remove = Life().source.remove;
    }
    if (remove)
        remove(connection);
    {
        std::lock_guard<std::mutex> hold(Life().startLock);
        auto& queue = Life().startQueue;
        queue.erase(std::remove(queue.begin(), queue.end(), connection), queue.end());
        connection->queued = false;
        if (auto* adapter = dynamic_cast<CConnectionSupervision*>(connection.get()))
            Life().supervision.erase(adapter->Connection().get());
    }
    g_AdminItemsLock.UnlockWrite();
}

void ConnectionRemove(const std::shared_ptr<CConnection>& connection)
{
    ConnectionRemove(SupervisionOf(connection));
}

void TerminateAllItems()
{
    {
        // The read lock ends with this block, because DetachStep needs the write lock and the wait
        // below would run to its limit if this thread kept it. The system items are requested
        // first and, as the state lists are first in, first out, are also terminated first.
        CxLockGuard hold(&g_AdminItemsLock, CxLockGuard::eLockRead);
        const std::vector<CSerial_AdminItem*> items = GetItems();
        for (CSerial_AdminItem* item : items)
            if (item->IsSystemItem())
                ItemTerminate(item);
        for (CSerial_AdminItem* item : items)
            if (!item->IsSystemItem())
                ItemTerminate(item);
    }
    // Wait (at most 10 s) while the "Timer" thread carries the terminations out.
    const uint64_t start = GetTimeMs64();
    for (;;)
    {
        {
            CxLockGuard hold(&Life().lock, CxLockGuard::eLockRead);
            SLifecycle& life = Life();
            if (life.lists[CSerial_AdminItem::eLifecycle_TerminateRequested].count == 0 &&
                life.lists[CSerial_AdminItem::eLifecycle_Terminated].count == 0 &&
                life.lists[CSerial_AdminItem::eLifecycle_Detached].count == 0)
                return;
        }
        if (!IsTimerRunning() || GetTimeMs64() - start >= 10000)
            break;
        std::unique_lock<std::mutex> wait(Life().waitLock);
        // The lists were read before waitLock was taken, so a wake-up in between can be missed;
        // the 500 ms limit makes the loop look again.
        Life().listsChanged.wait_for(wait, std::chrono::milliseconds(500));
    }
    CxLockGuard hold(&Life().lock, CxLockGuard::eLockRead);
    for (CSerial_AdminItem* item = Life().lists[CSerial_AdminItem::eLifecycle_TerminateRequested].oldest; item;
         item = Access::StateNewer(*item))
        TracePlain("  *** %08x Terminate: %s\v", TraceId(item), item->GetPortText().c_str());
    for (CSerial_AdminItem* item = Life().lists[CSerial_AdminItem::eLifecycle_Detached].oldest; item;
         item = Access::StateNewer(*item))
        TracePlain("  *** %08x Delete: %s\v", TraceId(item), item->GetPortText().c_str());
}

void FinishItemsAfterStop()
{
    // No I/O thread and no "Timer" thread runs any more, and the stopped contexts are never run
    // again: a request still counted on an item can no longer complete. Its item would stay in
    // the lifecycle lists for good and keep the supervisor of a later start from starting any
    // connection, so the terminations are carried out here and such items deleted all the same.
    for (;;)
    {
        if (DeleteStep() || DetachStep() || TerminateStep())
            continue;
        CSerial_AdminItem* item = Oldest(CSerial_AdminItem::eLifecycle_Detached);
        if (!item)
            return;
        TracePlain(" $$$$ %08x Deleted after the stop, %zu requests left: %s\v", TraceId(item),
                   item->GetPendingWriteCount(), item->GetPortText().c_str());
        delete item;
    }
}

void ResetAllConnections()
{
    SLifecycle& life = Life();
    // fetch_add returns the count before the call. Non-zero means that another reset or port
    // restart is at work, so this call takes back its own mark and leaves.
    if (life.reentrancy.fetch_add(1) != 0)
    {
        life.reentrancy.fetch_sub(1);
        return;
    }
    WriteLog("---.---.---.---:----- - A manual \"Reset all Connections\" was started...");
    TerminateAllItems();
    // SuperviseConnections looks at this flag before the start queue, so the listeners are created
    // ahead of the connections queued below.
    life.listenerRestart = true;
    for (const ConfiguredConnectionPtr& connection : ListConnections())
        ItemStart(connection);
    life.reentrancy.fetch_sub(1);
}

bool IsResetInProgress()
{
    return Life().reentrancy.load() != 0;
}

// Pending activations do not count, so a new item does not hold back the start of other
// connections.
bool HasLifecycleWork()
{
    CxLockGuard hold(&Life().lock, CxLockGuard::eLockRead);
    const SLifecycle& life = Life();
    return life.lists[CSerial_AdminItem::eLifecycle_TerminateRequested].count != 0 ||
           life.lists[CSerial_AdminItem::eLifecycle_Terminated].count != 0 ||
           life.lists[CSerial_AdminItem::eLifecycle_Detached].count != 0;
}

// Deletion and detachment go before termination, so an item moves one state per call: ending one
// takes at least three calls. True means that an item was deleted, detached or activated; after a
// termination alone the call goes on to the activations.
bool StepLifecycle(uint32_t)
{
    if (HasLifecycleWork())
    {
        if (GetStarvedCount() != 0)
            return false;
        const bool done = DeleteStep() || DetachStep();
        if (!done)
            TerminateStep();
        {
            std::lock_guard<std::mutex> hold(Life().waitLock);
        }
        Life().listsChanged.notify_all();
        if (done)
            return true;
    }
    if (ActivationStep())
        return true;
    SLifecycle& life = Life();
    const uint64_t changed = life.networkChangeTime.load();
    // A newer report moves the time forward, so the restart comes only after more than 5 s without
    // one.
    if (changed != 0 && GetTimeMs64() - changed > 5000)
    {
        // Cleared before RestartStaticPorts(), which may set the time again to ask for another
        // try; the other order would lose that request.
        life.networkChangeTime = 0;
        life.listenerRestart = true;
        RestartStaticPorts();
    }
    CSerial_Overlapped::PurgeIdle();
    return false;
}

// Does one thing per call: nothing while items are ending, then the listeners, then one entry of
// the start queue, and the held-back connections only when that queue is empty. A restarted
// connection thus does not start beside its old item.
void SuperviseConnections(uint32_t elapsedMs)
{
    SLifecycle& life = Life();
    if (HasLifecycleWork())
        return;
    if (life.listenerRestart.exchange(false))
    {
        if (const auto& create = GetHooks().createSystemListeners)
            create();
        return;
    }
    if (GetStartQueueCount() != 0)
    {
        StartOneConnection(elapsedMs);
        return;
    }
    RestartPass();
}

size_t GetStartQueueCount()
{
    std::lock_guard<std::mutex> hold(Life().startLock);
    return Life().startQueue.size();
}

void SetNetworkChangeTime(uint64_t timeMs)
{
    Life().networkChangeTime = timeMs;
}

// Clears the queued marks too, since a test may still hold the connections and ItemStart refuses a
// marked one. The state lists and the connection source stay as they are.
void ResetLifecycleForTesting()
{
    SLifecycle& life = Life();
    {
        std::lock_guard<std::mutex> hold(life.startLock);
        for (const auto& connection : life.startQueue)
            connection->queued = false;
        life.startQueue.clear();
        life.supervision.clear();
    }
    life.listenerRestart = false;
    life.networkChangeTime = 0;
}

void RequestListenerRestart()
{
    Life().listenerRestart = true;
}

}  // namespace CSerial_Admin
