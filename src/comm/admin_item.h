// CSerial_AdminItem: the base of every port item (device drivers, listeners, partner links).
//
// An item owns at most one transport (CSerial_Connection). It receives completed reads and
// writes from the I/O threads and its tick from the "Timer" thread, both under the item lock;
// deliveries of one item run on its strand, so they never overlap and keep their order. It
// supervises its transport (reconnect, time-outs, write backlog), reports its communication
// state once per change, keeps its settings (item_settings.cpp), its outgoing message queues and
// its reflect queue, and tells the driver of configuration, target, component and control events
// through virtual operations. A driver derives from it and overrides what it needs; Initialize
// is the one every driver provides.
//
// Transport supervision:
//
//     closed (retry countdown) --Reconnect/ConnectionOpen--> connect pending --> open
//       ^                                                                          |
//       +------------------------- disconnect / close ------------------------------+
//     open: retries re-armed every tick; time-out countdown runs when Tcp options bit 2 is set;
//     a time-out or a write backlog restarts the whole item (CSerial_Admin::ItemRestart).
#pragma once

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive.h"
#include "core/attributes.h"
#include "core/brief_mutex.h"
#include "core/read_write_lock.h"
#include "core/rsn.h"
#include "core/trace.h"
#include "comm/port_text.h"
#include "comm/serial_connection.h"
#include "engine/waiting_requests.h"

class CComponent;
class CMatrix;
class CMatrix_Document;
class CNotificationQueue;
class CQueued_ConnectOutbound;
class CSerial_AdminItemLink;
class CInterface_XSwitch;
class CInterface_Dispatch;
class CReflectTarget;
class CmSignal;
class CConnection;
struct SSerialProtocolInfo;

/// One outgoing device message held in a transmit queue: delay before it goes out, a private copy
/// of the bytes, a flag byte (the batch-end flag on the S101 bus) and an optional trailing block
/// written unframed after the frame (shared: one block may follow several messages).
struct CQueued_Message
{
    uint32_t delayMs = 0;
    std::vector<uint8_t> bytes;
    uint8_t flags = 0;
    std::shared_ptr<const std::vector<uint8_t>> trailer;
};
using CQueued_MessagePtr = std::shared_ptr<CQueued_Message>;

/// A request of the gadget tree to answer from an I/O thread: counted by the caller's object,
/// answered by ProcessReflectRequests. The reflection subsystem implements it.
class IReflectRequest
{
public:
    virtual ~IReflectRequest() = default;
    /// Whether the target is still published (has a reflect node).
    virtual bool IsTargetPublished() const = 0;
    /// Builds and sends the answer (container named after the target's node, filled by the
    /// target with the extra value, passed up only when it received children).
    virtual void Answer(uint32_t extra) = 0;
};

class CSerial_AdminItem : public CObject, public ISerial_ConnectionOwner
{
    MV_DECLARE_DYNAMIC(CSerial_AdminItem)

public:
    using Strand = asio::strand<asio::io_context::executor_type>;

    /// Lifecycle states (item_lifecycle.h).
    enum ELifecycleState : int32_t
    {
        eLifecycle_None = 0,
        eLifecycle_PendingActivation = 2,
        eLifecycle_Active = 3,
        eLifecycle_TerminateRequested = 4,
        eLifecycle_Terminated = 5,
        eLifecycle_Detached = 6,
    };
    /// Value of the terminating mark once termination was requested.
    static constexpr int32_t kTerminatingMark = 4;
    /// Delivering kind while an I/O thread waits for the item lock.
    static constexpr int32_t kDeliveringWaiting = 12;
    /// Completion kind of a reflect-queue wake-up.
    static constexpr int32_t kCompletionReflect = 11;
    /// Completion kind of the wake-up that gives held input again once its requests drained.
    static constexpr int32_t kCompletionResumeInput = 13;
    /// Unconfirmed write age after which the item is restarted (ms).
    static constexpr uint32_t kWriteBacklogMs = 60000;
    /// Tcp options bits.
    static constexpr uint32_t kTcpReconnect = 0x1;
    static constexpr uint32_t kTcpRetryLimited = 0x2;
    static constexpr uint32_t kTcpSupervise = 0x4;
    /// Error location codes of ReportError.
    static constexpr uint32_t kErrorAtWrite = 1001;
    static constexpr uint32_t kErrorAtRead = 1008;

