/*
 * Runs one communication endpoint over a replaceable transport. ConnectionInitialize builds the
 * transport from the port text, attaches it, loads settings and opens it; OnTimer then supervises
 * it, restarting on timeouts or write backlog while open and retrying while closed. Received bytes
 * pass OnReceiveBlock or OnReceiveByte to the driver's overrides, unless input is held, in which
 * case they are kept until ResumeInput replays them. Separate locks guard the strand, bulk writes,
 * reported errors and each queue, so other threads can queue work without the item's main lock.
 */
#include "comm/admin_item.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <termios.h>

#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "comm/item_lifecycle.h"
#include "comm/link_group.h"
#include "comm/protocol_table.h"
#include "core/notification_queue.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "engine/daily_log.h"
#include "platform/error_code.h"
#include "platform/settings_store.h"

MV_IMPLEMENT_DYNAMIC(CSerial_AdminItem, CObject)

namespace {

// Keeps the low 32 bits of the address to fit the "%08x" of the trace lines. It is a label for
// reading traces only: on a 64-bit system two objects can share it.
uint32_t TraceId(const void* object)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
}

/// A driver countdown: 0 is idle; otherwise the elapsed time is taken off and the countdown runs
/// out (true, and stays 0) once it reaches 0 or less.
bool CountDown(int32_t& countdown, uint32_t elapsedMs)
{
    // With a countdown of 1000, a tick of 400 ms leaves 600 and returns false; a tick of 700 ms
    // then gives -100, so 0 is stored and true returned. The next call sees 0 and returns false,
    // which makes each expiry fire once until someone sets the countdown again.
    if (countdown == 0)
        return false;
    // Widened to 64 bits because int32_t minus uint32_t would be computed unsigned, and an
    // overshoot would become a huge positive rest instead of a negative one.
    const int64_t left = static_cast<int64_t>(countdown) - elapsedMs;
    if (left > 0)
    {
        countdown = static_cast<int32_t>(left);
        return false;
    }
    countdown = 0;
    return true;
}

// Fits an unsigned setting into the signed countdowns: 4294967295 becomes 2147483647 instead of
// -1, which CountDown would treat as run out on the next tick. 0 stays 0, the idle value.
int32_t ClampToInt(uint32_t value)
{
    return value > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(value);
}

/// Local time of day of the precise clock as "HH:MM:SS.mmm".
std::string TimeOfDay()
{
    const uint64_t now = GetPreciseTime();
    const time_t seconds = static_cast<time_t>((now - kUnixEpochTicks) / kTicksPerSecond);
    // Taken from the unshifted tick count, which gives the right milliseconds as long as
    // kUnixEpochTicks is a whole number of seconds.
    const unsigned ms = static_cast<unsigned>((now / kTicksPerMillisecond) % 1000);
    struct tm local {};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%03u", local.tm_hour, local.tm_min, local.tm_sec, ms);
    return text;
}

}  // namespace

// The stamp is taken before the item joins the list of all items, so whoever finds it there
// already sees the stamp set.
CSerial_AdminItem::CSerial_AdminItem()
{
    TracePlain("   $$ %08x CSerial_AdminItem::Created\v", TraceId(this));
    m_ConfigurationStamp = CSerial_Admin::GetStoredStamp();
    CSerial_Admin::JoinAllItems(this);
}

// Leaves the lists first, so that nobody finds the item there while its parts are being taken
// down. The status update has to come before m_pConnection is reset, since it reads the GPI number
// from that connection.
CSerial_AdminItem::~CSerial_AdminItem()
{
    TracePlain("   $$ %08x CSerial_AdminItem::Destructing\v", TraceId(this));
    CSerial_Admin::LeaveAllLists(this);
    // Out of its redundancy group: the group never keeps a freed member in a role.
    CSerial_AdminItemLink::Leave(this);
    if (m_pTransport)
    {
        m_pTransport->ReleaseAndDestroy();
        m_pTransport.reset();
    }
    UpdateConnectionStatus(false);
    // The back pointer is cleared only while it still names this item; if another item has taken
    // the connection over, its claim stays.
    if (m_pConnection && m_pConnection->GetItem() == this)
        m_pConnection->SetItem(nullptr);
    m_pConnection.reset();
    {
        std::lock_guard<std::mutex> hold(m_ReflectLock);
        m_ReflectQueue.clear();
    }
    ClearTransmitQueue();
    ClearSecondaryQueue();
}

void CSerial_AdminItem::RunOnListed()
{
    // The action is set under the item's write lock after the item is queued for activation
    // (an accepted socket): taking it under the same lock sees it even when the supervisor
    // lists the item before its maker has finished.
    CxLockGuard guard(&m_ItemLock, CxLockGuard::eLockWrite);
    // The exchange makes the release happen once, however often the item is listed. A hold set
    // before any transport existed was handed on by AttachConnection.
    if (m_bReadsHeldUntilListed.exchange(false) && m_pTransport)
        m_pTransport->ReleaseReads();
    // Moved out and then set to null, because a moved-from std::function has an unspecified value;
    // this way the action runs at most once. It runs with the item's write lock still held.
    std::function<void()> action = std::move(m_OnListed);
    m_OnListed = nullptr;
    if (action)
        action();
}

// ---------------------------------------------------------------------------------------------
// Virtual operations

