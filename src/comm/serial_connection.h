// CSerial_Connection: the transport under a port item, and CSerial_Overlapped, its pooled
// requests.
//
// Every port item talks to its device through one transport made from its port text
// (CreateConnection): a serial port, a TCP client, UDP datagrams or a dummy. Each read, write
// and connect is one CSerial_Overlapped request; when the operating system finishes it, the
// request comes back as a completion:
//
//     Read()/Write()/Connect()  --Acquire-->  request issued on the transport's strand
//          completion (asio handler, on the strand)
//            -> owner->DeliverCompletion(transport, request, error)   [item: locks, then]
//                 -> transport.OnCompletion(error, request)
//                      -> owner->OnIoCompletion -> transport.DispatchCompletion
//                           -> OnReadComplete: DeliverBlock/DeliverByte, OnDataReceived,
//                                              RequestRead (owner StartRead -> Read)
//                           -> OnWriteComplete: NotifySendCompleted
//                 -> CSerial_Overlapped::Release(request)
//
// Completions of one transport run one at a time and in order: every asynchronous operation of
// a transport is issued and completed on its own strand of the completion port's io_context.
// Socket and descriptor objects are touched only on that strand; Write and Close may be called
// from any thread and hand their work to the strand. One exception: a write to a connection
// with no write queued, in flight or on its way to the strand is first tried at once on the
// caller's thread (SendAtOnce, non-blocking, under the write lock and the kind's own lock);
// what it does not take is queued as usual, and its completion still arrives on the strand,
// without a wake-up of its own: it is delivered before the next completion the strand runs for
// that transport (a read, a queued write, a close), or else by the completion port's sweep
// within kLateCompletionDelay (one timer of the port's io_context for every such transport).
// A CSendBatch on the caller's thread hands such completions to their strands when it ends (a
// broadcast to many connections sends every octet first, then wakes one I/O thread).
//
// Lifetime: transports are held by shared pointer; every pending operation holds one too, so
// a transport outlives its last completion. ReleaseAndDestroy detaches the owner (waiting for a
// delivery running on another thread) and shuts the transport down; completions that arrive
// afterwards only release their requests.
//
// Standalone use (tests, tools): give the transport an io_context (UseIoContext) and an owner
// derived from ISerial_ConnectionOwner, or a CSerial_CallbackOwner with function objects.
#pragma once

// A standard header before asio's: asio picks its aligned allocation by what the standard library
// announces, and every translation unit must see the same choice.
#include <cstddef>

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "comm/port_text.h"
#include "core/archive.h"
#include "core/read_write_lock.h"

class CSerial_Connection;
class CSerial_Overlapped;

/// Windows error values the transports report (ReportError, request errors) beyond those of
/// platform::WinError.
namespace serial_error {
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kInvalidFunction = 1;
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kBadCommand = 22;
inline constexpr uint32_t kGenFailure = 31;
inline constexpr uint32_t kUnexpectedNetError = 59;
inline constexpr uint32_t kNetnameDeleted = 64;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kOperationAborted = 995;
inline constexpr uint32_t kIoPending = 997;
inline constexpr uint32_t kConnectionRefused = 1225;
inline constexpr uint32_t kConnectionAborted = 1236;
// Socket reasons of a close (the "Disconnected" line).
inline constexpr uint32_t kWsaNetDown = 10050;
inline constexpr uint32_t kWsaConnAborted = 10053;
inline constexpr uint32_t kWsaConnReset = 10054;
}  // namespace serial_error

/// Location codes given to ReportError.
enum ESerialErrorLocation : uint32_t
{
    eeErrWriteCompleted = 1001,
    eeErrTcpCompletion = 1002,
    eeErrUdpCompletion = 1003,
    eeErrSerialOpen = 1004,
    eeErrSerialBind = 1005,
    eeErrWriteIssue = 1006,
    eeErrReadIssue = 1007,
    eeErrReadCompleted = 1008,
    eeErrAcceptIssue = 1009,
};