    /// Traces "Created", sets the defaults, copies the service's stored stamp and joins the list
    /// of all items.
    CSerial_AdminItem();
    /// Leaves every list, releases the transport, reports the status false, frees the queues.
    ~CSerial_AdminItem() override;
    CSerial_AdminItem(const CSerial_AdminItem&) = delete;
    CSerial_AdminItem& operator=(const CSerial_AdminItem&) = delete;

    // ---- virtual operations, in the order of the driver base ----------------------------------

    /// Called once right after the change-notification queue is created.
    virtual void CollectChangedObjects() {}
    /// Called after the transport is attached, before it is opened: drivers read settings here.
    virtual void LoadSettings() {}
    /// The root of the configuration the item is attached to, or null.
    virtual CMatrix* GetDocumentMatrix(uint32_t unused = 0);
    /// Kind 11 answers the reflect queue; any other goes to the transport.
    void OnIoCompletion(uint32_t error, CSerial_Overlapped* request) override;
    /// Forward to the transport.
    void OnReadCompleted(CSerial_Overlapped* request) override;
    void OnWriteCompleted(CSerial_Overlapped* request) override;
    /// Answers the queued reflect requests (on an I/O thread, under the item lock).
    virtual void ProcessReflectRequests(CSerial_Overlapped* request);
    /// Bytes of a completed read: returns ReceiveBlock(data, length); while the input is held
    /// (IsInputHeld) the bytes are kept for later instead.
    size_t OnReceiveBlock(const uint8_t* data, size_t length, CSerial_Overlapped* request) override;
    /// One byte of a completed read: calls ReceiveByte, or keeps it while the input is held.
    void OnReceiveByte(uint8_t byte, CSerial_Overlapped* request) override;
    /// A driver that parses whole blocks returns how many bytes it took; the rest goes byte-wise.
    virtual size_t ReceiveBlock(const uint8_t* data, size_t length);
    /// The byte parser of most drivers.
    virtual void ReceiveByte(uint8_t) {}
    /// The driver's polling and time-outs; elapsed milliseconds since its previous tick.
    virtual void OnTick(uint32_t) {}
    /// Called by the transport after each completed write.
    void OnSendCompleted() override {}
    /// Serial drivers adjust the port settings before they are applied.
    void AdjustCommState(SSerialSettings&) override {}
    /// Every driver registers its interfaces here (CSerial_Admin::RegisterInterfaces).
    virtual void Initialize() = 0;
    /// Called at activation / when the item leaves the item list. Base: traces.
    virtual void OnSerial_Attach();
    virtual void OnSerial_Detach();
    /// Called by the transport when a connection is established / the peer disconnects.
    void OnConnected() override {}
    void OnDisconnected() override {}
    /// Called at the end of AttachConnection.
    virtual void InitCommunication() {}
    /// Redundancy group role changes.
    virtual void OnBecomeStandby() {}
    virtual void OnBecomePrimary() {}
    /// Broadcasts of the communication service.
    virtual void OnTargetChanged(CmSignal*) {}
    virtual void OnRequestResult(CQueued_ConnectOutbound*) {}
    virtual void OnComponentChanged(CComponent*) {}
    virtual void OnDocumentEvent(uint32_t, uint32_t) {}
    virtual void OnControlEvent(uint32_t /*kind*/, uint32_t /*identifier*/, uint32_t /*value*/) {}
    /// Stores the transport (owned), attaches it to this item and calls InitCommunication.
    virtual void AttachConnection(std::shared_ptr<CSerial_Connection> transport);
    /// Called after the settings were marked not loaded; base: false.
    virtual bool ReloadSettings() { return false; }
    /// Bringing the item up to date with the current configuration.
    virtual void OnDocumentAttached() {}
    virtual void OnDocumentModified() {}
    virtual void OnDocumentDetached() {}
    /// Traces and closes the transport.
    virtual void OnTerminate();
    /// Polling is to start afresh. Default nothing.
    virtual void ResetPolling() {}
    /// The redundancy group asks its remaining standby to become active when a member leaves.
    /// Default nothing.
    virtual void RequestActiveState() {}
    /// Joins the redundancy group named by the connection.
    virtual void JoinLinkGroup();
    /// Shuts the transport down.
    virtual void ShutdownConnection();
    /// Issues the next read on the transport; while the input is held, only once it is given
    /// again.
    void StartRead() override;
    /// Supervision and the driver's tick; called by the "Timer" thread under the item lock.
    virtual void OnTimer(uint32_t elapsedMs);
    /// Reports "not connected", creates the transport from the port text, attaches, loads the
    /// settings and opens it.
    virtual void ConnectionInitialize();
    /// Opens the transport with the setting "Port Settings".
    virtual void ConnectionOpen();
    /// False while terminating or without a transport, else the transport's IsOpen.
    virtual bool IsConnectionOpen();
    void OnClose() override;
    /// The transport's handle, or -1.
    virtual int GetConnectionHandle();