CMatrix* CSerial_AdminItem::GetDocumentMatrix(uint32_t)
{
    return m_pConfigurationRoot;
}

// Sorts completions by kind. The reflect and resume kinds are wake-ups the item posts to itself
// and are handled here; the rest go to a transport.
void CSerial_AdminItem::OnIoCompletion(uint32_t error, CSerial_Overlapped* request)
{
    if (!request)
        return;
    if (request->GetKind() == kCompletionReflect)
    {
        ProcessReflectRequests(request);
        return;
    }
    if (request->GetKind() == kCompletionResumeInput)
    {
        ResumeInput();
        return;
    }
    // The request's own connection comes first, so a completion started on a transport that has
    // since been replaced still goes back to that one. The current transport serves only requests
    // that name none.
    CSerial_Connection* transport = request->GetConnection();
    if (!transport)
        transport = m_pTransport.get();
    if (transport)
        transport->DispatchCompletion(error, request);
}

void CSerial_AdminItem::OnReadCompleted(CSerial_Overlapped* request)
{
    if (m_pTransport)
        m_pTransport->OnReadComplete(request);
}

void CSerial_AdminItem::OnWriteCompleted(CSerial_Overlapped* request)
{
    if (m_pTransport)
        m_pTransport->OnWriteComplete(request);
}

void CSerial_AdminItem::ProcessReflectRequests(CSerial_Overlapped*)
{
    std::vector<std::pair<std::shared_ptr<IReflectRequest>, uint32_t>> queue;
    {
        std::lock_guard<std::mutex> hold(m_ReflectLock);
        // The swap empties the queue under the lock and lets the answers run without it. A request
        // queued meanwhile finds the queue empty and posts its own wake-up, so it is not left
        // behind.
        queue.swap(m_ReflectQueue);
    }
    // The target was checked when the request was queued, but may have been withdrawn since; such
    // a request is dropped without an answer.
    for (auto& [request, extra] : queue)
        if (request->IsTargetPublished())
            request->Answer(extra);
}

size_t CSerial_AdminItem::OnReceiveBlock(const uint8_t* data, size_t length, CSerial_Overlapped*)
{
    // Held bytes are reported as fully taken, so the caller does not offer them a second time byte
    // by byte.
    if (IsInputHeld())
    {
        HoldInput(data, length);
        return length;
    }
    const size_t taken = ReceiveBlock(data, length);
    return std::min(taken, length);  // a driver cannot take more than it was given
}

// The byte-wise way in, with the same hold check as the block way, so that bytes arriving by
// either path keep their order in m_HeldInput.
void CSerial_AdminItem::OnReceiveByte(uint8_t byte, CSerial_Overlapped*)
{
    if (IsInputHeld())
        HoldInput(&byte, 1);
    else
        ReceiveByte(byte);
}

// ---------------------------------------------------------------------------------------------
// Input held while its requests wait

void CSerial_AdminItem::HoldInput(const uint8_t* data, size_t length)
{
    // Bytes are appended on every call, but only the call that turns m_bInputHeld from false to
    // true goes on to ask for a wake-up; later calls rely on the one already asked for. A call
    // with length 0 adds nothing and just makes sure that a wake-up is asked for.
    m_HeldInput.insert(m_HeldInput.end(), data, data + length);
    if (m_bInputHeld.exchange(true))
        return;
    // The flag keeps a connection that fills up again and again from repeating this line.
    if (!m_bInputLimitTraced)
    {
        m_bInputLimitTraced = true;
        TraceHighlighted("\v%s: %u requests of this connection wait in the engine (\"Waiting Request Limit\"); it is not "
                         "read until they have drained\v",
                         m_DisplayName.empty() ? m_PortText.c_str() : m_DisplayName.c_str(), CWaitingRequests::GetLimit());
    }
    // The wake-up is a completion of the transport, so it arrives on the item's strand under its
    // locks like a read; once the item is gone it only releases the request.
    std::weak_ptr<CSerial_Connection> transport = m_pTransport;
    // The callback captures only a weak pointer, neither the item nor an owning reference, so
    // waiting for the drain does not keep a replaced transport alive.
    m_pWaitingRequests->CallWhenDrained([transport] {
        if (std::shared_ptr<CSerial_Connection> connection = transport.lock())
            if (CSerial_Overlapped* wake = CSerial_Overlapped::Acquire(
                    connection.get(), static_cast<EOverlappedKind>(kCompletionResumeInput)))
                connection->PostCompletion(wake);
    });
}

void CSerial_AdminItem::ResumeInput()
{
    // Clearing the flag first lets the replayed bytes reach the driver. If it is already clear, as
    // after a change of transport, the wake-up is out of date and nothing is done.
    if (!m_bInputHeld.exchange(false))
        return;
    // The kept bytes go the way a read's bytes go: blocks while the driver takes them, then byte
    // by byte; bytes that fill the count again are kept again, behind the rest.
    std::vector<uint8_t> held;
    // Swapped into a local because the replay can call HoldInput, which appends to m_HeldInput;
    // growing the vector being read would invalidate the data pointer.
    held.swap(m_HeldInput);
    const uint8_t* data = held.data();
    size_t length = held.size();
    // With 10 kept bytes, a driver that takes 6 and then 0 gets the last 4 one at a time in the
    // loop below. If the input is held again midway, OnReceiveBlock keeps the whole rest and
    // returns its length, which ends this loop with nothing left over.
    while (length > 0)
    {
        const size_t taken = OnReceiveBlock(data, length, nullptr);
        if (taken == 0)
            break;
        data += taken;
        length -= taken;
    }
    for (size_t i = 0; i < length; ++i)
        OnReceiveByte(data[i], nullptr);
    // Needed when the replay itself reached the limit with its last byte: no byte was kept then,
    // so no wake-up would have been asked for. m_bReadWanted stays set in this case, and the read
    // is issued after a later drain.
    if (IsInputHeld())
        HoldInput(nullptr, 0);  // full again: the next read waits for the next drain
    else if (std::exchange(m_bReadWanted, false))
        StartRead();
}