/// Kinds of overlapped requests.
enum EOverlappedKind : int32_t
{
    eeUnknown = 0,
    eeFree = 1,
    eeWrite = 2,
    eeRead = 3,
    eeAccept = 4,
    eeSocketConnect = 5,  ///< a socket connect ("eeConnect"; named apart from the engine's connect operation)
    eeSocketDisconnect = 6,
    eeTerminate = 7,  ///< posted by the service to stop a worker thread
    eeStatus = 8,
    eeTimer = 9,
    eeJob = 10,
};
/// The port item treats this kind as a reflect request.
inline constexpr int32_t eeReflectRequest = 11;

// ---------------------------------------------------------------------------------------------

/// What a transport calls in the side that owns it: the port item (CSerial_AdminItem) in the
/// engine, a test double or a CSerial_CallbackOwner elsewhere. Every call after Open arrives
/// inside DeliverCompletion, so the owner sees them one at a time. Defaults do nothing (or the
/// plain routing) so that a double overrides only what it watches.
class ISerial_ConnectionOwner
{
public:
    virtual ~ISerial_ConnectionOwner() = default;

    /// Receives every finished request of the transport, on the transport's strand, one at a
    /// time and in completion order; takes over the request. Must end in
    /// transport.OnCompletion(error, request) followed by CSerial_Overlapped::Release(request)
    /// (now or later, in order). The default does exactly that; the port item takes its locks
    /// first.
    virtual void DeliverCompletion(CSerial_Connection& transport, CSerial_Overlapped* request,
                                   uint32_t error);

    /// Routes a completion to the request's own transport (DispatchCompletion).
    virtual void OnIoCompletion(uint32_t error, CSerial_Overlapped* request);
    /// A finished read: forwards to the transport's OnReadComplete.
    virtual void OnReadCompleted(CSerial_Overlapped* request);
    /// A finished write: forwards to the transport's OnWriteComplete.
    virtual void OnWriteCompleted(CSerial_Overlapped* request);

    /// The transport wants its next read; the item answers with transport.Read().
    virtual void StartRead() {}
    /// Received bytes as a block; returns how many were taken (the rest arrives by byte).
    virtual size_t OnReceiveBlock(const uint8_t* data, size_t length, CSerial_Overlapped* request);
    /// One received byte.
    virtual void OnReceiveByte(uint8_t byte, CSerial_Overlapped* request);
    /// After every successful read.
    virtual void OnDataReceived() {}
    /// After every completed write.
    virtual void OnSendCompleted() {}
    /// A serial break was detected on the line (PARMRK marking).
    virtual void OnBreakReceived() {}

    virtual void OnConnected() {}
    virtual void OnDisconnected() {}
    virtual void OnClose() {}
    /// A platform error at `location` (ESerialErrorLocation); 0 and 997 are to be ignored.
    virtual void ReportError(uint32_t location, uint32_t error);

    /// The transport is connecting or opening (the item's timer does not retry meanwhile).
    virtual void SetConnectPending(bool pending);
    virtual bool IsConnectPending() const { return m_connectPending.load(); }

    /// Serial: the protocol's default settings text ("" for none).
    virtual std::string GetDefaultPortSettings() const { return {}; }
    /// Serial: the settings text now in force (given, default, then as applied).
    virtual void SetPortSettingsText(const std::string& text);
    virtual std::string GetPortSettingsText() const;
    /// Serial: last chance to change the line settings before they are applied.
    virtual void AdjustCommState(SSerialSettings& settings) { (void)settings; }

    /// TCP auto-destroy: whether the owner is on its way out (then nothing is done).
    virtual bool IsTerminating() const { return false; }
    /// TCP auto-destroy: the item's "Tcp Options" (bit 0: restart instead of terminate).
    virtual uint32_t GetTcpOptions() const { return 0; }
    /// TCP auto-destroy: restart the item (CSerial_Admin::ItemRestart with the reason).
    virtual void RequestRestart(const char* reason) { (void)reason; }
    /// TCP auto-destroy: terminate the item (CSerial_Admin::ItemTerminate).
    virtual void RequestTerminate() {}

private:
    std::atomic<bool> m_connectPending{false};
    mutable std::mutex m_settingsLock;
    std::string m_portSettingsText;
};

