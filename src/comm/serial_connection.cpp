/*
 * Moves octets between an owner object and a transport, with a pooled request standing for each
 * read or write under way. A write is tried at once on the caller's thread when nothing is
 * pending; what is left goes to a queue that the connection's strand works off one write at a
 * time. Completions return through the delivery lock to the owner, whose default handlers lead
 * back into the connection, and the request then goes back to the pool. A finished read asks the
 * owner for the next one, which keeps the read loop going until the handle becomes -1. An owner
 * must be attached and an executor available before I/O starts, since completions without an owner
 * are dropped and strand work without an executor does not run.
 */
#include "comm/serial_connection.h"

#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "comm/dummy_transport.h"
#include "comm/network_transport.h"
#include "comm/serial_port_transport.h"
#include "comm/tunnel.h"
#include "core/precise_clock.h"
#include "core/trace.h"

MV_IMPLEMENT_DYNAMIC(CSerial_Connection, CObject)

// =============================================================================================
// Owner defaults

void ISerial_ConnectionOwner::DeliverCompletion(CSerial_Connection& transport,
                                                CSerial_Overlapped* request, uint32_t error)
{
    // The request goes back to the pool as soon as OnCompletion returns, so handlers must not keep
    // the pointer or its buffer. DeliverToOwner leaves the release to this method, so an override
    // takes over that duty.
    transport.OnCompletion(error, request);
    CSerial_Overlapped::Release(request);
}

void ISerial_ConnectionOwner::OnIoCompletion(uint32_t error, CSerial_Overlapped* request)
{
    // The connection is looked up through the request because a request can outlive its
    // connection: DetachConnection then has cleared the pointer, and the completion ends here.
    // OnReadCompleted and OnWriteCompleted follow the same rule.
    if (CSerial_Connection* connection = request ? request->GetConnection() : nullptr)
        connection->DispatchCompletion(error, request);
}

void ISerial_ConnectionOwner::OnReadCompleted(CSerial_Overlapped* request)
{
    if (CSerial_Connection* connection = request ? request->GetConnection() : nullptr)
        connection->OnReadComplete(request);
}

void ISerial_ConnectionOwner::OnWriteCompleted(CSerial_Overlapped* request)
{
    if (CSerial_Connection* connection = request ? request->GetConnection() : nullptr)
        connection->OnWriteComplete(request);
}

// Returning 0 claims nothing, which makes DeliverReceived pass the same octets one by one to
// OnReceiveByte.
size_t ISerial_ConnectionOwner::OnReceiveBlock(const uint8_t*, size_t, CSerial_Overlapped*) { return 0; }
void ISerial_ConnectionOwner::OnReceiveByte(uint8_t, CSerial_Overlapped*) {}
void ISerial_ConnectionOwner::ReportError(uint32_t, uint32_t) {}
void ISerial_ConnectionOwner::SetConnectPending(bool pending) { m_connectPending = pending; }

void ISerial_ConnectionOwner::SetPortSettingsText(const std::string& text)
{
    std::lock_guard guard(m_settingsLock);
    m_portSettingsText = text;
}

std::string ISerial_ConnectionOwner::GetPortSettingsText() const
{
    std::lock_guard guard(m_settingsLock);
    return m_portSettingsText;
}

// =============================================================================================
// Request pool

namespace {

std::atomic<uint64_t> g_BytesSent{0};
std::atomic<uint64_t> g_BytesReceived{0};
std::atomic<uint64_t> g_OutputQueueLimit{CSerial_Connection::kDefaultOutputQueueLimit};

constexpr const char* kKindNames[] = {"eeUnknown", "eeFree",      "eeWrite",     "eeRead",
                                      "eeAccept",  "eeConnect",   "eeDisconnect", "eeTerminate",
                                      "eeStatus",  "eeTimer",     "eeJob"};
// Runs parallel to kKindNames and is indexed by the same kind value: position 3 gives "eeRead" and
// 'r'. A new kind needs an entry at the same place in both tables and a higher kKindCount, which
// bounds both lookups.
constexpr char kKindLetters[] = "?fwracdTstj";
constexpr int32_t kKindCount = 11;

}  // namespace

struct SOverlappedPool
{
    // Guards both lists, the statistics, each request's connection pointer and the connections'
    // m_requestCount, because Prepare and Release call AttachOverlapped and DetachOverlapped while
    // holding it. Nothing called under it may acquire or release a request.
    std::mutex lock;
    // Two doubly linked lists; a request is on exactly one of them.
    CSerial_Overlapped* freeHead = nullptr;
    CSerial_Overlapped* freeTail = nullptr;
    CSerial_Overlapped* usedHead = nullptr;
    CSerial_Overlapped* usedTail = nullptr;
    SOverlappedStatistics stats;

    static SOverlappedPool& Get()
    {
        static SOverlappedPool* pool = new SOverlappedPool;  // lives to the end of the process
        return *pool;
    }

    static void Link(CSerial_Overlapped*& head, CSerial_Overlapped*& tail, CSerial_Overlapped* r)
    {
        // Appending at the tail keeps the used list in order of acquisition and the free list in
        // order of release. The head of the free list is therefore the request that was given back
        // longest ago.
        r->m_pNext = nullptr;
        r->m_pPrev = tail;
        if (tail)
            tail->m_pNext = r;
        else
            head = r;
        tail = r;
    }

    static void Unlink(CSerial_Overlapped*& head, CSerial_Overlapped*& tail, CSerial_Overlapped* r)
    {
        if (r->m_pPrev)
            r->m_pPrev->m_pNext = r->m_pNext;
        else
            head = r->m_pNext;
        if (r->m_pNext)
            r->m_pNext->m_pPrev = r->m_pPrev;
        else
            tail = r->m_pPrev;
        r->m_pNext = r->m_pPrev = nullptr;
    }

    int32_t* GroupCounter(int32_t kind)
    {
        switch (kind) {
        case eeWrite: return &stats.outstandingWrite;
        case eeRead: return &stats.outstandingRead;
        case eeAccept: return &stats.outstandingAccept;
        case eeSocketConnect: return &stats.outstandingConnect;
        default: return &stats.outstandingOther;
        }
    }

    // A request of `kind` comes into use (+1) or leaves it (-1).
    void CountInUse(int32_t kind, int32_t delta)
    {
        *GroupCounter(kind) += delta;
        // A timer is counted twice on purpose of the totals: once in outstandingOther through
        // GroupCounter's default case and once here. Kinds outside the range from eeWrite to eeJob
        // are likewise counted in both outstandingOther and outstandingUnknown.
        if (kind == eeTimer)
            stats.outstandingTimer += delta;
        else if (kind < eeWrite || kind > eeJob)
            stats.outstandingUnknown += delta;
    }

    static void DeleteRequest(CSerial_Overlapped* r) { delete r; }
};

// Reuses the head of the free list and allocates only when that list is empty, so the pool grows
// to the highest number of requests in use at one time. The caller owns the result until it is
// released or handed to the completion path.
CSerial_Overlapped* CSerial_Overlapped::Acquire(CSerial_Connection* connection, EOverlappedKind kind)
{
    SOverlappedPool& pool = SOverlappedPool::Get();
    std::lock_guard guard(pool.lock);
    CSerial_Overlapped* request = pool.freeHead;
    if (request) {
        SOverlappedPool::Unlink(pool.freeHead, pool.freeTail, request);
        --pool.stats.free;
    } else {
        request = new CSerial_Overlapped;
        ++pool.stats.existing;
    }
    ++pool.stats.inUse;
    SOverlappedPool::Link(pool.usedHead, pool.usedTail, request);
    request->Prepare(connection, kind);
    pool.CountInUse(kind, 1);
    return request;
}

