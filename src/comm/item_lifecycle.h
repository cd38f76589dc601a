// Port item lifecycle and restart supervisor.
//
// No thread creates, starts or deletes a port item directly: a request moves the item into a
// state list and the "Timer" thread carries out one step per tick. Each state list is a FIFO.
//
//     0 none --ItemActivate--> 2 pending --activation step--> 3 active
//     0/2/3 --termination request--> 4 terminate requested --terminate step--> 5 terminated
//     5 --detach step (leaves the item list)--> 6 to delete --delete step (no I/O left)--> gone
//
// The same tick starts configured connections from the start queue (one per tick, each no
// sooner than its retry timer after its previous start and never sooner than 100 ms) and runs
// the restart pass over the connections that were held back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CConnection;
class CSerial_AdminItem;

/// Restart states of a configured connection (supervisor's restart pass).
enum ESerial_RestartState : int32_t
{
    eRestart_None = 0,
    eRestart_IsDisabled = 1,
    eRestart_IsSuspended = 2,
    eRestart_Activating = 3,
    eRestart_Active = 4,
};

/// What the supervisor needs of a configured connection. SupervisionOf wraps a CConnection
/// (configured_connections.h) in it; tests use a small fake.
class IConfiguredConnection
{
public:
    virtual ~IConfiguredConnection() = default;

    /// The port text ("10.0.0.1:5000 (TCP)", "ttyS0", "Virtual ...").
    virtual std::string GetPortText() const = 0;
    /// The connection's display name.
    virtual std::string GetName() const = 0;
    /// The connection's own key below the application's settings key.
    virtual std::string GetSettingsKey() const = 0;
    virtual bool IsDisabled() const = 0;
    virtual void SetDisabled(bool disabled) = 0;
    /// "Tcp Retry Timer" of the connection (ms).
    virtual uint32_t GetRetryTimer() const = 0;
    /// "Status GPI" number (0: none).
    virtual int32_t GetStatusGpi() const { return 0; }
    /// The start gates block the connection.
    virtual bool IsStartBlocked() = 0;
    /// The connection's current item, or null.
    virtual CSerial_AdminItem* GetItem() const = 0;
    /// Clears the item when it is still `item` (called by the item's destructor).
    virtual void ClearItem(CSerial_AdminItem* item) = 0;
    /// Creates the driver item, initialises it and calls CSerial_Admin::ItemActivate. Called by
    /// the supervisor with the item-list lock held exclusively.
    virtual void Start() = 0;
    /// Shuts the connection down before it is removed.
    virtual void Shutdown() {}

    /// The held-back flag: set by the connection when a start gate kept it from starting;
    /// the restart pass reads and clears it.
    virtual bool IsHeldBack() const { return m_bHeldBack; }
    virtual void SetHeldBack(bool heldBack) { m_bHeldBack = heldBack; }
    /// Precise time (100 ns) of the last ItemStart; 0 never.
    virtual uint64_t GetLastStartStamp() const { return m_LastStartStamp; }
    virtual void SetLastStartStamp(uint64_t stamp) { m_LastStartStamp = stamp; }

    /// Supervisor state (only the supervisor reads and writes it, under its own lock).
    ESerial_RestartState lastRestartState = eRestart_None;
    int32_t startCountdown = 0;  ///< ms until the queued start is due
    bool queued = false;

private:
    bool m_bHeldBack = false;
    uint64_t m_LastStartStamp = 0;
};

using ConfiguredConnectionPtr = std::shared_ptr<IConfiguredConnection>;

namespace CSerial_Admin {

/// The configured connections: their list (the connection list) and their removal. Default:
/// CConnection::GetConnections through SupervisionOf, and CConnection::Remove.
struct SConnectionSource
{
    std::function<std::vector<ConfiguredConnectionPtr>()> list;
    std::function<void(const ConfiguredConnectionPtr&)> remove;
};
void SetConnectionSource(SConnectionSource source);
/// Puts the default source back.
void ResetConnectionSource();

/// Moves the item from state 0 to pending activation; sets the display name (and an empty port
/// text to the name). False when the item was not in state 0.
bool ItemActivate(CSerial_AdminItem* item, const std::string& name);
/// Requests termination; false for null or an item already terminating.
bool ItemTerminate(CSerial_AdminItem* item);
/// Queues a configured connection for start with its start delay; false when queued already.
bool ItemStart(const ConfiguredConnectionPtr& connection);
bool ItemStart(const std::shared_ptr<CConnection>& connection);
/// Whether the connection waits in the start queue (a start or restart is pending).
bool IsStartQueued(const std::shared_ptr<CConnection>& connection);
/// The supervisor's view of a configured connection (one per connection, kept until removed).
ConfiguredConnectionPtr SupervisionOf(const std::shared_ptr<CConnection>& connection);
/// Restarts the item (its connection starts again) with the reason for the log.
void ItemRestart(CSerial_AdminItem* item, const std::string& reason);
/// Removes a connection that the user deleted.
void ConnectionRemove(const ConfiguredConnectionPtr& connection);
void ConnectionRemove(const std::shared_ptr<CConnection>& connection);
/// Terminates every item (system items first) and waits for the terminations (at most 10 s).
void TerminateAllItems();
/// After the service's threads have ended: carries out the terminations and deletes the items,
/// also those whose requests can no longer complete.
void FinishItemsAfterStop();
/// The manual "Reset all Connections".
void ResetAllConnections();
bool IsResetInProgress();
/// One lifecycle step of a tick; true when it did something.
bool StepLifecycle(uint32_t elapsedMs);
/// The supervisor's part of the tick (listeners, one connection start, restart pass); runs only
/// when no termination work is pending.
void SuperviseConnections(uint32_t elapsedMs);
/// Whether terminate-requested, terminated or to-delete items exist.
bool HasLifecycleWork();
/// Whether connections wait in the start queue.
size_t GetStartQueueCount();
/// Set by the network watcher: the monotonic ms of the last network change (0 none).
void SetNetworkChangeTime(uint64_t timeMs);
/// Asks the supervisor to create the system listeners again.
void RequestListenerRestart();

/// The item joins / leaves the list of all items (its constructor and destructor); leaving also
/// unlinks it from its state list.
void JoinAllItems(CSerial_AdminItem* item);
void LeaveAllLists(CSerial_AdminItem* item);

/// Empties the start queue and the supervisor's state (tests; CSerial_Admin::ResetForTesting).
void ResetLifecycleForTesting();

/// Walks the list of all items under the lifecycle lock (editor, console).
void ForEachItem(const std::function<void(CSerial_AdminItem&)>& visit);
/// Walks one state list (2..6), oldest first, under the lifecycle lock (shared): the items stay
/// listed and their base parts alive while `visit` runs; `visit` must not take item locks.
void ForEachItemInState(int32_t state, const std::function<void(CSerial_AdminItem&)>& visit);
/// Number of items in each state list (index: state 2..6; others 0).
size_t GetStateListCount(int32_t state);

}  // namespace CSerial_Admin