// ---------------------------------------------------------------------------------------------

/// Request statistics of the pool, all taken under the pool's lock.
struct SOverlappedStatistics
{
    int32_t existing = 0;
    int32_t free = 0;
    int32_t inUse = 0;
    int32_t outstandingWrite = 0;
    int32_t outstandingRead = 0;
    int32_t outstandingAccept = 0;
    int32_t outstandingConnect = 0;
    int32_t outstandingOther = 0;
    int32_t badReleases = 0;  ///< releases of requests that were never prepared or already free
    int32_t outstandingTimer = 0;    ///< in use as timers (also counted in outstandingOther)
    int32_t outstandingUnknown = 0;  ///< in use with a kind outside eeWrite..eeJob (also in outstandingOther)
};

/// One overlapped request: kind, transport, owned buffer and the result of the operation.
/// Requests come from a process-wide pool guarded by one lock; every request is on exactly one
/// of its two lists (free, in use).
class CSerial_Overlapped
{
public:
    /// Takes a free request or makes one, links it in use and prepares it for the transport.
    static CSerial_Overlapped* Acquire(CSerial_Connection* connection, EOverlappedKind kind);
    /// Returns the request to the free list: detaches it from its transport, frees the owned
    /// buffer. A null request does nothing; releasing a free one is counted, not fatal.
    static void Release(CSerial_Overlapped* request);

    /// "eeUnknown".."eeJob"; "eeInvalid" for other values.
    static const char* GetKindName(int32_t kind);
    /// '?', 'f', 'w', 'r', 'a', 'c', 'd', 'T', 's', 't', 'j'; '?' for other values.
    static char GetKindLetter(int32_t kind);

    /// Deletes the head of the free list when it was prepared at least 1000 ms ago (one per call).
    static void PurgeIdle();
    /// Deletes every free request, then every request in use (service stop).
    static void PurgeAll();
    /// Clears the transport of every request in use that names it (transport destruction).
    static void DetachConnection(CSerial_Connection* connection);
    /// Traces the transport's number of outstanding requests and its first one.
    static void DumpPending(CSerial_Connection* connection);
    /// One line per request in use.
    static std::string DumpAll();
    static SOverlappedStatistics GetStatistics();
    /// Total bytes handed to the platform for writing / received (statistics, unsynchronised).
    static uint64_t GetBytesSent();
    static uint64_t GetBytesReceived();

    /// The transport the request is attached to, or null (read under the pool's lock).
    CSerial_Connection* GetConnection() const;
    int32_t GetKind() const { return m_kind; }
    int32_t GetPreviousKind() const { return m_previousKind; }
    /// Bytes the operation moved.
    size_t GetBytesTransferred() const { return m_bytes; }
    /// The error the operation finished with (Windows value, 0 for success).
    uint32_t GetError() const { return m_error; }
    /// TCP/UDP: the peer closed or reset the connection; the socket reason (0, 10050, 10053,
    /// 10054). Only meaningful when IsPeerClosed().
    bool IsPeerClosed() const { return m_peerClosed; }
    uint32_t GetCloseReason() const { return m_closeReason; }
    /// Set once the operation has finished (the "Signalled" of the dumps).
    bool IsSignalled() const { return m_signalled.load(); }
    /// When the request was prepared (100-ns units).
    uint64_t GetIssueTime() const { return m_issueTime; }
    const std::string& GetDescription() const { return m_description; }
    void SetDescription(std::string text) { m_description = std::move(text); }
    /// UDP receive: who sent the datagram.
    const SIpv4Endpoint& GetSender() const { return m_sender; }