// Under the pool lock.
void CSerial_Overlapped::Prepare(CSerial_Connection* connection, EOverlappedKind kind)
{
    // A reused request still carries its last operation's state, so every field a completion reads
    // is reset here. The kind must be stored before AttachOverlapped is called, because that
    // method picks the counter to raise by GetKind.
    m_signalled = false;
    m_buffer.reset();
    m_bufferLength = 0;
    m_writeOffset = 0;
    m_pConnection = connection;
    m_kind = kind;
    m_issueTime = GetPreciseTime();
    if (connection)
        connection->AttachOverlapped(this);
    m_bytes = 0;
    m_error = 0;
    m_peerClosed = false;
    m_closeReason = 0;
    m_sender = SIpv4Endpoint{};
    m_description.clear();
}

void CSerial_Overlapped::Release(CSerial_Overlapped* request)
{
    if (!request)
        return;
    SOverlappedPool& pool = SOverlappedPool::Get();
    // Declared outside the locked block so that the data block is freed after the pool lock is
    // gone, which keeps the time under the lock short.
    std::unique_ptr<uint8_t[]> buffer;
    {
        std::lock_guard guard(pool.lock);
        if (request->m_kind == eeFree || request->m_kind == eeUnknown) {
            // Already on the free list: moving it again would break both lists.
            ++pool.stats.badReleases;
            return;
        }
        request->m_description.clear();
        // The order matters: the statistics need the kind in use, and DetachOverlapped goes by the
        // previous kind because m_kind is already eeFree by then. Recording the previous kind
        // later would lower the wrong counter of the connection.
        pool.CountInUse(request->m_kind, -1);
        request->m_previousKind = request->m_kind;
        request->m_kind = eeFree;
        if (request->m_pConnection)
            request->m_pConnection->DetachOverlapped(request);
        request->m_pConnection = nullptr;
        buffer = std::move(request->m_buffer);
        request->m_bufferLength = 0;
        SOverlappedPool::Unlink(pool.usedHead, pool.usedTail, request);
        SOverlappedPool::Link(pool.freeHead, pool.freeTail, request);
        ++pool.stats.free;
        --pool.stats.inUse;
    }
}

const char* CSerial_Overlapped::GetKindName(int32_t kind)
{
    return kind >= 0 && kind < kKindCount ? kKindNames[kind] : "eeInvalid";
}

char CSerial_Overlapped::GetKindLetter(int32_t kind)
{
    return kind >= 0 && kind < kKindCount ? kKindLetters[kind] : '?';
}

void CSerial_Overlapped::PurgeIdle()
{
    SOverlappedPool& pool = SOverlappedPool::Get();
    CSerial_Overlapped* victim = nullptr;
    {
        std::lock_guard guard(pool.lock);
        CSerial_Overlapped* head = pool.freeHead;
        // Frees at most one request per call, so a periodic caller shrinks the pool slowly. The
        // age counts from m_issueTime, which Prepare sets on acquisition, not from the release: a
        // request issued 3 seconds ago and given back just now already passes the one-second test.
        if (!head || GetPreciseTime() - head->m_issueTime < 1000 * kTicksPerMillisecond)
            return;
        SOverlappedPool::Unlink(pool.freeHead, pool.freeTail, head);
        --pool.stats.free;
        --pool.stats.existing;
        victim = head;
    }
    SOverlappedPool::DeleteRequest(victim);
}

void CSerial_Overlapped::PurgeAll()
{
    SOverlappedPool& pool = SOverlappedPool::Get();
    std::lock_guard guard(pool.lock);
    // The used list is emptied too, so this must run when no operation, queue or handler still
    // holds a request. The loop steps to the next request before deleting the current one, and the
    // tails are reset afterwards because the lists are not unlinked node by node.
    for (CSerial_Overlapped** head : {&pool.freeHead, &pool.usedHead}) {
        while (CSerial_Overlapped* r = *head) {
            *head = r->m_pNext;
            if (r->m_pConnection && r->m_kind != eeFree)
                r->m_pConnection->DetachOverlapped(r);
            SOverlappedPool::DeleteRequest(r);
            --pool.stats.existing;
        }
    }
    pool.freeTail = pool.usedTail = nullptr;
    pool.stats.free = pool.stats.inUse = 0;
}

void CSerial_Overlapped::DetachConnection(CSerial_Connection* connection)
{
    SOverlappedPool& pool = SOverlappedPool::Get();
    std::lock_guard guard(pool.lock);
    // Requests stay on the used list, since whoever holds them still has to release them. With the
    // pointer cleared, that later release no longer touches the counters of a connection that is
    // gone.
    for (CSerial_Overlapped* r = pool.usedHead; r; r = r->m_pNext)
        if (r->m_pConnection == connection)
            r->m_pConnection = nullptr;
}

void CSerial_Overlapped::DumpPending(CSerial_Connection* connection)
{
    if (!connection)
        return;
    SOverlappedPool& pool = SOverlappedPool::Get();
    std::string line;
    int32_t count = 0;
    {
        std::lock_guard guard(pool.lock);
        // The count belongs to the pool lock, so it is read together with the list. The text is
        // only built here and traced after the lock is released.
        count = connection->m_requestCount;
        for (CSerial_Overlapped* r = pool.usedHead; r; r = r->m_pNext) {
            if (r->m_pConnection != connection)
                continue;
            char text[512];
            std::snprintf(text, sizeof text, "\v    Pending Overlapped %08x: %s - %s%s %s\r\n",
                          CSerial_Connection::TraceId(r), connection->GetName().c_str(),
                          GetKindName(r->m_kind), r->IsSignalled() ? ".Signalled" : "",
                          r->m_description.c_str());
            line = text;
            // The used list is in order of acquisition, so the first match is the connection's
            // oldest request; the count tells how many there are in all.
            break;
        }
    }
    TracePlain("\v - Pending: %d\r\n", count);
    if (!line.empty())
        TracePlain("%s", line.c_str());
}

std::string CSerial_Overlapped::DumpAll()
{
    SOverlappedPool& pool = SOverlappedPool::Get();
    std::lock_guard guard(pool.lock);
    std::string out;
    for (CSerial_Overlapped* r = pool.usedHead; r; r = r->m_pNext) {
        char text[512];
        // The name is padded or cut to exactly 40 columns so that the kinds line up. A description
        // too long for the buffer is cut short by snprintf.
        std::snprintf(text, sizeof text, " %08x: %-40.40s - %s%s %s\r\n",
                      CSerial_Connection::TraceId(r),
                      r->m_pConnection ? r->m_pConnection->GetName().c_str() : "???",
                      GetKindName(r->m_kind), r->IsSignalled() ? ".Signalled" : "",
                      r->m_description.c_str());
        out += text;
    }
    return out;
}

SOverlappedStatistics CSerial_Overlapped::GetStatistics()
{
    SOverlappedPool& pool = SOverlappedPool::Get();
    std::lock_guard guard(pool.lock);
    return pool.stats;
}

uint64_t CSerial_Overlapped::GetBytesSent() { return g_BytesSent.load(); }
uint64_t CSerial_Overlapped::GetBytesReceived() { return g_BytesReceived.load(); }

CSerial_Connection* CSerial_Overlapped::GetConnection() const
{
    // Release and DetachConnection change this pointer under the pool lock from other threads, so
    // the read takes it as well. Code that already holds the pool lock must read m_pConnection
    // directly instead.
    std::lock_guard guard(SOverlappedPool::Get().lock);
    return m_pConnection;
}