// The base takes no blocks. Returning 0 sends the bytes on one by one, so a driver need override
// only the form that suits it.
size_t CSerial_AdminItem::ReceiveBlock(const uint8_t*, size_t)
{
    return 0;
}

void CSerial_AdminItem::OnSerial_Attach()
{
    TracePlain("   $$ %08x CSerial_AdminItem::OnSerial_Attach()\v", TraceId(this));
}

void CSerial_AdminItem::OnSerial_Detach()
{
    TracePlain("   $$ %08x CSerial_AdminItem::OnSerial_Detach()\v", TraceId(this));
}

// Makes the given transport the item's own and starts communication on it; null is ignored. Port
// class, I/O context, kind and read hold are all settled before Attach and InitCommunication,
// which may rely on them.
void CSerial_AdminItem::AttachConnection(std::shared_ptr<CSerial_Connection> transport)
{
    if (!transport)
        return;
    TracePlain("   $$ %08x CSerial_AdminItem::AttachConnection(%08x) - %s\v", TraceId(this),
               TraceId(transport.get()), transport->GetName().c_str());
    // Attaching the same transport again skips the teardown and keeps its held input.
    if (m_pTransport && m_pTransport != transport)
    {
        m_pTransport->ReleaseAndDestroy();
        // What the old transport brought and its wake-up belong to it.
        m_HeldInput.clear();
        m_bInputHeld = false;
        m_bReadWanted = false;
    }
    m_pTransport = std::move(transport);
    m_pTransport->SetCompletionPortSelector(m_PortClass);
    {
        // One I/O thread for the item and its transport: an accepted socket brings its context,
        // which the item takes while it has no strand yet; any other transport takes the item's.
        std::lock_guard<std::mutex> hold(m_StrandLock);
        asio::io_context* own = m_pTransport->GetIoContext();
        if (own && !m_pStrand)
            m_pIoContext = own;
        else if (!own)
        {
            if (!m_pIoContext)
                m_pIoContext = &CSerial_Admin::GetCompletionPort(m_PortClass);
            m_pTransport->PreferIoContext(*m_pIoContext);
        }
    }
    // The kind decides which retry rules OnTimer and IsRetrying use. A port text that does not
    // parse leaves the former kind in place.
    if (auto parsed = ParsePortText(m_PortText))
        m_TransportKind = parsed->kind;
    // Passes on a hold that was asked for before there was a transport; RunOnListed lifts it.
    if (m_bReadsHeldUntilListed.load())
        m_pTransport->HoldReads();
    m_pTransport->Attach(this);
    InitCommunication();
}

void CSerial_AdminItem::HoldReadsUntilListed()
{
    // The flag is set before the transport is looked at, so the hold also covers a transport
    // attached later.
    m_bReadsHeldUntilListed = true;
    if (m_pTransport)
        m_pTransport->HoldReads();
}

// Only closes the transport; the object stays with the item until it is replaced or the item is
// destroyed.
void CSerial_AdminItem::OnTerminate()
{
    TracePlain("   $$ %08x CSerial_AdminItem::OnTerminate()\v", TraceId(this));
    if (m_pTransport)
        m_pTransport->Close();
}

void CSerial_AdminItem::JoinLinkGroup()
{
    // The redundancy groups join their members themselves (link_group); nothing to do here
    // without one.
}

void CSerial_AdminItem::ResetIoFigures()
{
    m_LongestTick.store(0, std::memory_order_relaxed);
    m_AverageTick.store(0, std::memory_order_relaxed);
    if (m_pTransport)
        m_pTransport->ResetCompletedCounts();
}

void CSerial_AdminItem::ShutdownConnection()
{
    if (m_pTransport)
        m_pTransport->Shutdown();
}

// While input is held no read is issued, which leaves further data with the peer or the system
// instead of growing m_HeldInput. The wish is remembered, and ResumeInput issues the read.
void CSerial_AdminItem::StartRead()
{
    if (m_bInputHeld)
    {
        m_bReadWanted = true;  // issued when the input is given again
        return;
    }
    if (m_pTransport)
        m_pTransport->Read();
}

// The receive time starts at now, so a peer that never sends anything gets the full idle limit
// from this moment. A limit of 0 means no idle limit.
void CSerial_AdminItem::MarkInbound(const void* listener, uint32_t idleLimitMs)
{
    m_pInboundListener = listener;
    m_InboundIdleLimitMs = idleLimitMs;
    m_LastReceiveTime = GetPreciseTime();
}