    /// The block an owned write sends (freed at release).
    const uint8_t* GetBuffer() const { return m_buffer.get(); }
    size_t GetBufferLength() const { return m_bufferLength; }
    /// Write: the octets of the block the caller's thread already sent at once; the queued
    /// write sends the rest.
    size_t GetWriteOffset() const { return m_writeOffset; }
    void SetWriteOffset(size_t octets) { m_writeOffset = std::min(octets, m_bufferLength); }
    /// Write: the octets the queued write sends (from the write offset to the end).
    const uint8_t* GetQueuedPart() const { return m_buffer.get() + m_writeOffset; }
    size_t GetQueuedLength() const { return m_bufferLength - m_writeOffset; }
    void TakeBuffer(std::unique_ptr<uint8_t[]> block, size_t length);

    /// Records the result; the transport calls it when the operation finishes.
    void Complete(uint32_t error, size_t bytes);
    void MarkPeerClosed(uint32_t reason);
    void SetSender(const SIpv4Endpoint& sender) { m_sender = sender; }
    /// Sets the error reported with the completion (a connect done elsewhere, a posted request).
    void SetError(uint32_t error) { m_error = error; }

    CSerial_Overlapped(const CSerial_Overlapped&) = delete;
    CSerial_Overlapped& operator=(const CSerial_Overlapped&) = delete;

private:
    CSerial_Overlapped() = default;
    ~CSerial_Overlapped() = default;
    friend struct SOverlappedPool;

    void Prepare(CSerial_Connection* connection, EOverlappedKind kind);

    CSerial_Overlapped* m_pNext = nullptr;
    CSerial_Overlapped* m_pPrev = nullptr;
    CSerial_Connection* m_pConnection = nullptr;
    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_bufferLength = 0;
    size_t m_writeOffset = 0;
    std::atomic<bool> m_signalled{false};
    int32_t m_kind = eeUnknown;
    int32_t m_previousKind = eeUnknown;
    std::string m_description;
    uint64_t m_issueTime = 0;
    size_t m_bytes = 0;
    uint32_t m_error = 0;
    bool m_peerClosed = false;
    uint32_t m_closeReason = 0;
    SIpv4Endpoint m_sender;
};

// ---------------------------------------------------------------------------------------------

/// The completion ports: the service installs the io_contexts of port A (1) and port B (2) at
/// start, one per I/O thread, and removes them (null) at stop. Transports without an io_context
/// of their own take a strand of one of them when they open, each the next in turn.
void InstallSerialCompletionPort(int selector, asio::io_context* context);
void InstallSerialCompletionPorts(int selector, const std::vector<asio::io_context*>& contexts);
asio::io_context* GetSerialCompletionPort(int selector);

/// The base transport. Its own Open does nothing; the kinds override it.
class CSerial_Connection : public CObject, public std::enable_shared_from_this<CSerial_Connection>
{
    MV_DECLARE_DYNAMIC(CSerial_Connection)

public:
    static constexpr uint32_t kStagingCapacity = 4096;
    static constexpr uint32_t kDefaultReadSize = 4096;
    /// Escaped ("Tunnel") mode: the escape byte and the frame bytes it protects.
    static constexpr uint8_t kEscape = 0xFD;
    static constexpr uint8_t kBeginOfFrame = 0xFE;
    static constexpr uint8_t kEndOfFrame = 0xFF;

    ~CSerial_Connection() override;
    CSerial_Connection(const CSerial_Connection&) = delete;
    CSerial_Connection& operator=(const CSerial_Connection&) = delete;

    // -- Setup -----------------------------------------------------------------------------