void CSerial_Overlapped::TakeBuffer(std::unique_ptr<uint8_t[]> block, size_t length)
{
    m_buffer = std::move(block);
    // A null block gets length 0 whatever the caller passed, so the length never promises octets
    // that are not there.
    m_bufferLength = m_buffer ? length : 0;
}

void CSerial_Overlapped::Complete(uint32_t error, size_t bytes)
{
    // The first error stays. A request completed with error 5 and completed again with 0 still
    // reports 5, which PostCompletion relies on when it completes with 0 and then delivers
    // GetError. The octet count, in contrast, is overwritten each time.
    if (m_error == 0)
        m_error = error;
    m_bytes = bytes;
    m_signalled = true;
}

void CSerial_Overlapped::MarkPeerClosed(uint32_t reason)
{
    m_peerClosed = true;
    m_closeReason = reason;
}

// =============================================================================================
// Completion ports

namespace {
std::mutex g_PortLock;
std::vector<asio::io_context*> g_Ports[2];
size_t g_NextPort[2] = {0, 0};
}  // namespace

void InstallSerialCompletionPort(int selector, asio::io_context* context)
{
    // A null context installs an empty list, after which GetSerialCompletionPort returns null for
    // this selector.
    InstallSerialCompletionPorts(selector, context ? std::vector<asio::io_context*>{context}
                                                   : std::vector<asio::io_context*>{});
}

void InstallSerialCompletionPorts(int selector, const std::vector<asio::io_context*>& contexts)
{
    if (selector < 1 || selector > 2)
        return;
    std::lock_guard guard(g_PortLock);
    // The new list affects connections that pick their executor later; GetExecutor keeps a choice
    // once it is made. The contexts are held as plain pointers, so they must outlive their use
    // here and by the connections.
    g_Ports[selector - 1] = contexts;
    g_NextPort[selector - 1] = 0;
}

asio::io_context* GetSerialCompletionPort(int selector)
{
    if (selector < 1 || selector > 2)
        return nullptr;
    std::lock_guard guard(g_PortLock);
    const std::vector<asio::io_context*>& contexts = g_Ports[selector - 1];
    if (contexts.empty())
        return nullptr;
    // Connections are spread over the contexts in turn. With three contexts and the counter at 4,
    // index 1 is used and the counter moves to 5.
    return contexts[g_NextPort[selector - 1]++ % contexts.size()];
}

// =============================================================================================
// Transport base

uint32_t CSerial_Connection::TraceId(const void* object)
{
    // Keeps the low 32 bits of the address. On a 64-bit platform two objects can share an id, so
    // it serves for matching trace lines and not as a key.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
}

CSerial_Connection::CSerial_Connection(std::string name) : m_name(std::move(name))
{
    TracePlain("   $$ %08x CSerial_Connection::Created(%s) \v", TraceId(this), m_name.c_str());
}

CSerial_Connection::~CSerial_Connection()
{
    TracePlain("   $$ %08x CSerial_Connection::Destruct() - %s", TraceId(this), m_name.c_str());
    m_open = false;
    ExchangeHandle(-1);
    // Must come before the releases below: with the connection pointer cleared, Release skips
    // DetachOverlapped and leaves the counters of this half-destroyed object alone.
    CSerial_Overlapped::DetachConnection(this);
    // Requests still queued behind a write hold no completion handler; give them back.
    for (CSerial_Overlapped* request : m_writeQueue)
        CSerial_Overlapped::Release(request);
    m_writeQueue.clear();
    for (CSerial_Overlapped* request : m_sentAtOnce)
        CSerial_Overlapped::Release(request);
    m_sentAtOnce.clear();
}

void CSerial_Connection::Attach(ISerial_ConnectionOwner* owner)
{
    // Taking the delivery lock makes this wait for a completion being delivered on another thread.
    // Once it returns, DeliverToOwner no longer hands completions to the former owner. The
    // notification methods read the pointer without this lock.
    std::lock_guard guard(m_deliveryLock);
    m_pOwner = owner;
}

ISerial_ConnectionOwner* CSerial_Connection::GetOwner() const { return m_pOwner.load(); }

void CSerial_Connection::ReleaseAndDestroy()
{
    // The owner is detached first so that the writes aborted by Shutdown go straight back to the
    // pool instead of reaching an owner that has let go of this connection.
    Attach(nullptr);
    Shutdown();
}

void CSerial_Connection::UseIoContext(asio::io_context& context)
{
    std::lock_guard guard(m_executorLock);
    // Replaces an earlier choice, so this belongs before the first operation: work already sent to
    // the old strand would no longer be serialized with work on the new one. PreferIoContext
    // differs in that it keeps an executor already chosen.
    m_executor = asio::make_strand(context);
    m_ioContext = &context;
}

void CSerial_Connection::PreferIoContext(asio::io_context& context)
{
    std::lock_guard guard(m_executorLock);
    if (!m_executor) {
        m_executor = asio::make_strand(context);
        m_ioContext = &context;
    }
}

asio::io_context* CSerial_Connection::GetIoContext()
{
    std::lock_guard guard(m_executorLock);
    // Null for an executor set through UseExecutor, because its context is not known.
    // CompleteSentAtOnce then posts its own delivery instead of using the context's shared timer.
    return m_executor ? m_ioContext : nullptr;
}

void CSerial_Connection::SetReadSize(uint32_t size)
{
    // The size is fixed once the read buffer exists, because StartAsyncRead and OnReadComplete use
    // m_readSize as that buffer's length. A size of 0 or above 65536 is ignored and the old value
    // stays.
    if (m_readBuffer || size == 0 || size > 65536)
        return;
    m_readSize = size;
}

void CSerial_Connection::UseExecutor(asio::any_io_executor executor)
{
    std::lock_guard guard(m_executorLock);
    m_executor = std::move(executor);
    m_ioContext = nullptr;
}

asio::any_io_executor CSerial_Connection::GetExecutor()
{
    std::lock_guard guard(m_executorLock);
    if (!m_executor) {
        // The executor is chosen on first need and then kept, so all work of the connection shares
        // one strand. Without an installed context the result stays empty, and the next call tries
        // again.
        if (asio::io_context* context = GetSerialCompletionPort(m_completionPort)) {
            m_executor = asio::make_strand(*context);
            m_ioContext = context;
        }
    }
    return m_executor;
}

void CSerial_Connection::RunOnStrand(std::function<void()> work)
{
    asio::any_io_executor executor = GetExecutor();
    std::shared_ptr<CSerial_Connection> self = weak_from_this().lock();
    // The work is dropped without notice when there is no executor or no shared owner of this
    // object, which includes the time of its destruction. Callers that hold a request check both
    // beforehand, as Read and IssueWrite do, or the request would stay in use.
    if (!executor || !self)
        return;
    // The captured self keeps the connection alive until the work has run, so the work itself may
    // capture a plain this. On the strand already, dispatch may run the work before it returns, so
    // callers must finish their own state changes first.
    asio::dispatch(executor, [self, work = std::move(work)]() { work(); });
}

void CSerial_Connection::CompleteRequest(CSerial_Overlapped* request, uint32_t error)
{
    DeliverSentAtOnce();  // writes sent at once came earlier; their completions go first
    DeliverToOwner(request, error);
}

void CSerial_Connection::DeliverToOwner(CSerial_Overlapped* request, uint32_t error)
{
    // Held during the whole owner call, so completions reach the owner one at a time even when
    // they come from different threads, and Attach cannot swap the owner in the middle of one.
    std::lock_guard guard(m_deliveryLock);
    ISerial_ConnectionOwner* owner = m_pOwner.load();
    if (!owner) {
        CSerial_Overlapped::Release(request);
        return;
    }
    owner->DeliverCompletion(*this, request, error);
}