// Applies only to items marked with a listener. It closes either because room was asked for or
// because the limit has passed: with 60000 ms and nothing received for that long, the line says 60
// s. True tells OnTimer to leave the rest of the tick alone.
bool CSerial_AdminItem::CloseWhenIdle()
{
    const bool makeRoom = m_bIdleCloseRequested.load();
    const bool idle = m_InboundIdleLimitMs != 0 && HasElapsedSince(m_LastReceiveTime.load(), m_InboundIdleLimitMs);
    if (!m_pInboundListener || (!makeRoom && !idle))
        return false;
    const std::string why = makeRoom ? "the longest idle of a full listener; closed for a new peer"
                                     : "nothing received for " + std::to_string(m_InboundIdleLimitMs / 1000) +
                                           " s; connection closed";
    TracePlain("*** %s: %s\v", m_PortText.c_str(), why.c_str());
    QueueInformationLine(m_PortText + " - " + why);
    m_bIdleCloseRequested = false;
    m_InboundIdleLimitMs = 0;  // said once
    CSerial_Admin::ItemTerminate(this);
    return true;
}

// Sums up reports that were applied without a log line of their own in a single line per tick; a
// count of 0 says nothing.
void CSerial_AdminItem::SayUnloggedReports()
{
    const uint32_t unlogged = m_pWaitingRequests->TakeUnloggedReports(GetPreciseTime());
    if (unlogged == 0)
        return;
    QueueInformationLine((m_DisplayName.empty() ? m_PortText : m_DisplayName) + " - " + std::to_string(unlogged) +
                         " reports applied, not logged each (more than \"Report Rate Limit\" " +
                         std::to_string(CWaitingRequests::GetReportRate()) + " a second)");
}

// One supervision tick. An open connection is checked for idleness, missing data and stuck writes;
// a closed one is retried by the rules of its kind. Kinds other than TCP and serial are not
// retried here.
void CSerial_AdminItem::OnTimer(uint32_t elapsedMs)
{
    SayUnloggedReports();
    if (IsConnectionOpen())
    {
        if (CloseWhenIdle())
            return;
        m_bWasOpen = true;
        // Renewed on every open tick, so an outage begins with the full retry count and a full
        // delay, whatever earlier outages used up.
        RestartRetries();
        OnTick(elapsedMs);
        // The supervise option is tested first, so without it the countdown does not move. The
        // countdown is idle at 0 and is started again by OnDataReceived.
        if ((m_TcpOptions & kTcpSupervise) && CountDown(m_TimeoutCountdown, elapsedMs))
        {
            // Tells a peer that went silent from one that has sent nothing yet; both lead to the
            // same restart.
            if (m_bDataSeen)
            {
                TracePlain("*** %s: Receive Data Timeout Expired (%dms)...\v", m_PortText.c_str(),
                           static_cast<int>(m_ReceiveTimeout));
                QueueInformationLine(m_PortText + " - Receive Data Timeout Expired...");
            }
            else
            {
                TracePlain("*** %s: Connection Setup Timeout Expired (%dms)...\v", m_PortText.c_str(),
                           static_cast<int>(m_SetupTimeout));
                QueueInformationLine(m_PortText + " - Connection Setup Timeout Expired...");
            }
            CSerial_Admin::ItemRestart(this, "timeout");
        }
        const uint64_t issued = m_pTransport ? m_pTransport->GetPendingWriteTime() : 0;
        if (issued != 0 && HasElapsedSince(issued, kWriteBacklogMs))
        {
            // Cleared before the restart, so the next tick does not report the same stuck write
            // again.
            m_pTransport->ClearPendingWriteTime();
            TracePlain("*** %s: Write data backlog; Remote device is not handling sent data...\v",
                       m_PortText.c_str());
            QueueInformationLine(m_PortText + " - Write data backlog; Remote device is not handling sent data...");
            CSerial_Admin::ItemRestart(this, "write backlog");
        }
        return;
    }
    if (!m_pTransport)
        return;
    if (m_TransportKind == EPortKind::Tcp)
    {
        // CountDown comes last on purpose: while a connect is pending it is not called and the
        // delay stands still. With a retry timer of 5000 and ticks of 1000 ms, the fifth tick
        // without a pending connect gets past this line.
        if (!(m_TcpOptions & kTcpReconnect) || IsConnectPending() || !CountDown(m_RetryCountdown, elapsedMs))
            return;
        bool allowed = true;
        // With a limit of 3, three expiries reconnect and the fourth finds 0 left. The countdown
        // is then not set again and stays at 0, which CountDown treats as idle, so the retries end
        // until RestartRetries runs.
        if (m_TcpOptions & kTcpRetryLimited)
        {
            allowed = m_RetriesLeft > 0;
            if (allowed)
                --m_RetriesLeft;
        }
        // An item whose connection now points to another item must not reconnect, or two items
        // would work for one connection.
        if (allowed && (!m_pConnection || m_pConnection->GetItem() == this))
        {
            // Reconnect is told whether the connection had been open since the last attempt;
            // clearing the flag makes further attempts of the same outage pass false.
            const bool wasOpen = m_bWasOpen;
            m_bWasOpen = false;
            m_pTransport->Reconnect(wasOpen);
            m_RetryCountdown = ClampToInt(m_RetryTimer);
        }
    }
    else if (m_TransportKind == EPortKind::Serial)
    {
        // Serial retries are always limited, unlike TCP, where the limit is an option. A limit of
        // 0 therefore means that a serial port is not tried again.
        if (IsConnectPending() || !CountDown(m_RetryCountdown, elapsedMs) || m_RetriesLeft <= 0)
            return;
        --m_RetriesLeft;
        m_RetryCountdown = ClampToInt(m_RetryTimer);
        ConnectionOpen();
    }
}