    // ---- transport owner (serial_connection.h) -----------------------------------------------

    /// Delivers a completion of the transport under the service's locks (DispatchCompletion).
    void DeliverCompletion(CSerial_Connection& transport, CSerial_Overlapped* request,
                           uint32_t error) override;
    /// The protocol's default serial settings text.
    std::string GetDefaultPortSettings() const override;
    /// CSerial_Admin::ItemRestart / ItemTerminate of this item.
    void RequestRestart(const char* reason) override;
    void RequestTerminate() override;
    /// RequestRestart from the communication work queue ("Timer" thread), not from inside the
    /// caller: a driver whose tick finds its link lost asks for it there. Nothing happens when
    /// the item is gone by then.
    void PostRestart(const char* reason);

    /// The requests this item's input posted that wait in the engine: every request posted while
    /// a delivery of the item runs counts here until its report is written.
    const std::shared_ptr<CWaitingRequests>& GetWaitingRequests() const { return m_pWaitingRequests; }
    /// The input is held: its requests reached "Waiting Request Limit". The bytes received from
    /// then on are kept, no further read is issued, and once the requests have drained to half
    /// the limit the kept bytes are given to the driver again (on the item's strand) and reading
    /// goes on. A driver that parses a whole block itself stops taking bytes when this turns
    /// true; what it leaves is kept.
    bool IsInputHeld() const { return m_bInputHeld || m_pWaitingRequests->IsFull(); }
    /// Bytes kept while the input is held.
    size_t GetHeldInputLength() const { return m_HeldInput.size(); }

    /// Interface queries: a router driver answers with its router interface, a partner link with
    /// its dispatch interface; each answer carries one added reference. Base: none.
    virtual CInterface_XSwitch* QueryRouterInterface() { return nullptr; }
    virtual CInterface_Dispatch* QueryDispatchInterface() { return nullptr; }

    // ---- operations for drivers and the service -----------------------------------------------

    /// False without a transport; else the transport copies and sends the data (staged while a
    /// bulk gate is open).
    bool Write(const void* data, size_t length);
    /// As Write, but hands the block over.
    bool WriteOwned(std::unique_ptr<uint8_t[]> block, size_t length);
    void SendBreak();
    void SendTunnelControl(uint8_t value);
    /// Outstanding requests of the transport plus deliveries posted to the strand.
    virtual size_t GetPendingWriteCount() const;
    void TracePendingRequests();

    /// Reports the communication state once per change; true when it changed (or first report).
    bool ReportCommState(bool valid);
    bool IsItemOnline() const { return m_bCommReported && m_bCommValid; }
    bool HasCommProblem() const { return m_bCommReported && !m_bCommValid; }
    bool IsRetrying() const;
    /// Posts the connection's "Status GPI" change, when it has one.
    void UpdateConnectionStatus(bool valid);
    /// Traces a system error once per distinct code (0 and 997 ignored).
    void ReportError(uint32_t locationCode, uint32_t systemError) override;
    /// Called by the transport after every successful read.
    void OnDataReceived() override;
    /// Applies a serial settings text (ParsePortSettings, comm/port_text.h) to a serial handle,
    /// else keeps it as the settings text.
    void ApplyPortSettings(std::string_view text);
    void SetRetryParameters(uint32_t options, uint32_t retryTimer, uint32_t retryLimit,
                            uint32_t receiveTimeout);
    void SetTrace(bool on) { m_bTrace = on; }
    /// The connection's "Trace" (and raw trace) setting, and a trace output open to write its
    /// lines into: the drivers build their lines only then.
    bool IsTraceOn() const { return m_bTrace && TraceConnect(false); }
    bool IsRawTraceOn() const { return m_bTraceRaw && TraceConnect(false); }