void CSerial_Connection::AttachOverlapped(CSerial_Overlapped* request)
{
    if (request->GetKind() == eeRead) {
        ++m_outstandingReads;
    } else if (request->GetKind() == eeWrite) {
        ++m_outstandingWrites;
    }
    // Runs under the pool lock, called from Prepare, which is what protects m_requestCount.
    ++m_requestCount;
}

void CSerial_Connection::DetachOverlapped(CSerial_Overlapped* request)
{
    // Release has already set the kind to eeFree when it calls this, so the previous kind tells
    // which counter to lower. A counter already at 0 is traced and left alone, since lowering it
    // further would make the count meaningless.
    if (request->GetPreviousKind() == eeRead) {
        if (m_outstandingReads.load() == 0)
            TracePlain("\v~CACSerial_Connection::DetachOverlapped.OverlappedRead miscount\v");
        else
            --m_outstandingReads;
    } else if (request->GetPreviousKind() == eeWrite) {
        if (m_outstandingWrites.load() == 0)
            TracePlain("\v~CACSerial_Connection::DetachOverlapped.OverlappedWrite miscount\v");
        else
            --m_outstandingWrites;
    }
    if (m_requestCount > 0)
        --m_requestCount;
}

int32_t CSerial_Connection::GetOutstandingCount() const
{
    // A write sent at once is with the platform: its completion waiting for the strand (up to
    // kLateCompletionDelay) does not count as a pending write to the drivers' flow control.
    size_t waiting = 0;
    {
        std::lock_guard guard(m_sentAtOnceLock);
        waiting = m_sentAtOnce.size();
    }
    std::lock_guard guard(SOverlappedPool::Get().lock);
    // The two locks are taken one after the other, so the numbers can be from different moments.
    // With 3 requests and 2 waiting the result is 1; if both waiting ones are released between the
    // two reads, 1 - 2 would give -1, which is raised to 0.
    return std::max<int32_t>(0, m_requestCount - static_cast<int32_t>(waiting));
}

uint8_t* CSerial_Connection::ReadBuffer()
{
    // One buffer serves all reads of the connection, so a new read may start only after the octets
    // of the last one have been delivered. Allocating it also freezes the read size.
    if (!m_readBuffer)
        m_readBuffer = std::make_unique<uint8_t[]>(m_readSize);
    return m_readBuffer.get();
}

// -- Owner calls ----------------------------------------------------------------------------

void CSerial_Connection::NotifyConnected()
{
    if (ISerial_ConnectionOwner* owner = GetOwner())
        owner->OnConnected();
}

void CSerial_Connection::NotifyDisconnected()
{
    if (ISerial_ConnectionOwner* owner = GetOwner())
        owner->OnDisconnected();
}

void CSerial_Connection::NotifyStarted() { NotifyConnected(); }

void CSerial_Connection::RequestRead()
{
    if (ISerial_ConnectionOwner* owner = GetOwner())
        owner->StartRead();
}

size_t CSerial_Connection::DeliverBlock(const uint8_t* data, size_t length, CSerial_Overlapped* request)
{
    ISerial_ConnectionOwner* owner = GetOwner();
    // Without an owner the whole block counts as taken, which ends the loop in DeliverReceived
    // without the octet-by-octet pass.
    return owner ? owner->OnReceiveBlock(data, length, request) : length;
}

void CSerial_Connection::DeliverByte(uint8_t byte, CSerial_Overlapped* request)
{
    if (ISerial_ConnectionOwner* owner = GetOwner())
        owner->OnReceiveByte(byte, request);
}

void CSerial_Connection::NotifySendCompleted()
{
    if (ISerial_ConnectionOwner* owner = GetOwner())
        owner->OnSendCompleted();
}

void CSerial_Connection::ReportError(uint32_t location, uint32_t error)
{
    if (ISerial_ConnectionOwner* owner = GetOwner())
        owner->ReportError(location, error);
}

void CSerial_Connection::SetOwnerConnectPending(bool pending)
{
    if (ISerial_ConnectionOwner* owner = GetOwner())
        owner->SetConnectPending(pending);
}

// -- Operations -----------------------------------------------------------------------------

void CSerial_Connection::Open(const std::string&)
{
    TracePlain("   $$ %08x CSerial_Connection::Open() - %s", TraceId(this), m_name.c_str());
}

void CSerial_Connection::Connect()
{
    TracePlain("   $$ %08x CSerial_Connection::Connect() - %s", TraceId(this), m_name.c_str());
}

void CSerial_Connection::Reconnect(bool)
{
    TracePlain("   $$ %08x CSerial_Connection::Reconnect() - %s", TraceId(this), m_name.c_str());
}

void CSerial_Connection::CloseHandle(const char* operation)
{
    TracePlain("   $$ %08x CSerial_Connection::%s() - %s", TraceId(this), operation, m_name.c_str());
    m_open = false;
    // Exchanging the handle lets one caller win: a second close finds -1 and leaves, so the
    // teardown runs once per opened handle. From here on Read and Write turn new work away.
    if (ExchangeHandle(-1) == -1)
        return;
    // Closing on the strand keeps it from overlapping the start of a read or write there. The
    // platform object goes first, then the writes that had not been started are completed as
    // aborted.
    RunOnStrand([this]() {
        ClosePlatformObject();
        AbortQueuedWrites();
    });
}

void CSerial_Connection::Close() { CloseHandle("Close"); }
void CSerial_Connection::Shutdown() { CloseHandle("Shutdown"); }

bool CSerial_Connection::IsOpen() const { return m_handle.load() != -1; }
bool CSerial_Connection::QuerySerialSettings(SSerialSettings&) const { return false; }
bool CSerial_Connection::ApplySerialSettings(const SSerialSettings&) { return false; }

void CSerial_Connection::ClosePlatformObject() {}
bool CSerial_Connection::SetBreakSignal(bool) { return false; }

void CSerial_Connection::StartAsyncRead(CSerial_Overlapped* request, uint8_t*, size_t)
{
    // Even without platform I/O the request has to be completed, because it stays in use and the
    // owner waits for it until then.
    CompleteRequest(request, serial_error::kInvalidHandle);
}

void CSerial_Connection::StartAsyncWrite(CSerial_Overlapped* request)
{
    // Goes through OnAsyncWriteDone and not straight to CompleteRequest, because the write is at
    // the head of the queue and its queue entry, byte count and in-flight flag must be undone as
    // well.
    OnAsyncWriteDone(request, serial_error::kInvalidHandle, 0);
}

// 0 means that nothing was taken, so IssueWrite queues the whole block.
size_t CSerial_Connection::SendAtOnce(const uint8_t*, size_t) { return 0; }

void CSerial_Connection::Read()
{
    {
        std::lock_guard hold(m_readHoldLock);
        // The held read is remembered as a flag, not counted: several calls during a hold lead to
        // one read when ReleaseReads lets it go.
        if (m_readsHeld) {
            m_readWaiting = true;
            return;
        }
    }
    if (m_handle.load() == -1)
        return;
    uint8_t* buffer = ReadBuffer();
    CSerial_Overlapped* request = CSerial_Overlapped::Acquire(this, eeRead);
    request->SetDescription("Read: Success");
    // Checked before RunOnStrand, which would drop the work and leave the request in use. The
    // request is given back first, then the error is reported and the connection shut down.
    if (!GetExecutor() || weak_from_this().expired()) {
        CSerial_Overlapped::Release(request);
        ReportError(eeErrReadIssue, serial_error::kInvalidHandle);
        Shutdown();
        return;
    }
    RunOnStrand([this, request, buffer]() {
        // The handle is tested again because a close may have run between the call and this turn
        // of the strand. The request then goes back to the pool with no completion, which ends the
        // read loop.
        if (m_handle.load() == -1) {
            CSerial_Overlapped::Release(request);
            return;
        }
        StartAsyncRead(request, buffer, m_readSize);
    });
}