// Reports the status as down before anything else, so it is right even when the port text is empty
// or refused. Opening comes last, once the transport is attached and the settings are loaded.
void CSerial_AdminItem::ConnectionInitialize()
{
    TracePlain("   $$ %08x CSerial_AdminItem::ConnectionInitialize()\v", TraceId(this));
    UpdateConnectionStatus(false);
    if (m_PortText.empty())
        return;
    std::string error;
    std::shared_ptr<CSerial_Connection> transport = CreateConnection(m_PortText, &error);
    if (!transport)
    {
        CSerial_Admin::ReportProblem("Port \"" + m_PortText + "\" refused: " + error + "; not connected");
        return;
    }
    AttachConnection(std::move(transport));
    LoadSettings();
    ConnectionOpen();
}

void CSerial_AdminItem::ConnectionOpen()
{
    TracePlain("   $$ %08x CSerial_AdminItem::ConnectionOpen()\v", TraceId(this));
    std::string settings;
    // A setting that is not there opens the transport with an empty text. The settings are read on
    // each call, so a serial retry picks up a changed value.
    if (!GetSettingText("Port Settings", settings))
        settings.clear();
    if (m_pTransport)
        m_pTransport->Open(settings);
}

// A terminating item counts as not open even while its transport still is.
bool CSerial_AdminItem::IsConnectionOpen()
{
    return !IsTerminating() && m_pTransport && m_pTransport->IsOpen();
}

void CSerial_AdminItem::OnClose()
{
    TracePlain("   $$ %08x CSerial_AdminItem::OnClose()\v", TraceId(this));
}

int CSerial_AdminItem::GetConnectionHandle()
{
    return m_pTransport ? m_pTransport->GetHandle() : -1;
}

// ---------------------------------------------------------------------------------------------
// Transport owner

void CSerial_AdminItem::DeliverCompletion(CSerial_Connection& transport, CSerial_Overlapped* request,
                                          uint32_t error)
{
    // The kind is read up front for the dispatcher; a null request counts as not a write.
    const bool isWrite = request && request->GetKind() == eeWrite;
    CSerial_Admin::DispatchCompletion(*this, isWrite, [&] {
        // What the peer's input makes the engine do counts against this connection.
        const CWaitingRequests::CProducerScope producer(m_pWaitingRequests.get());
        transport.OnCompletion(error, request);
    });
    // The work above captures the request and the transport by reference, so it has to be finished
    // when DispatchCompletion returns; only then may the request be released.
    CSerial_Overlapped::Release(request);
}

std::string CSerial_AdminItem::GetDefaultPortSettings() const
{
    return m_pProtocol && m_pProtocol->defaultSettings ? m_pProtocol->defaultSettings : "";
}

void CSerial_AdminItem::RequestRestart(const char* reason)
{
    CSerial_Admin::ItemRestart(this, reason ? reason : "");
}

void CSerial_AdminItem::PostRestart(const char* reason)
{
    // Items are deleted on the "Timer" thread, which also runs the work queue: alive at the
    // check means alive through the restart.
    CSerial_Admin::GetCommunicationWorkQueue().Post(
        [this, alive = std::weak_ptr<int>(m_Alive), why = std::string(reason ? reason : "")] {
            // The list lock is held from the check through the restart. The reason was copied into
            // a string when posting, since the caller's pointer may be gone by the time this runs.
            CxLockGuard hold(&g_AdminItemsLock, CxLockGuard::eLockRead);
            if (alive.lock())
                RequestRestart(why.c_str());
        });
}

void CSerial_AdminItem::RequestTerminate()
{
    CSerial_Admin::ItemTerminate(this);
}

// ---------------------------------------------------------------------------------------------
// Writing

// The staging decision and the write happen under the bulk lock, as does the outermost close's
// flush: a write from another thread while a gate is open is staged and flushed by that close,
// never staged after it (where it would wait for the next gate).
bool CSerial_AdminItem::Write(const void* data, size_t length)
{
    if (!m_pTransport)
        return false;
    // The lock covers both the choice of mode and the write, so a gate cannot open or close
    // between them. Depth 0 sends directly; any other depth stages the data.
    std::lock_guard hold(m_BulkLock);
    m_pTransport->SetBulkMode(m_BulkDepth.load() != 0);
    return m_pTransport->Write(static_cast<const uint8_t*>(data), length);
}

// Works as Write does but takes over the block. Without a transport the block is freed on return,
// so after false the caller must not use it either.
bool CSerial_AdminItem::WriteOwned(std::unique_ptr<uint8_t[]> block, size_t length)
{
    if (!m_pTransport)
        return false;
    std::lock_guard hold(m_BulkLock);
    m_pTransport->SetBulkMode(m_BulkDepth.load() != 0);
    return m_pTransport->WriteOwned(std::move(block), length);
}

void CSerial_AdminItem::SendBreak()
{
    if (m_pTransport)
        m_pTransport->SendBreak();
}

void CSerial_AdminItem::SendTunnelControl(uint8_t value)
{
    if (m_pTransport)
        m_pTransport->SendTunnelControl(value);
}