    /// Sets the owner (null detaches). Detaching waits for a delivery running on another thread,
    /// so call it without holding a lock that a delivery takes.
    virtual void Attach(ISerial_ConnectionOwner* owner);
    ISerial_ConnectionOwner* GetOwner() const;
    /// Detaches the owner and shuts the transport down; the caller then drops its pointer.
    virtual void ReleaseAndDestroy();
    /// Runs the transport's operations on a strand of `context` (instead of an installed port).
    void UseIoContext(asio::io_context& context);
    /// The same, unless the transport runs on an executor already (an accepted socket).
    void PreferIoContext(asio::io_context& context);
    /// The io_context the transport runs on; null before it has an executor, or when it was given
    /// an executor alone.
    asio::io_context* GetIoContext();
    /// Runs the transport's operations on `executor`, which must be a strand (or serialise its
    /// work like one).
    void UseExecutor(asio::any_io_executor executor);
    /// 1 = port A (default), 2 = port B.
    void SetCompletionPortSelector(int selector) { m_completionPort = selector; }
    int GetCompletionPortSelector() const { return m_completionPort; }
    /// Bytes per read (4096; 8192 for the partner-server datagram port). Before the first read.
    void SetReadSize(uint32_t size);
    uint32_t GetReadSize() const { return m_readSize; }
    void SetEscapedMode(bool on) { m_escapedMode = on; }
    bool IsEscapedMode() const { return m_escapedMode; }
    const std::string& GetName() const { return m_name; }

    // -- Operations of the item -------------------------------------------------------------

    /// Opens the transport with a settings text (serial only; others ignore it).
    virtual void Open(const std::string& settings);
    /// TCP: connect. Base: trace only.
    virtual void Connect();
    /// TCP: reconnect (the item's timer). Base: trace only.
    virtual void Reconnect(bool wasOpen);
    virtual void Close();
    virtual void Shutdown();
    /// Issues the next read (one outstanding per transport). While reads are held, it is only
    /// remembered and issued when the hold ends.
    virtual void Read();
    /// Holds the reads (none is issued until ReleaseReads) and ends the hold, issuing the read
    /// asked for meanwhile. The item of a configured connection holds them until it is listed.
    void HoldReads();
    void ReleaseReads();
    /// A read is waiting for the hold to end.
    bool IsReadHeld() const;
    /// Serial break (1 ms), or the tunnel break frame in escaped mode.
    virtual void SendBreak();
    /// Escaped mode only: the tunnel control frame FF 22 value.
    void SendTunnelControl(uint8_t value);
    /// Sends a copy of the bytes; false when not open or the write could not be issued.
    virtual bool Write(const uint8_t* data, size_t length);
    /// Sends a heap block that passes to the transport.
    virtual bool WriteOwned(std::unique_ptr<uint8_t[]> block, size_t length);
    /// Bulk mode (set by the item before every write): small writes are staged.
    void SetBulkMode(bool on) { m_bulkMode = on; }
    /// Writes what the staging buffer holds.
    void FlushBulk();
    /// Called by the configured connection once the item started. Base: NotifyConnected.
    virtual void NotifyStarted();
    /// Posts a request to the transport's completion path (kind 11 for reflect requests).
    void PostCompletion(CSerial_Overlapped* request);

    // -- Queries ---------------------------------------------------------------------------

    virtual bool IsOpen() const;
    /// Serial ports: reads the line settings now in force; false for other transports.
    virtual bool QuerySerialSettings(SSerialSettings& out) const;
    /// Serial ports: applies line settings; false when the transport is no serial port or the
    /// port refuses them.
    virtual bool ApplySerialSettings(const SSerialSettings& settings);
    /// The file descriptor, -1 when closed.
    int GetHandle() const { return m_handle.load(); }
    /// Issue time of the oldest write still queued or in flight (100-ns units), 0 when none is:
    /// a peer that takes data slower than it is queued keeps this moving back, however often
    /// single writes complete.
    uint64_t GetPendingWriteTime() const { return m_writeProgressTime.load(); }
    /// Bytes issued and not yet written (queued and in flight), and the most there ever were.
    uint64_t GetQueuedOutputBytes() const { return m_queuedBytes.load(); }
    uint64_t GetQueuedOutputPeak() const { return m_queuedPeak.load(); }
    /// Pending output past which a connection is closed (every transport, bytes; 0 = no bound).
    static constexpr uint64_t kDefaultOutputQueueLimit = 4u << 20;
    static void SetOutputQueueLimit(uint64_t bytes);
    static uint64_t GetOutputQueueLimit();
    void ClearPendingWriteTime() { m_writeProgressTime = 0; }
    int32_t GetOutstandingReads() const { return m_outstandingReads.load(); }
    int32_t GetOutstandingWrites() const { return m_outstandingWrites.load(); }
    /// Requests attached to this transport.
    int32_t GetOutstandingCount() const;
    uint32_t GetCompletedReads() const { return m_completedReads.load(); }
    uint32_t GetCompletedWrites() const { return m_completedWrites.load(); }
    void ResetCompletedCounts()
    {
        m_completedReads = 0;
        m_completedWrites = 0;
    }
    uint32_t GetStagedLength() const { return m_stagedLength; }