void CSerial_Connection::HoldReads()
{
    std::lock_guard hold(m_readHoldLock);
    m_readsHeld = true;
}

void CSerial_Connection::ReleaseReads()
{
    bool waiting = false;
    {
        std::lock_guard hold(m_readHoldLock);
        m_readsHeld = false;
        // The flag is taken and cleared under the lock, but Read is called after it is released,
        // since Read takes the same lock.
        waiting = std::exchange(m_readWaiting, false);
    }
    if (waiting)
        Read();
}

bool CSerial_Connection::IsReadHeld() const
{
    std::lock_guard hold(m_readHoldLock);
    // True when a read has actually been put off; a hold that no read has met yet gives false.
    return m_readsHeld && m_readWaiting;
}

void CSerial_Connection::PostCompletion(CSerial_Overlapped* request)
{
    if (!request)
        return;
    // This method takes over the request in every case: it is either released here or delivered
    // later from the posted handler.
    if (!GetExecutor() || weak_from_this().expired()) {
        CSerial_Overlapped::Release(request);
        return;
    }
    std::shared_ptr<CSerial_Connection> self = shared_from_this();
    asio::post(GetExecutor(), [self, request]() {
        // Completes with the octet count set earlier, and an error stored earlier survives the 0.
        // The post, unlike a dispatch, makes sure the owner is not called from inside
        // PostCompletion.
        request->Complete(0, request->GetBytesTransferred());
        self->CompleteRequest(request, request->GetError());
    });
}

// -- Completion path ------------------------------------------------------------------------

void CSerial_Connection::OnCompletion(uint32_t error, CSerial_Overlapped* request)
{
    if (!request)
        return;
    if (request->GetKind() == eeRead)
        ++m_completedReads;
    else if (request->GetKind() == eeWrite)
        ++m_completedWrites;
    // The owner sees the completion first and may override the routing; its default OnIoCompletion
    // comes back to DispatchCompletion, which sorts it by kind into OnReadCompleted or
    // OnWriteCompleted. Kinds other than read and write end there.
    if (ISerial_ConnectionOwner* owner = GetOwner())
        owner->OnIoCompletion(error, request);
    else
        DispatchCompletion(error, request);
}

void CSerial_Connection::DispatchCompletion(uint32_t, CSerial_Overlapped* request)
{
    ISerial_ConnectionOwner* owner = GetOwner();
    if (!owner || !request)
        return;
    if (request->GetKind() == eeRead)
        owner->OnReadCompleted(request);
    else if (request->GetKind() == eeWrite)
        owner->OnWriteCompleted(request);
}

void CSerial_Connection::DeliverReceived(const uint8_t* data, size_t length, CSerial_Overlapped* request)
{
    if (m_escapedMode) {
        tunnel::Decoder decoder;
        // The decoder lives for one block, so an escape cut off at the end of a block is carried
        // over in m_escapePending. If a block ends with kEscape, the next call feeds that octet to
        // the fresh decoder first, and the block's first octet is then decoded as the second half
        // of the pair. Octets in this mode go out singly, not as blocks.
        if (m_escapePending)
            decoder.Feed(&kEscape, 1, [](uint8_t) {});
        decoder.Feed(data, length, [&](uint8_t byte) { DeliverByte(byte, request); });
        m_escapePending = decoder.IsEscapePending();
        return;
    }
    // The owner takes blocks as long as it claims something. Of 10 octets it may take 4, be
    // offered the other 6 and return 0; those 6 then go to DeliverByte one by one. Progress is
    // certain because each round takes at least one octet.
    while (length > 0) {
        size_t taken = DeliverBlock(data, length, request);
        if (taken == 0)
            break;
        taken = std::min(taken, length);  // a parser claiming more than it got takes all
        data += taken;
        length -= taken;
    }
    for (size_t i = 0; i < length; ++i)
        DeliverByte(data[i], request);
}

void CSerial_Connection::DeliverRead(const uint8_t* data, size_t length, CSerial_Overlapped* request)
{
    if (length > 0)
        DeliverReceived(data, length, request);
}

void CSerial_Connection::OnReadComplete(CSerial_Overlapped* request)
{
    // A closed connection delivers nothing more and asks for no further read, so the loop stops
    // here.
    if (m_handle.load() == -1)
        return;
    if (request) {
        const uint32_t error = request->GetError();
        if (error == serial_error::kSuccess) {
            // Bounded by the read size because that is the length of the read buffer; a larger
            // count would read past its end.
            const size_t bytes = std::min<size_t>(request->GetBytesTransferred(), m_readSize);
            g_BytesReceived += bytes;
            if (m_readBuffer)
                DeliverRead(m_readBuffer.get(), bytes, request);
            if (ISerial_ConnectionOwner* owner = GetOwner())
                owner->OnDataReceived();
        } else {
            // An aborted read closes the connection, so the read requested below finds the handle
            // at -1 and does not start. After other errors the handle is left as it is and the
            // loop goes on with the next read.
            if (error == serial_error::kOperationAborted)
                CloseHandle("Close");
            ReportError(eeErrReadCompleted, error);
        }
    }
    RequestRead();
}

void CSerial_Connection::OnWriteComplete(CSerial_Overlapped* request)
{
    if (request && request->GetError() != serial_error::kSuccess)
        ReportError(eeErrWriteCompleted, request->GetError());
    // Sent after a failed write too, following the error report, so an owner that waits for this
    // call before sending more does not stall.
    NotifySendCompleted();
}

// -- Writes ---------------------------------------------------------------------------------

bool CSerial_Connection::Write(const uint8_t* data, size_t length)
{
    // A null pointer is accepted with length 0 only. The result true means the octets were
    // accepted, staged or queued; failures after that arrive through the completion.
    if (!m_open.load() || m_handle.load() == -1 || (!data && length > 0))
        return false;
    if (m_escapedMode && tunnel::NeedsEscape(data, length)) {
        std::vector<uint8_t> escaped = tunnel::Escape(data, length);
        auto block = std::make_unique<uint8_t[]>(escaped.size());
        std::memcpy(block.get(), escaped.data(), escaped.size());
        return WritePath(nullptr, std::move(block), escaped.size());
    }
    return WritePath(data, nullptr, length);
}

bool CSerial_Connection::WriteOwned(std::unique_ptr<uint8_t[]> block, size_t length)
{
    if (!m_open.load() || m_handle.load() == -1 || (!block && length > 0))
        return false;
    // A block without octets that need escaping keeps its memory and passes through uncopied.
    // Otherwise the escaped form replaces it, and the length must follow, since escaping changes
    // it.
    if (m_escapedMode && tunnel::NeedsEscape(block.get(), length)) {
        std::vector<uint8_t> escaped = tunnel::Escape(block.get(), length);
        block = std::make_unique<uint8_t[]>(escaped.size());
        std::memcpy(block.get(), escaped.data(), escaped.size());
        length = escaped.size();
    }
    return WritePath(nullptr, std::move(block), length);
}