size_t CSerial_AdminItem::GetPendingWriteCount() const
{
    // Each count is raised to 0 by itself before the cast: -1 posted and 3 outstanding give 3,
    // where a plain cast of -1 would wrap to a huge number.
    const int32_t posted = m_PostedDeliveries.load();
    const int32_t outstanding = m_pTransport ? m_pTransport->GetOutstandingCount() : 0;
    return static_cast<size_t>(std::max(posted, 0)) + static_cast<size_t>(std::max(outstanding, 0));
}

void CSerial_AdminItem::TracePendingRequests()
{
    if (m_pTransport)
        CSerial_Overlapped::DumpPending(m_pTransport.get());
    if (const int32_t posted = m_PostedDeliveries.load())
        TracePlain("   $$ %08x %s: %d deliveries posted\v", TraceId(this), m_PortText.c_str(), static_cast<int>(posted));
}

void CSerial_AdminItem::OpenBulkGate()
{
    std::lock_guard hold(m_BulkLock);
    m_BulkDepth.fetch_add(1);
}

void CSerial_AdminItem::CloseBulkGate()
{
    std::lock_guard hold(m_BulkLock);
    // Gates nest. Going from 2 to 1 changes nothing for the transport; only the close that finds 1
    // ends staging and flushes.
    const int32_t before = m_BulkDepth.fetch_sub(1);
    if (before <= 0)
    {
        // An unbalanced close: keep the count at 0 rather than let it go negative.
        m_BulkDepth.fetch_add(1);
        return;
    }
    if (before == 1 && m_pTransport)
    {
        // Staging is switched off before the flush, both under the bulk lock, so a write from
        // another thread comes either before the flush, staged with the rest, or after it, sent
        // directly.
        m_pTransport->SetBulkMode(false);
        m_pTransport->FlushBulk();
    }
}

// ---------------------------------------------------------------------------------------------
// Communication state and supervision

bool CSerial_AdminItem::ReportCommState(bool valid)
{
    // The first report passes whichever state it brings, because nothing has been reported yet.
    // After that only a change does, and the return value tells the caller whether there was one.
    if (m_bCommReported && m_bCommValid == valid)
        return false;
    m_bCommValid = valid;
    m_bCommReported = true;
    UpdateConnectionStatus(valid);
    const std::string time = TimeOfDay();
    char line[512];
    if (valid)
    {
        std::snprintf(line, sizeof(line), "%s **** %08x ~CB%s: Detected valid communication...\v", time.c_str(),
                      TraceId(this), m_PortText.c_str());
        TraceText(line, 'G');
        QueueInformationLine(m_PortText + " - Detected valid communication...");
    }
    else
    {
        std::snprintf(line, sizeof(line), "%s **** %08x ~CA%s: Detected possible communication problem...\v",
                      time.c_str(), TraceId(this), m_PortText.c_str());
        TraceText(line, 'Q');
        QueueInformationLine(m_PortText + " - Detected possible communication problem...");
    }
    return true;
}

// Tells whether a connection may still come up by itself. Without a transport the answer is yes;
// an open one needs no retry. A TCP port without the limit option retries for as long as reconnect
// is on, while serial needs retries left.
bool CSerial_AdminItem::IsRetrying() const
{
    if (!m_pTransport)
        return true;
    if (m_pTransport->IsOpen())
        return false;
    switch (m_TransportKind)
    {
    case EPortKind::Tcp:
        return (m_TcpOptions & kTcpReconnect) && (!(m_TcpOptions & kTcpRetryLimited) || m_RetriesLeft > 0);
    case EPortKind::Serial:
        return m_RetriesLeft > 0;
    default:
        return false;
    }
}

void CSerial_AdminItem::UpdateConnectionStatus(bool valid)
{
    if (!m_pConnection)
        return;
    // A GPI number of 0 means that the connection has no status input, and the hook may be unset;
    // in both cases the change goes nowhere.
    const uint32_t gpi = m_pConnection->GetStatusGpi();
    if (gpi == 0)
        return;
    if (const auto& post = CSerial_Admin::GetHooks().queueGpiChange)
        post(gpi, valid, "Connection Status");
}

// Traces each system error code once while it is in the list. The location plays no part, so the
// same code from a second place is not traced again.
void CSerial_AdminItem::ReportError(uint32_t locationCode, uint32_t systemError)
{
    if (systemError == 0 || systemError == 997)
        return;
    {
        // Searching and adding under one lock keeps two threads from both tracing the same new
        // code. The lock ends before the message is formatted and traced.
        std::lock_guard<std::mutex> hold(m_ErrorLock);
        if (std::find(m_ReportedErrors.begin(), m_ReportedErrors.end(), systemError) != m_ReportedErrors.end())
            return;
        m_ReportedErrors.push_back(systemError);
    }
    std::string message = platform::FormatWinError(static_cast<platform::WinError>(systemError));
    std::replace(message.begin(), message.end(), '\r', '\v');
    std::replace(message.begin(), message.end(), '\n', '\v');
    char line[512];
    std::snprintf(line, sizeof(line), "%s - ERROR[@%d]: %08x %s\v", m_PortText.c_str(),
                  static_cast<int>(locationCode), systemError, message.c_str());
    TraceText(line, 'E');
}