    /// How long the completion of a write sent at once waits at most for the next completion of
    /// its transport before the completion port's sweep delivers it.
    static constexpr std::chrono::milliseconds kLateCompletionDelay{10};
    /// Past this many octets of writes sent at once with their completions waiting, the next
    /// one's completion is posted to the strand at once (owners that count unsent octets by the
    /// completions see them come back without a delay).
    static constexpr size_t kLateCompletionBytes = 64 * 1024;
    /// Sets the wait of the sweeps armed from now on (tests hold completions with a long one).
    static void SetLateCompletionDelay(std::chrono::milliseconds delay);

    /// While one lives on a thread, the completions of writes that thread sends at once are
    /// handed to their strands when it ends, with one post for all of them, instead of one
    /// post (and an I/O thread's wake-up) after each write. Per connection they still complete
    /// in order: the strand delivers them before any later write of that connection. Nested
    /// batches hand theirs to the outermost one. Not for a thread that then waits for those
    /// completions.
    class CSendBatch
    {
    public:
        CSendBatch();
        ~CSendBatch();
        CSendBatch(const CSendBatch&) = delete;
        CSendBatch& operator=(const CSendBatch&) = delete;

    private:
        friend class CSerial_Connection;
        static thread_local CSendBatch* s_current;
        CSendBatch* m_outer;
        std::vector<std::shared_ptr<CSerial_Connection>> m_due;  // connections with a delivery held back
    };

    // -- Completion path (called by the owner's delivery) ------------------------------------

    /// Counts the completion and hands it to the owner's OnIoCompletion.
    void OnCompletion(uint32_t error, CSerial_Overlapped* request);
    /// Routes by kind: reads to the owner's OnReadCompleted, writes to OnWriteCompleted.
    virtual void DispatchCompletion(uint32_t error, CSerial_Overlapped* request);
    /// Delivers the bytes of a finished read (null: only asks for the next read).
    virtual void OnReadComplete(CSerial_Overlapped* request);
    virtual void OnWriteComplete(CSerial_Overlapped* request);

protected:
    explicit CSerial_Connection(std::string name);

    friend class CSerial_Overlapped;
    friend struct SOverlappedPool;

    virtual void NotifyConnected();
    virtual void NotifyDisconnected();
    void RequestRead();
    size_t DeliverBlock(const uint8_t* data, size_t length, CSerial_Overlapped* request);
    void DeliverByte(uint8_t byte, CSerial_Overlapped* request);
    void NotifySendCompleted();
    void ReportError(uint32_t location, uint32_t error);
    void SetOwnerConnectPending(bool pending);

    /// Delivers bytes received in escaped mode or plain.
    void DeliverReceived(const uint8_t* data, size_t length, CSerial_Overlapped* request);
    /// The bytes of a successful read (possibly none); the base delivers them. A kind whose
    /// line carries more than bytes (breaks) puts those between them.
    virtual void DeliverRead(const uint8_t* data, size_t length, CSerial_Overlapped* request);