bool CSerial_Connection::WritePath(const uint8_t* data, std::unique_ptr<uint8_t[]> owned, size_t length)
{
    if (m_handle.load() == -1)
        return false;
    // Held until the write is issued, so the blocks of different threads leave whole and in the
    // order in which they got the lock. IssueWrite also depends on it for its test of pending
    // writes.
    CxLockGuard guard(&m_writeLock, CxLockGuard::eLockWrite);
    if (m_bulkMode)
        return AppendBulk(data, std::move(owned), length);
    // Octets staged before bulk mode was turned off are older than this block, so they must go out
    // first.
    FlushBulkLocked();
    return owned ? IssueWrite(std::move(owned), length) : WriteCopy(data, length);
}

bool CSerial_Connection::AppendBulk(const uint8_t* data, std::unique_ptr<uint8_t[]> owned, size_t length)
{
    // Staged octets leave before a block that no longer fits, which preserves the order. With room
    // for 100, 90 staged and 20 new, the 90 are sent and the 20 start a new buffer; a block of
    // exactly 100 still fits an empty one.
    if (m_stagedLength + length > kStagingCapacity)
        FlushBulkLocked();
    // A block larger than the buffer skips staging. The flush above has already emptied the
    // buffer, because the sum was over the capacity too, so nothing older is overtaken.
    if (length > kStagingCapacity)
        return owned ? IssueWrite(std::move(owned), length) : WriteCopy(data, length);
    if (!m_staging)
        m_staging = std::make_unique<uint8_t[]>(kStagingCapacity);
    if (length > 0)
        std::memcpy(m_staging.get() + m_stagedLength, owned ? owned.get() : data, length);
    m_stagedLength += static_cast<uint32_t>(length);
    return true;
}

void CSerial_Connection::FlushBulk()
{
    CxLockGuard guard(&m_writeLock, CxLockGuard::eLockWrite);
    FlushBulkLocked();
}

void CSerial_Connection::FlushBulkLocked()
{
    if (!m_staging || m_stagedLength == 0)
        return;
    const size_t length = m_stagedLength;
    // Reset before the buffer is given away. The move leaves m_staging null, and AppendBulk
    // allocates a new one when it next stages something, as the request now owns the old one until
    // its completion.
    m_stagedLength = 0;
    IssueWrite(std::move(m_staging), length);
}

bool CSerial_Connection::WriteCopy(const uint8_t* data, size_t length)
{
    auto block = std::make_unique<uint8_t[]>(length > 0 ? length : 1);
    if (length > 0)
        std::memcpy(block.get(), data, length);
    return IssueWrite(std::move(block), length);
}

void CSerial_Connection::SetOutputQueueLimit(uint64_t bytes) { g_OutputQueueLimit = bytes; }
uint64_t CSerial_Connection::GetOutputQueueLimit() { return g_OutputQueueLimit.load(); }

bool CSerial_Connection::RefuseOverLimit(size_t length)
{
    // Once the queue has overflowed, further writes are refused while the close is on its way, so
    // a stream with a gap in it is not continued.
    if (m_outputOverflow.load())
        return true;
    const uint64_t limit = g_OutputQueueLimit.load();
    const uint64_t queued = m_queuedBytes.load();
    // One block larger than the bound still goes out on its own.
    if (limit == 0 || queued == 0 || queued + length <= limit)
        return false;
    // Several threads can get here at once; the exchange lets the first one trace the message and
    // post the close.
    if (m_outputOverflow.exchange(true))
        return true;
    TraceHighlighted("\v*** %s: %llu bytes wait to be sent (limit %llu); the peer takes no data; connection closed\v",
                     m_name.c_str(), static_cast<unsigned long long>(queued), static_cast<unsigned long long>(limit));
    // Closed from the strand's queue, not from inside the write (the caller holds its locks).
    if (asio::any_io_executor executor = GetExecutor()) {
        // A weak pointer, so the posted close does not prolong the life of a connection that is
        // being given up anyway.
        std::weak_ptr<CSerial_Connection> weak = weak_from_this();
        asio::post(executor, [weak]() {
            if (std::shared_ptr<CSerial_Connection> self = weak.lock())
                self->Close();
        });
    }
    return true;
}

bool CSerial_Connection::IssueWrite(std::unique_ptr<uint8_t[]> block, size_t length)
{
    if (RefuseOverLimit(length))
        return false;
    g_BytesSent += length;
    CSerial_Overlapped* request = CSerial_Overlapped::Acquire(this, eeWrite);
    request->TakeBuffer(std::move(block), length);
    request->SetDescription("Write: Success");
    if (!GetExecutor() || weak_from_this().expired()) {
        CSerial_Overlapped::Release(request);
        ReportError(eeErrWriteIssue, serial_error::kInvalidHandle);
        ExchangeHandle(-1);
        return false;
    }
    // Nothing ahead of this write: it is tried at once on this thread (no wake-up of an I/O
    // thread before the octets leave). A write taken whole completes on the strand like any
    // other, never inside the caller's Write; what is left is queued behind nothing.
    size_t sent = 0;
    // Tried only with no write pending, because octets sent directly would otherwise overtake
    // those in the queue. The callers hold m_writeLock, so two writers cannot both see 0 and mix
    // their octets. An empty write skips this and completes through the queue.
    if (length > 0 && m_writesPending.load() == 0)
        sent = std::min(SendAtOnce(request->GetBuffer(), length), length);
    if (sent == length && length > 0) {
        CompleteSentAtOnce(request);
        return true;
    }
    // For 100 octets of which 30 went out at once, the offset is 30 and 70 are added to the queued
    // bytes. OnAsyncWriteDone adds the 30 back, so the completion reports the whole block.
    request->SetWriteOffset(sent);
    const uint64_t queued = m_queuedBytes += length - sent;
    // Raises the peak without a lock. A failed exchange loads the current peak into the variable,
    // and the loop ends when the new value is stored or another thread has stored one at least as
    // high.
    for (uint64_t peak = m_queuedPeak.load(); queued > peak && !m_queuedPeak.compare_exchange_weak(peak, queued);) {
    }
    // Counted before the strand sees the request: RunOnStrand may queue and even finish it before
    // returning, and a following write must already find it pending so as not to overtake it.
    ++m_writesPending;
    RunOnStrand([this, request]() { QueueWrite(request); });
    return true;
}

// The completions of writes sent at once on the transports of one io_context that no other
// completion of their transport has delivered yet. A timer of the context, running while such
// writes keep coming, delivers them every kLateCompletionDelay on an I/O thread it wakes anyway;
// a stream of writes (a take's announcement after each take) therefore costs no wake-up of an
// I/O thread per write. The timer stops after a quiet period; the first write after it arms it
// again (one post).
namespace {
// Atomic because it is set and read on different threads. A new value takes effect when a timer is
// next armed; a wait already running keeps its old length.
std::atomic<int64_t> s_lateCompletionDelayMs{CSerial_Connection::kLateCompletionDelay.count()};
}

void CSerial_Connection::SetLateCompletionDelay(std::chrono::milliseconds delay)
{
    s_lateCompletionDelayMs = delay.count();
}

// Being a service, it is created by asio::use_service on first use, once per io_context, so all
// connections of a context share one timer. Its id is the key for that lookup. The context owns
// it, which is why its handlers capture a plain this.
class CSerial_Connection::CLateCompletions final : public asio::execution_context::service
{
public:
    static asio::execution_context::id id;

    explicit CLateCompletions(asio::io_context& context)
        : asio::execution_context::service(context), m_context(context), m_timer(context)
    {
    }