    /// Appends; true when the queue was empty before.
    bool QueueTransmit(CQueued_MessagePtr message);
    /// Puts the message back at the head; true when the queue holds only it afterwards.
    bool QueueTransmitFront(CQueued_MessagePtr message);
    bool PeekTransmit(CQueued_MessagePtr& message);
    bool DequeueTransmit(CQueued_MessagePtr& message);
    void ClearTransmitQueue();
    size_t GetTransmitCount();
    bool QueueSecondary(CQueued_MessagePtr message);
    bool DequeueSecondary(CQueued_MessagePtr& message);
    void ClearSecondaryQueue();

    /// Queues a reflect request and wakes the item on its strand; false for a null request, an
    /// unpublished target, or without a transport.
    bool QueueReflectRequest(std::shared_ptr<IReflectRequest> request, uint32_t extra);

    CMatrix_Document* GetConfiguration() const { return m_pConfiguration.load(std::memory_order_acquire); }
    bool IsConfigurationChanged();
    /// The item's change-notification queue (created when attached and missing).
    void GetNotificationQueue(std::shared_ptr<CNotificationQueue>& queue);
    /// Drops the change-notification queue; the next GetNotificationQueue makes and fills it
    /// again. Under the item lock (the tick reads the queue).
    void ResetSharedRef() { m_pNotificationQueue.reset(); }
    /// Writes "Last Connection" with the local time under the settings key.
    void WriteLastConnection();

    bool IsTcp() const;
    bool IsUdp() const;
    bool IsTerminating() const override;
    bool IsActive() const;
    bool IsPendingActivation() const;
    bool IsSystemItem() const { return m_bSystemItem; }
    void MarkSystemItem() { m_bSystemItem = true; }

    /// What runs once the item is in the item list (the "Timer" thread's activation step, with
    /// the item lock held): an accepted socket starts greeting and reading only then, so that
    /// whatever it is told already reaches a listed item (only listed items hear of the model's
    /// changes). Set it before the item is activated, or under the item's write lock held from
    /// before its activation; runs once.
    void SetOnListed(std::function<void()> action) { m_OnListed = std::move(action); }
    /// Ends the hold of the reads (HoldReadsUntilListed), then runs the action; called by the
    /// activation step once the item is listed.
    void RunOnListed();
    /// The transport's reads wait until the item is listed (a configured connection's item, from
    /// before its transport opens): what it reads, and every change of the model that follows
    /// from it, then comes while the item hears of the model's changes.
    void HoldReadsUntilListed();
    /// A token the item holds for its whole life (the listener that accepted its socket counts
    /// the live ones by it).
    void HoldLifetimeToken(std::shared_ptr<void> token) { m_LifetimeToken = std::move(token); }
    /// An item made for a socket `listener` accepted: closed once nothing has arrived for
    /// `idleLimitMs` (0: never); its idle time counts from now.
    void MarkInbound(const void* listener, uint32_t idleLimitMs);
    /// The listener that accepted the item's socket; null for other items.
    const void* GetInboundListener() const { return m_pInboundListener; }
    /// Time of the latest bytes received, or of the accept before any (100-ns units).
    uint64_t GetLastReceiveTime() const { return m_LastReceiveTime.load(); }
    /// A full listener makes room: the item closes on its next tick. Any thread.
    void RequestIdleClose() { m_bIdleCloseRequested = true; }
    bool IsIdleCloseRequested() const { return m_bIdleCloseRequested.load(); }

    /// Bulk gate depth (bulk_gate.h).
    void OpenBulkGate();
    void CloseBulkGate();
    int32_t GetBulkDepth() const { return m_BulkDepth.load(); }

    // ---- settings (item_settings.cpp) ---------------------------------------------------------