    // Write paths (the write lock is held).
    bool WriteCopy(const uint8_t* data, size_t length);
    bool IssueWrite(std::unique_ptr<uint8_t[]> block, size_t length);
    bool AppendBulk(const uint8_t* data, std::unique_ptr<uint8_t[]> owned, size_t length);
    void FlushBulkLocked();
    bool SendTunnelFrame(const uint8_t* payload, size_t length);
    bool WritePath(const uint8_t* data, std::unique_ptr<uint8_t[]> owned, size_t length);

    /// Sets the handle to -1; returns the old one (one closer wins).
    int ExchangeHandle(int handle) { return m_handle.exchange(handle); }
    void SetOpen(bool open)
    {
        if (open)
            m_outputOverflow = false;
        m_open = open;
    }
    bool IsOpenFlag() const { return m_open.load(); }
    void SetName(std::string name) { m_name = std::move(name); }

    /// The executor every asynchronous operation runs on; made from the installed port when
    /// none was given. Null executor when neither exists.
    asio::any_io_executor GetExecutor();
    /// Runs `work` on the strand (at once when already on it).
    void RunOnStrand(std::function<void()> work);
    /// Hands a finished request to the owner's delivery (on the strand), or releases it.
    void CompleteRequest(CSerial_Overlapped* request, uint32_t error);

    // Hooks of the kinds for the platform object (run on the strand).
    /// Starts one read of `size` bytes into `buffer` for the request.
    virtual void StartAsyncRead(CSerial_Overlapped* request, uint8_t* buffer, size_t size);
    /// Starts one write of the request's buffer, from its write offset on.
    virtual void StartAsyncWrite(CSerial_Overlapped* request);
    /// Tries a write at once on the caller's thread without blocking; returns the octets the
    /// platform took (0: none, the write is queued as usual). Called under the write lock and
    /// only while no earlier write is queued, in flight or on its way. Base: 0 (always queued).
    virtual size_t SendAtOnce(const uint8_t* data, size_t length);
    /// Cancels and closes the platform object (the handle was already exchanged with -1).
    virtual void ClosePlatformObject();
    /// Serial line break on or off; false when the line cannot do it.
    virtual bool SetBreakSignal(bool on);

    /// Called on the strand: queues the write and starts it when none is in flight.
    void QueueWrite(CSerial_Overlapped* request);
    /// A write in flight finished (`bytes` of its queued part): delivers it and starts the next
    /// one.
    void OnAsyncWriteDone(CSerial_Overlapped* request, uint32_t error, size_t bytes);
    /// Fails the writes that were queued but not started (after close).
    void AbortQueuedWrites();
    /// Strand: the oldest queued write's issue time becomes the progress time.
    void NoteOldestQueuedWrite();
    /// A write of `length` more bytes passes the output bound: traces once and closes.
    bool RefuseOverLimit(size_t length);

    uint8_t* ReadBuffer();

public:
    /// The identity of an object in trace lines and reports ("%08x").
    static uint32_t TraceId(const void* object);

private:
    void AttachOverlapped(CSerial_Overlapped* request);
    void DetachOverlapped(CSerial_Overlapped* request);
    /// The completion port's sweep of completions of writes sent at once (one per io_context).
    class CLateCompletions;

    /// A write sent whole at once: its completion waits for the transport's next completion on
    /// the strand or the sweep (or, with no known io_context, is posted to the strand now), or
    /// goes to the strand when the thread's send batch ends.
    void CompleteSentAtOnce(CSerial_Overlapped* request);
    /// Hands one finished request to the owner's delivery (strand), or releases it.
    void DeliverToOwner(CSerial_Overlapped* request, uint32_t error);
    /// Strand: completes the writes sent at once, oldest first. Called before any other write
    /// of the connection completes, so completions keep the order of the writes.
    void DeliverSentAtOnce();
    void CloseHandle(const char* operation);