    /// Any thread: the connection has completions waiting.
    void Add(std::weak_ptr<CSerial_Connection> connection)
    {
        {
            std::lock_guard guard(m_lock);
            m_pending.push_back(std::move(connection));
            m_active = true;
            // The flag admits one chain of timer handlers. Later callers just leave their entry
            // for the sweep that is already coming.
            if (std::exchange(m_armed, true))
                return;
        }
        // Posted so that the timer is touched from its own chain of handlers alone; a timer object
        // must not be used by several threads at once.
        asio::post(m_context, [this]() { Arm(); });
    }

private:
    void shutdown() override
    {
        std::lock_guard guard(m_lock);
        m_pending.clear();  // a connection gives back what it still holds when it goes
    }

    // Arm and OnTimer run one after the other (one chain of handlers), never at once.
    void Arm()
    {
        m_timer.expires_after(std::chrono::milliseconds(s_lateCompletionDelayMs.load()));
        m_timer.async_wait([this](const std::error_code& error) { OnTimer(error); });
    }

    void OnTimer(const std::error_code& error)
    {
        std::vector<std::weak_ptr<CSerial_Connection>> due;
        {
            std::lock_guard guard(m_lock);
            // The chain ends after a full period without a write: a sweep that found entries arms
            // the timer once more, and the next one, finding none, stops it. Clearing m_armed
            // under the lock leaves no gap, as a later Add sees it cleared and arms again.
            if (error || (m_pending.empty() && !m_active)) {
                m_armed = false;
                return;
            }
            // Swapped out so that the lock is free while deliveries run. An owner may write from
            // its handler, and that write can come back to Add.
            due.swap(m_pending);
            m_active = false;
        }
        // On an I/O thread of this context: each strand that is free runs its delivery here.
        for (const std::weak_ptr<CSerial_Connection>& weak : due) {
            // A connection that is gone is skipped; its destructor has released the requests. The
            // plain pointer in the lambda is covered by the shared pointer RunOnStrand holds.
            if (std::shared_ptr<CSerial_Connection> connection = weak.lock())
                connection->RunOnStrand([raw = connection.get()]() { raw->DeliverSentAtOnce(); });
        }
        Arm();
    }

    asio::io_context& m_context;
    asio::steady_timer m_timer;
    std::mutex m_lock;  // leaf
    std::vector<std::weak_ptr<CSerial_Connection>> m_pending;  // m_lock
    bool m_active = false;  // m_lock: a write came since the last sweep
    bool m_armed = false;   // m_lock: the timer runs (or its first arming is posted)
};

asio::execution_context::id CSerial_Connection::CLateCompletions::id;

void CSerial_Connection::CompleteSentAtOnce(CSerial_Overlapped* request)
{
    // Picks one of three ways to deliver: the batch open on this thread, the timer shared by the
    // context, or a post of its own. A batch leaves the context null here, which rules out the
    // timer.
    CSendBatch* const batch = CSendBatch::s_current;
    asio::io_context* const context = batch ? nullptr : GetIoContext();
    bool sweep = false;
    {
        std::lock_guard guard(m_sentAtOnceLock);
        m_sentAtOnce.push_back(request);
        m_sentAtOnceBytes += request->GetBufferLength();
        if (m_sentAtOnceDue)
            return;  // the delivery already on its way takes this one too
        // Small amounts wait for the timer; once the waiting octets exceed kLateCompletionBytes, a
        // delivery is posted even if a sweep is already arranged. This bounds the memory held by
        // blocks whose octets have left.
        if (context && m_sentAtOnceBytes <= kLateCompletionBytes) {
            if (std::exchange(m_sentAtOnceSwept, true))
                return;  // the sweep (or the next completion) takes this one too
            sweep = true;
        } else {
            m_sentAtOnceDue = true;
        }
    }
    // Cannot throw here, because IssueWrite has checked that a shared owner exists before it sends
    // anything.
    std::shared_ptr<CSerial_Connection> self = shared_from_this();
    if (sweep) {
        asio::use_service<CLateCompletions>(*context).Add(self);
        return;
    }
    if (batch) {
        batch->m_due.push_back(std::move(self));
        return;
    }
    asio::post(GetExecutor(), [self]() { self->DeliverSentAtOnce(); });
}

void CSerial_Connection::DeliverSentAtOnce()
{
    // One at a time, so that a delivery that writes (or closes) again finds the rest in order;
    // by one thread at a time (a completion off the strand, such as a read refused at once, may
    // meet the strand's), which takes the ones added meanwhile too.
    {
        std::lock_guard guard(m_sentAtOnceLock);
        // Also covers a call from inside a delivery: a handler that leads back here returns at
        // once, and the outer loop takes what was added. Without it, nested calls would deliver
        // later requests before the earlier handler had finished.
        if (std::exchange(m_sentAtOnceDelivering, true))
            return;
    }
    for (;;) {
        CSerial_Overlapped* request = nullptr;
        {
            std::lock_guard guard(m_sentAtOnceLock);
            // The flags are cleared under the same lock that showed the queue empty. A write added
            // right after that finds them cleared and arranges a new delivery, so none is left
            // waiting.
            if (m_sentAtOnce.empty()) {
                m_sentAtOnceDue = false;
                m_sentAtOnceSwept = false;
                m_sentAtOnceDelivering = false;
                return;
            }
            request = m_sentAtOnce.front();
            m_sentAtOnce.pop_front();
            m_sentAtOnceBytes -= request->GetBufferLength();
        }
        request->Complete(serial_error::kSuccess, request->GetBufferLength());
        // Calls DeliverToOwner and not CompleteRequest, which would come back to this method. No
        // queue lock is held, so the handler may write again.
        DeliverToOwner(request, serial_error::kSuccess);
    }
}

thread_local CSerial_Connection::CSendBatch* CSerial_Connection::CSendBatch::s_current = nullptr;

// Batches nest as a stack for each thread, so they must end in reverse order on the thread that
// made them, which local variables do by themselves.
CSerial_Connection::CSendBatch::CSendBatch() : m_outer(s_current) { s_current = this; }

CSerial_Connection::CSendBatch::~CSendBatch()
{
    s_current = m_outer;
    if (m_due.empty())
        return;
    if (m_outer) {
        // An inner batch hands its connections to the outer one, so only the end of the outermost
        // batch posts a delivery.
        m_outer->m_due.insert(m_outer->m_due.end(), m_due.begin(), m_due.end());
        return;
    }
    // One wake-up for all: on one connection's strand, each connection's delivery is
    // dispatched to its own strand, which runs it there and then when it is free.
    // A transport without a strand any more gives its requests back when it goes.
    auto due = std::make_shared<std::vector<std::shared_ptr<CSerial_Connection>>>(std::move(m_due));
    asio::any_io_executor executor;
    // Any connection's executor will do for the wake-up, since each delivery is sent on to its own
    // strand. The first one that has an executor is used.
    for (size_t i = 0; i < due->size() && !executor; ++i)
        executor = (*due)[i]->GetExecutor();
    if (!executor)
        return;
    asio::post(executor, [due]() {
        for (const std::shared_ptr<CSerial_Connection>& connection : *due)
            connection->RunOnStrand([raw = connection.get()]() { raw->DeliverSentAtOnce(); });
    });
}

void CSerial_Connection::NoteOldestQueuedWrite()
{
    // Holds the issue time of the oldest queued write, or 0 for an empty queue. It must be
    // refreshed whenever the head changes; adding behind an existing head leaves it as it is.
    m_writeProgressTime = m_writeQueue.empty() ? 0 : m_writeQueue.front()->GetIssueTime();
}