    bool GetSettingText(std::string_view name, std::string& value);
    bool GetSettingDword(std::string_view name, uint32_t& value);
    bool GetSettingInt(std::string_view name, int32_t& value);
    bool GetSettingBool(std::string_view name, bool& value);
    bool GetSettingRsn(std::string_view name, RSN& value);
    void SetSettingInt(std::string_view name, int32_t value);
    void SetSettingDword(std::string_view name, uint32_t value);
    void SetSettingText(std::string_view name, std::string_view value);
    void SetSettingBool(std::string_view name, bool value);
    void DeleteSetting(std::string_view name);
    size_t GetSettingCount();
    /// Enumerates the set: start from GetSettingStartPosition; false after the last.
    CAttributes::Position GetSettingStartPosition();
    bool GetNextSetting(CAttributes::Position& position, std::string& name, std::string& value,
                        std::string& spelledName);
    /// Marks the set not loaded; it is read again on the next access.
    void InvalidateSettings() { m_bSettingsLoaded.store(false); }
    bool AreSettingsLoaded() const { return m_bSettingsLoaded.load(); }
    /// Reads the set now when it is not loaded.
    void EnsureSettingsLoaded();

    // ---- accessors ---------------------------------------------------------------------------

    const std::string& GetPortText() const { return m_PortText; }
    void SetPortText(std::string text) { m_PortText = std::move(text); }
    const std::string& GetDisplayName() const { return m_DisplayName; }
    void SetDisplayName(std::string name) { m_DisplayName = std::move(name); }
    const std::string& GetSettingsKey() const { return m_SettingsKey; }
    void SetSettingsKey(std::string key) { m_SettingsKey = std::move(key); }
    CSerial_Connection* GetTransport() const { return m_pTransport.get(); }
    /// The configured connection the item runs for (null for system items). Setting it also
    /// sets the connection key the settings are read from.
    const std::shared_ptr<CConnection>& GetConnection() const { return m_pConnection; }
    void SetConnection(std::shared_ptr<CConnection> connection);
    /// The configured connection's key ("Connections\\<name>"); empty: no settings are read.
    const std::string& GetConnectionKey() const { return m_ConnectionKey; }
    void SetConnectionKey(std::string key) { m_ConnectionKey = std::move(key); }
    const SSerialProtocolInfo* GetProtocol() const { return m_pProtocol; }
    void SetProtocol(const SSerialProtocolInfo* protocol) { m_pProtocol = protocol; }
    CSerial_AdminItemLink* GetLinkGroup() const { return m_pLinkGroup; }
    void SetLinkGroup(CSerial_AdminItemLink* group) { m_pLinkGroup = group; }
    CAttributes& GetSettings() { return m_Settings; }

    uint32_t GetTcpOptions() const override { return m_TcpOptions; }
    uint32_t GetRetryTimer() const { return m_RetryTimer; }
    uint32_t GetRetryLimit() const { return m_RetryLimit; }
    uint32_t GetReceiveTimeout() const { return m_ReceiveTimeout; }
    uint32_t GetSetupTimeout() const { return m_SetupTimeout; }
    int32_t GetRetriesLeft() const { return m_RetriesLeft; }
    int32_t GetRetryCountdown() const { return m_RetryCountdown; }
    int32_t GetTimeoutCountdown() const { return m_TimeoutCountdown; }
    bool HasSeenData() const { return m_bDataSeen; }
    bool WasOpen() const { return m_bWasOpen; }

    uint32_t GetSkippedMs() const { return m_SkippedMs; }
    /// The longest tick (ms) and the averaged tick (tenths of a ms) since the last reset; read by
    /// the console's "dump io" from another thread.
    uint32_t GetLongestTick() const { return m_LongestTick.load(std::memory_order_relaxed); }
    int32_t GetAverageTick() const { return m_AverageTick.load(std::memory_order_relaxed); }
    /// "dump io reset": both tick times and the transport's completed counters to 0.
    void ResetIoFigures();
    int32_t GetLifecycleState() const { return m_LifecycleState.load(); }