    std::atomic<ISerial_ConnectionOwner*> m_pOwner{nullptr};
    std::recursive_mutex m_deliveryLock;  // held by every delivery and by Attach
    std::atomic<int32_t> m_outstandingReads{0};
    std::atomic<int32_t> m_outstandingWrites{0};
    std::atomic<uint64_t> m_writeProgressTime{0};
    std::atomic<uint64_t> m_queuedBytes{0};
    std::atomic<uint64_t> m_queuedPeak{0};
    std::atomic<bool> m_outputOverflow{false};  // closed for its output; until it opens again
    std::atomic<uint32_t> m_completedReads{0};
    std::atomic<uint32_t> m_completedWrites{0};
    bool m_escapedMode = false;
    bool m_escapePending = false;  // receive side; survives from one block to the next
    std::atomic<bool> m_open{false};
    bool m_bulkMode = false;
    uint32_t m_stagedLength = 0;
    std::unique_ptr<uint8_t[]> m_staging;
    int32_t m_requestCount = 0;  // requests attached (pool lock)
    int m_completionPort = 1;
    std::string m_name;
    std::atomic<int> m_handle{-1};
    std::unique_ptr<uint8_t[]> m_readBuffer;
    uint32_t m_readSize = kDefaultReadSize;
    CxReadWriteLockObject m_writeLock;
    mutable std::mutex m_readHoldLock;
    bool m_readsHeld = false;    // HoldReads until ReleaseReads
    bool m_readWaiting = false;  // a Read came while held

    std::mutex m_executorLock;
    asio::any_io_executor m_executor;
    asio::io_context* m_ioContext = nullptr;  // the context of m_executor, when known
    // Strand only: writes queued behind the one in flight.
    std::deque<CSerial_Overlapped*> m_writeQueue;
    bool m_writeInFlight = false;
    // Writes handed to the strand and not finished (on their way, queued or in flight); raised
    // under the write lock, so a writer holding it that reads 0 has nothing ahead of it.
    std::atomic<int32_t> m_writesPending{0};
    // Writes sent whole at once whose completions are not delivered yet, in the order sent;
    // every one was sent before every write still pending.
    mutable std::mutex m_sentAtOnceLock;  // leaf
    std::deque<CSerial_Overlapped*> m_sentAtOnce;  // m_sentAtOnceLock
    bool m_sentAtOnceDue = false;    // m_sentAtOnceLock: a delivery is posted or held by a batch
    bool m_sentAtOnceSwept = false;  // m_sentAtOnceLock: handed to the completion port's sweep
    bool m_sentAtOnceDelivering = false;  // m_sentAtOnceLock: a thread hands them on now
    size_t m_sentAtOnceBytes = 0;    // m_sentAtOnceLock: octets of the writes in m_sentAtOnce
};

/// Makes the transport a port text asks for (unattached, not open), or null with a trace line
/// for a refused text.
std::shared_ptr<CSerial_Connection> CreateConnection(std::string_view portText,
                                                     std::string* error = nullptr);

// ---------------------------------------------------------------------------------------------

/// An owner made of function objects, for using a transport without a port item. Reads go on
/// by themselves; all functions are optional and run inside the transport's deliveries.
class CSerial_CallbackOwner : public ISerial_ConnectionOwner
{
public:
    std::function<void(const uint8_t* data, size_t length)> onReceive;
    std::function<void()> onConnected;
    std::function<void()> onDisconnected;
    std::function<void()> onClose;
    std::function<void()> onSendCompleted;
    std::function<void()> onBreak;
    std::function<void(uint32_t location, uint32_t error)> onError;

    /// Attaches itself to the transport (kept by weak pointer for the next reads).
    void Bind(const std::shared_ptr<CSerial_Connection>& transport);

    void StartRead() override;
    size_t OnReceiveBlock(const uint8_t* data, size_t length, CSerial_Overlapped* request) override;
    void OnConnected() override;
    void OnDisconnected() override;
    void OnClose() override;
    void OnSendCompleted() override;
    void OnBreakReceived() override;
    void ReportError(uint32_t location, uint32_t error) override;

private:
    std::weak_ptr<CSerial_Connection> m_transport;
};