void CSerial_Connection::QueueWrite(CSerial_Overlapped* request)
{
    if (m_handle.load() == -1) {
        DeliverSentAtOnce();
        // The request never enters the queue, so the count and the bytes IssueWrite added are
        // taken back here. The completion still reports the octets that were sent at once, through
        // the write offset.
        m_queuedBytes -= request->GetQueuedLength();
        --m_writesPending;
        request->Complete(serial_error::kOperationAborted, request->GetWriteOffset());
        CompleteRequest(request, serial_error::kOperationAborted);
        return;
    }
    m_writeQueue.push_back(request);
    if (m_writeQueue.size() == 1)
        NoteOldestQueuedWrite();
    if (!m_writeInFlight) {
        // Set before the start because StartAsyncWrite may finish at once and call
        // OnAsyncWriteDone, which clears the flag. One write is with the platform at a time, which
        // keeps the octets in order.
        m_writeInFlight = true;
        StartAsyncWrite(m_writeQueue.front());
    }
}

void CSerial_Connection::OnAsyncWriteDone(CSerial_Overlapped* request, uint32_t error, size_t bytes)
{
    DeliverSentAtOnce();  // before this write leaves the pending count: all of them came earlier
    if (!m_writeQueue.empty() && m_writeQueue.front() == request)
        m_writeQueue.pop_front();
    m_queuedBytes -= request->GetQueuedLength();
    NoteOldestQueuedWrite();
    m_writeInFlight = false;
    --m_writesPending;  // its octets are with the platform now (or never will be)
    request->Complete(error, bytes + request->GetWriteOffset());
    if (!m_writeQueue.empty()) {
        // The next write starts before the owner hears of this one, so the line does not sit idle
        // during the handler. With the handle closed the rest is aborted instead, all of it, since
        // the in-flight flag is already cleared.
        if (m_handle.load() == -1) {
            AbortQueuedWrites();
        } else {
            m_writeInFlight = true;
            StartAsyncWrite(m_writeQueue.front());
        }
    }
    // Comes last because the request is normally back in the pool when this returns and must not
    // be used afterwards.
    CompleteRequest(request, error);
}

void CSerial_Connection::AbortQueuedWrites()
{
    DeliverSentAtOnce();
    // The head is in flight when a write is running; its own completion reports it.
    size_t keep = m_writeInFlight ? 1 : 0;
    // Works from the back so that the head can stay. With three queued and the first in flight,
    // the third and then the second complete as aborted, and the first remains for
    // OnAsyncWriteDone.
    while (m_writeQueue.size() > keep) {
        CSerial_Overlapped* request = m_writeQueue.back();
        m_writeQueue.pop_back();
        m_queuedBytes -= request->GetQueuedLength();
        --m_writesPending;
        request->Complete(serial_error::kOperationAborted, request->GetWriteOffset());
        CompleteRequest(request, serial_error::kOperationAborted);
    }
    NoteOldestQueuedWrite();
}

// -- Break and tunnel control ---------------------------------------------------------------

void CSerial_Connection::SendBreak()
{
    if (!IsOpen())
        return;
    // In this mode the break travels in the data stream as a control frame, keeping its place
    // among the written octets. Otherwise it is a signal on the line, set from the strand.
    if (m_escapedMode) {
        const uint8_t payload[] = {tunnel::kControlPrefix, tunnel::kBreakCommand, 0x00};
        SendTunnelFrame(payload, sizeof payload);
        return;
    }
    RunOnStrand([this]() {
        if (SetBreakSignal(true)) {
            // Blocks the strand for this time, so the connection's other strand work waits. It is
            // skipped when the transport reports that it cannot set the signal.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the break's length
            SetBreakSignal(false);
        }
    });
}

void CSerial_Connection::SendTunnelControl(uint8_t value)
{
    if (!IsOpen() || !m_escapedMode)
        return;
    const uint8_t payload[] = {tunnel::kControlPrefix, tunnel::kLineControlCommand, value};
    SendTunnelFrame(payload, sizeof payload);
}

bool CSerial_Connection::SendTunnelFrame(const uint8_t* payload, size_t length)
{
    std::vector<uint8_t> frame = tunnel::BuildControlFrame(payload, length);
    auto block = std::make_unique<uint8_t[]>(frame.size());
    std::memcpy(block.get(), frame.data(), frame.size());
    // Goes to WritePath directly, since Write would escape the control octets and turn the frame
    // into ordinary data. It still passes the write lock and bulk staging like any other block.
    return WritePath(nullptr, std::move(block), frame.size());
}

// =============================================================================================
// Factory

std::shared_ptr<CSerial_Connection> CreateConnection(std::string_view portText, std::string* error)
{
    std::string reason;
    std::optional<SPortText> parsed = ParsePortText(portText, &reason);
    if (!parsed) {
        TracePlain("\v*** CreateConnection: %s: %s\v", std::string(portText).c_str(), reason.c_str());
        // The reason is stored only on failure and only if the caller gave a place for it; on
        // success the string is left untouched.
        if (error)
            *error = reason;
        return nullptr;
    }
    std::shared_ptr<CSerial_Connection> connection;
    // Each connection is made by make_shared because RunOnStrand and the write path need a shared
    // owner to keep it alive. The result has no owner attached and is not opened yet.
    switch (parsed->kind) {
    case EPortKind::Dummy:
        connection = std::make_shared<CSerial_ConnectionDummy>(parsed->name);
        break;
    case EPortKind::Serial:
        connection = std::make_shared<CSerial_ConnectionComm>(parsed->name, parsed->devicePath);
        break;
    case EPortKind::Tcp:
        connection = std::make_shared<CSerial_Connection_TCP>(parsed->name, parsed->endpoint);
        break;
    case EPortKind::Udp:
        connection = std::make_shared<CSerial_Connection_UDP>(parsed->name, parsed->endpoint);
        break;
    }
    // Set before the caller gets the connection, so that no octet passes without escaping.
    if (parsed->tunnel)
        connection->SetEscapedMode(true);
    return connection;
}

// =============================================================================================
// Callback owner

void CSerial_CallbackOwner::Bind(const std::shared_ptr<CSerial_Connection>& transport)
{
    // Stored so that the owner does not keep the transport alive, while the transport gets a plain
    // pointer to this owner. The owner must therefore be detached, as ReleaseAndDestroy does,
    // before it goes away while the transport lives on.
    m_transport = transport;
    if (transport)
        transport->Attach(this);
}

void CSerial_CallbackOwner::StartRead()
{
    if (std::shared_ptr<CSerial_Connection> transport = m_transport.lock())
        transport->Read();
}

size_t CSerial_CallbackOwner::OnReceiveBlock(const uint8_t* data, size_t length, CSerial_Overlapped*)
{
    if (onReceive)
        onReceive(data, length);
    // Claims the whole block even when no callback is set, so unwanted octets are dropped here and
    // do not come back singly through OnReceiveByte.
    return length;
}

void CSerial_CallbackOwner::OnConnected() { if (onConnected) onConnected(); }
void CSerial_CallbackOwner::OnDisconnected() { if (onDisconnected) onDisconnected(); }
void CSerial_CallbackOwner::OnClose() { if (onClose) onClose(); }
void CSerial_CallbackOwner::OnSendCompleted() { if (onSendCompleted) onSendCompleted(); }
void CSerial_CallbackOwner::OnBreakReceived() { if (onBreak) onBreak(); }

void CSerial_CallbackOwner::ReportError(uint32_t location, uint32_t error)
{
    // Success and pending are status codes and not failures, so the callback is spared them.
    if (onError && error != serial_error::kSuccess && error != serial_error::kIoPending)
        onError(location, error);
}