    /// The item lock (every delivery and tick), the tick gate and the completion-queue lock.
    CxReadWriteLockObject& GetItemLock() { return m_ItemLock; }
    CxReadWriteLockObject& GetTickGate() { return m_TickGate; }
    /// The strand every delivery of this item runs on (completion port A, or B once selected).
    /// Transports bind their completion handlers to it.
    Strand& GetStrand();
    /// The io_context of the item's strand: one of the port's, given in turn when first asked,
    /// or the one its accepted socket came on. The item's transport runs on it too, so all of an
    /// item's completions wake the one I/O thread that runs this context.
    asio::io_context& GetIoContext();
    /// Moves the item to completion port B (the zone heartbeat port); before any I/O.
    void SelectCompletionPort(int portClass);
    int GetCompletionPortClass() const { return m_PortClass; }

protected:
    // Base settings read at load (item_settings.cpp).
    void ReadBaseSettings();

private:
    /// Closes an inbound item that is idle too long or asked to make room; true when it did.
    bool CloseWhenIdle();
    /// Keeps received bytes while the input is held; the first time, holds the input (traced
    /// once per item) and asks for the wake-up when the requests have drained.
    void HoldInput(const uint8_t* data, size_t length);
    /// Once a second at most: the daily-log line with the number of this connection's reports
    /// beyond "Report Rate Limit" (applied, but not written each).
    void SayUnloggedReports();
    /// The wake-up: gives the kept bytes to the driver again and reads on unless they filled
    /// the count once more.
    void ResumeInput();

    std::function<void()> m_OnListed;
    std::atomic<bool> m_bReadsHeldUntilListed{false};
    std::shared_ptr<void> m_LifetimeToken;
    const void* m_pInboundListener = nullptr;
    uint32_t m_InboundIdleLimitMs = 0;
    std::atomic<uint64_t> m_LastReceiveTime{0};
    std::atomic<bool> m_bIdleCloseRequested{false};
    std::shared_ptr<int> m_Alive = std::make_shared<int>(0);  // watched by posted calls
    std::shared_ptr<CWaitingRequests> m_pWaitingRequests = std::make_shared<CWaitingRequests>();
    // Deliveries only (the item lock): the held input and the read it holds back.
    std::vector<uint8_t> m_HeldInput;
    std::atomic<bool> m_bInputHeld{false};
    bool m_bReadWanted = false;
    bool m_bInputLimitTraced = false;

    friend struct CSerial_AdminAccess;  // the service's steps (communication_service.cpp,
                                        // item_lifecycle.cpp) reach the fields below

    void LoadSettingsSet();
    bool LookupSetting(std::string_view name, std::string& value);
    void RestartRetries();

    // Lifecycle lists (guarded by the lifecycle lock).
    CSerial_AdminItem* m_pStateNewer = nullptr;
    CSerial_AdminItem* m_pStateOlder = nullptr;
    CSerial_AdminItem* m_pAllNewer = nullptr;
    CSerial_AdminItem* m_pAllOlder = nullptr;
    std::shared_ptr<CNotificationQueue> m_pNotificationQueue;
    std::string m_SettingsKey;
    bool m_bSystemItem = false;
    std::atomic<int32_t> m_LifecycleState{eLifecycle_None};
    std::atomic<int32_t> m_TerminatingMark{0};
    CxReadWriteLockObject m_ItemLock;
    uint32_t m_SkippedMs = 0;
    uint64_t m_DeleteWaitStamp = 0;
    uint64_t m_ConfigurationStamp = 0;
    bool m_bCommValid = true;
    bool m_bCommReported = false;
    std::atomic<int32_t> m_Starved{0};
    // Set by the "Timer" thread at attach and detach, read by the engine threads that ask whether
    // the item is running.
    std::atomic<CMatrix_Document*> m_pConfiguration{nullptr};
    CMatrix* m_pConfigurationRoot = nullptr;
    CMatrix_Document* m_pRememberedConfiguration = nullptr;
    CxReadWriteLockObject m_TickGate;
    std::mutex m_ReflectLock;
    std::vector<std::pair<std::shared_ptr<IReflectRequest>, uint32_t>> m_ReflectQueue;
    std::mutex m_SecondaryLock;
    std::mutex m_TransmitLock;
    std::recursive_mutex m_SettingsLock;
    CAttributes m_Settings;
    std::deque<CQueued_MessagePtr> m_TransmitQueue;
    std::deque<CQueued_MessagePtr> m_SecondaryQueue;
    std::atomic<bool> m_bSettingsLoaded{false};
    std::string m_PortText;
    std::string m_DisplayName;
    bool m_bWasOpen = true;
    bool m_bTrace = false;
    bool m_bTraceRaw = false;
    uint32_t m_TcpOptions = 0;
    uint32_t m_RetryTimer = 1000;
    uint32_t m_RetryLimit = 10;
    bool m_bDataSeen = false;
    uint32_t m_SetupTimeout = 30000;
    uint32_t m_ReceiveTimeout = 30000;
    int32_t m_TimeoutCountdown = 30000;
    int32_t m_RetryCountdown = 0;
    int32_t m_RetriesLeft = 0;
    std::shared_ptr<CSerial_Connection> m_pTransport;
    const SSerialProtocolInfo* m_pProtocol = nullptr;
    std::shared_ptr<CConnection> m_pConnection;
    std::string m_ConnectionKey;
    std::atomic<int32_t> m_BulkDepth{0};
    // Bulk depth changes, the staging decision with its write, the flush. Held through a send, so
    // a writer beside another thread's send (an acknowledge and a reply meeting) spins, not parks.
    CxBriefMutex m_BulkLock;
    CSerial_AdminItemLink* m_pLinkGroup = nullptr;
    uint64_t m_TickEnd = 0;
    uint64_t m_TickStart = 0;
    std::atomic<uint32_t> m_LongestTick{0};
    std::atomic<int32_t> m_AverageTick{0};
    std::mutex m_ErrorLock;
    std::vector<uint32_t> m_ReportedErrors;
    int m_PortClass = 1;
    EPortKind m_TransportKind = EPortKind::Dummy;
    std::unique_ptr<Strand> m_pStrand;
    asio::io_context* m_pIoContext = nullptr;  // under m_StrandLock
    std::mutex m_StrandLock;
    std::atomic<int32_t> m_PostedDeliveries{0};
};