// Each arrival starts the receive countdown afresh and counts as activity for the idle limit. A
// receive timeout of 0 leaves the countdown idle, so no data timeout follows.
void CSerial_AdminItem::OnDataReceived()
{
    m_LastReceiveTime = GetPreciseTime();
    m_bDataSeen = true;
    m_TimeoutCountdown = ClampToInt(m_ReceiveTimeout);
}

void CSerial_AdminItem::ApplyPortSettings(std::string_view text)
{
    const int handle = GetConnectionHandle();
    struct termios current {};
    // tcgetattr succeeds only on a terminal device, so sockets and closed ports fall through to
    // the last line, where the text is stored without being parsed.
    if (handle >= 0 && tcgetattr(handle, &current) == 0)
    {
        // A serial line: only a settings text that reads is kept, and it goes to the open line at
        // once (a reopen would apply it too, but the line stays open while it works).
        SSerialSettings settings;
        if (!ParsePortSettings(text, settings))
            return;
        // The driver may adjust the values before they are formatted and applied, so the stored
        // text describes what was sent to the line, not what was passed in.
        AdjustCommState(settings);
        const std::string applied = FormatPortSettings(settings);
        if (m_pTransport && !m_pTransport->ApplySerialSettings(settings))
            TracePlain("\v%s - the line refused the port settings \"%s\"\v", m_PortText.c_str(), applied.c_str());
        SetPortSettingsText(applied);
        return;
    }
    SetPortSettingsText(std::string(text));
}

void CSerial_AdminItem::SetRetryParameters(uint32_t options, uint32_t retryTimer, uint32_t retryLimit,
                                           uint32_t receiveTimeout)
{
    // The restart at the end makes the new timer and limit count at once. A receive countdown
    // already running keeps its old value until the next data arrives.
    m_TcpOptions = options;
    m_RetryTimer = retryTimer;
    m_RetryLimit = retryLimit;
    m_ReceiveTimeout = receiveTimeout;
    RestartRetries();
}

// Sets both the delay and the number of tries. A retry timer of 0 leaves the countdown idle, so
// the timer then starts no retries.
void CSerial_AdminItem::RestartRetries()
{
    m_RetryCountdown = ClampToInt(m_RetryTimer);
    m_RetriesLeft = ClampToInt(m_RetryLimit);
}

// ---------------------------------------------------------------------------------------------
// Queues

bool CSerial_AdminItem::QueueTransmit(CQueued_MessagePtr message)
{
    if (!message)
        return false;
    std::lock_guard<std::mutex> hold(m_TransmitLock);
    // Read under the same lock as the push, so of several threads queueing at once only one learns
    // that it put the first message into an empty queue.
    const bool wasEmpty = m_TransmitQueue.empty();
    m_TransmitQueue.push_back(std::move(message));
    return wasEmpty;
}

bool CSerial_AdminItem::QueueTransmitFront(CQueued_MessagePtr message)
{
    if (!message)
        return false;
    std::lock_guard<std::mutex> hold(m_TransmitLock);
    m_TransmitQueue.push_front(std::move(message));
    // A size of 1 after the push means that the queue was empty before, the same answer as
    // QueueTransmit gives.
    return m_TransmitQueue.size() == 1;
}

// Leaves the message in the queue. Peek and a later DequeueTransmit lock separately, so a message
// put in front between the two is the one the dequeue returns.
bool CSerial_AdminItem::PeekTransmit(CQueued_MessagePtr& message)
{
    std::lock_guard<std::mutex> hold(m_TransmitLock);
    if (m_TransmitQueue.empty())
        return false;
    message = m_TransmitQueue.front();
    return true;
}

// On an empty queue it returns false and leaves the caller's message as it was.
bool CSerial_AdminItem::DequeueTransmit(CQueued_MessagePtr& message)
{
    std::lock_guard<std::mutex> hold(m_TransmitLock);
    if (m_TransmitQueue.empty())
        return false;
    message = std::move(m_TransmitQueue.front());
    m_TransmitQueue.pop_front();
    return true;
}

void CSerial_AdminItem::ClearTransmitQueue()
{
    std::lock_guard<std::mutex> hold(m_TransmitLock);
    m_TransmitQueue.clear();
}

size_t CSerial_AdminItem::GetTransmitCount()
{
    std::lock_guard<std::mutex> hold(m_TransmitLock);
    return m_TransmitQueue.size();
}

// The secondary queue follows the same rules as the transmit queue but has its own lock, so the
// two do not wait for each other and keep no order between them.
bool CSerial_AdminItem::QueueSecondary(CQueued_MessagePtr message)
{
    if (!message)
        return false;
    std::lock_guard<std::mutex> hold(m_SecondaryLock);
    const bool wasEmpty = m_SecondaryQueue.empty();
    m_SecondaryQueue.push_back(std::move(message));
    return wasEmpty;
}

bool CSerial_AdminItem::DequeueSecondary(CQueued_MessagePtr& message)
{
    std::lock_guard<std::mutex> hold(m_SecondaryLock);
    if (m_SecondaryQueue.empty())
        return false;
    message = std::move(m_SecondaryQueue.front());
    m_SecondaryQueue.pop_front();
    return true;
}

void CSerial_AdminItem::ClearSecondaryQueue()
{
    std::lock_guard<std::mutex> hold(m_SecondaryLock);
    m_SecondaryQueue.clear();
}

bool CSerial_AdminItem::QueueReflectRequest(std::shared_ptr<IReflectRequest> request, uint32_t extra)
{
    if (!request || !request->IsTargetPublished())
        return false;
    std::lock_guard<std::mutex> hold(m_ReflectLock);
    // Without a transport there is nothing to carry the wake-up, so the request is refused instead
    // of being left in the queue.
    if (!m_pTransport)
        return false;  // the node is discarded
    const bool wasEmpty = m_ReflectQueue.empty();
    m_ReflectQueue.emplace_back(std::move(request), extra);
    // Only the first request in an empty queue posts a wake-up. Three requests queued before it is
    // handled share that one, as ProcessReflectRequests takes the whole queue.
    if (wasEmpty)
    {
        CSerial_Overlapped* wake =
            CSerial_Overlapped::Acquire(m_pTransport.get(), static_cast<EOverlappedKind>(kCompletionReflect));
        if (wake)
            m_pTransport->PostCompletion(wake);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Configuration

bool CSerial_AdminItem::IsConfigurationChanged()
{
    // Losing the configuration also forgets the remembered one, so the same object counts as
    // changed when it comes back.
    if (!m_pConfiguration)
    {
        m_pRememberedConfiguration = nullptr;
        return false;
    }
    // Compares pointers, not contents, so an edit within the same object is not noticed. The call
    // also remembers the new pointer, so a change is reported to one caller only.
    if (m_pConfiguration == m_pRememberedConfiguration)
        return false;
    m_pRememberedConfiguration = m_pConfiguration;
    return true;
}

void CSerial_AdminItem::GetNotificationQueue(std::shared_ptr<CNotificationQueue>& queue)
{
    // Created on the first request made while there is a configuration, and kept from then on. The
    // changed objects are collected once, after the member is set; before that the caller receives
    // null.
    if (m_pConfiguration && !m_pNotificationQueue)
    {
        m_pNotificationQueue = CNotificationQueue::Create(m_PortText);
        CollectChangedObjects();
    }
    queue = m_pNotificationQueue;
}

void CSerial_AdminItem::WriteLastConnection()
{
    platform::SettingsStore* store = CSerial_Admin::GetSettingsStore();
    if (m_SettingsKey.empty() || !store)
        return;
    const time_t seconds = static_cast<time_t>((GetPreciseTime() - kUnixEpochTicks) / kTicksPerSecond);
    struct tm local {};
    localtime_r(&seconds, &local);
    char text[32];
    // struct tm counts years from 1900 and months from 0, so tm_year 125 with tm_mon 0 is written
    // as 2025-01.
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    store->SetString(m_SettingsKey, "Last Connection", text);
}

void CSerial_AdminItem::SetConnection(std::shared_ptr<CConnection> connection)
{
    // The key follows the connection and is empty without one; it is set before the settings are
    // invalidated, so a later read uses the new key. Pointing the connection back to this item
    // with SetItem is left to the caller.
    m_pConnection = std::move(connection);
    m_ConnectionKey = m_pConnection ? m_pConnection->GetRegistryKey() : std::string();
    InvalidateSettings();
}

// ---------------------------------------------------------------------------------------------
// Lifecycle queries and the strand

bool CSerial_AdminItem::IsTcp() const
{
    return m_pTransport && m_TransportKind == EPortKind::Tcp;
}

bool CSerial_AdminItem::IsUdp() const
{
    return m_pTransport && m_TransportKind == EPortKind::Udp;
}

bool CSerial_AdminItem::IsTerminating() const
{
    return m_TerminatingMark.load() != 0;
}

bool CSerial_AdminItem::IsActive() const
{
    return m_LifecycleState.load() == eLifecycle_Active;
}

bool CSerial_AdminItem::IsPendingActivation() const
{
    return m_LifecycleState.load() == eLifecycle_PendingActivation;
}

// Context and strand are made on first use. Once the strand exists, AttachConnection no longer
// takes over the context an accepted socket brings, so attach such a transport before calling
// this.
CSerial_AdminItem::Strand& CSerial_AdminItem::GetStrand()
{
    std::lock_guard<std::mutex> hold(m_StrandLock);
    if (!m_pIoContext)
        m_pIoContext = &CSerial_Admin::GetCompletionPort(m_PortClass);
    if (!m_pStrand)
        m_pStrand = std::make_unique<Strand>(asio::make_strand(*m_pIoContext));
    return *m_pStrand;
}

// Settles the context as GetStrand does but makes no strand, so an accepted socket can still bring
// its own context afterwards.
asio::io_context& CSerial_AdminItem::GetIoContext()
{
    std::lock_guard<std::mutex> hold(m_StrandLock);
    if (!m_pIoContext)
        m_pIoContext = &CSerial_Admin::GetCompletionPort(m_PortClass);
    return *m_pIoContext;
}

void CSerial_AdminItem::SelectCompletionPort(int portClass)
{
    std::lock_guard<std::mutex> hold(m_StrandLock);
    // Values other than 2 select class 1. Choosing the class already in use returns early and
    // keeps the strand.
    const int selected = portClass == 2 ? 2 : 1;
    if (selected == m_PortClass)
        return;
    m_PortClass = selected;
    // A strand belongs to one context, so both are dropped and made again for the new class on the
    // next use. References handed out by GetStrand end here; do not keep them across this call.
    m_pStrand.reset();
    m_pIoContext = nullptr;
    if (m_pTransport)
        m_pTransport->SetCompletionPortSelector(selected);
}