/// What the communication service and the lifecycle reach of an item (nothing else uses it).
struct CSerial_AdminAccess
{
    static CSerial_AdminItem*& StateNewer(CSerial_AdminItem& item) { return item.m_pStateNewer; }
    static CSerial_AdminItem*& StateOlder(CSerial_AdminItem& item) { return item.m_pStateOlder; }
    static CSerial_AdminItem*& AllNewer(CSerial_AdminItem& item) { return item.m_pAllNewer; }
    static CSerial_AdminItem*& AllOlder(CSerial_AdminItem& item) { return item.m_pAllOlder; }
    static std::atomic<int32_t>& State(CSerial_AdminItem& item) { return item.m_LifecycleState; }
    static std::atomic<int32_t>& TerminatingMark(CSerial_AdminItem& item) { return item.m_TerminatingMark; }
    static uint32_t& SkippedMs(CSerial_AdminItem& item) { return item.m_SkippedMs; }
    static std::atomic<int32_t>& Starved(CSerial_AdminItem& item) { return item.m_Starved; }
    static uint64_t& DeleteWaitStamp(CSerial_AdminItem& item) { return item.m_DeleteWaitStamp; }
    static uint64_t& ConfigurationStamp(CSerial_AdminItem& item) { return item.m_ConfigurationStamp; }
    static std::atomic<CMatrix_Document*>& Configuration(CSerial_AdminItem& item) { return item.m_pConfiguration; }
    static CMatrix*& ConfigurationRoot(CSerial_AdminItem& item) { return item.m_pConfigurationRoot; }
    static std::shared_ptr<CNotificationQueue>& NotificationQueue(CSerial_AdminItem& item)
    {
        return item.m_pNotificationQueue;
    }
    static std::atomic<int32_t>& PostedDeliveries(CSerial_AdminItem& item) { return item.m_PostedDeliveries; }
    static void NoteTick(CSerial_AdminItem& item, uint64_t start, uint64_t end)
    {
        item.m_TickStart = start;
        item.m_TickEnd = end;
        const uint32_t d = static_cast<uint32_t>(end - start);
        if (d > item.m_LongestTick.load(std::memory_order_relaxed))
            item.m_LongestTick.store(d, std::memory_order_relaxed);
        const int64_t average = item.m_AverageTick.load(std::memory_order_relaxed);
        item.m_AverageTick.store(static_cast<int32_t>((average + 10 * static_cast<int64_t>(d)) / 2),
                                 std::memory_order_relaxed);
    }
};
