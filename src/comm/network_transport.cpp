/*
 * Carries serial traffic over TCP connections and UDP sockets with Asio. Connects, reads, queued
 * writes and socket closes run on the connection's strand; their results are turned into Windows
 * error values, stored in a CSerial_Overlapped request and acted on in DispatchCompletion. The
 * handle is the shared sign of life: -1 means closed, and whoever swaps it to -1 first queues the
 * real close. Small sends may skip the strand through a separate descriptor guarded by m_sendLock,
 * which has to be cleared before the socket that owns it is closed.
 */
#include "comm/network_transport.h"

#include <asio/bind_executor.hpp>
#include <asio/ip/udp.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "comm/tunnel.h"
#include "core/trace.h"
#include "model/request_seam.h"
#include "platform/error_code.h"

MV_IMPLEMENT_DYNAMIC(CSerial_Connection_TCP, CSerial_Connection)
MV_IMPLEMENT_DYNAMIC(CSerial_Connection_UDP, CSerial_Connection)

namespace {

// In bytes, 1 MiB; requested through SO_RCVBUF, where the kernel may grant less.
constexpr int kUdpReceiveBuffer = 1048576;
// Compared with a repeat count that starts at 0, so the same error is logged six times: once when
// new and for repeats 1 to 5.
constexpr uint32_t kErrorLogLimit = 5;
// Attempts 1 to 9 are logged normally, attempt 10 announces the suspension, and later ones stay
// out of this log until a connect succeeds.
constexpr uint32_t kReconnectLogLimit = 10;

// The Windows value of a socket result, and whether it means the peer is gone (with the
// socket reason of the "Disconnected" line).
struct SSocketResult
{
    uint32_t error = 0;
    bool peerClosed = false;
    uint32_t reason = 0;
};

// An error value and a gone peer are separate results, and both can be set: a connection reset
// keeps its mapped error and also marks the peer as closed. The general mapping is done first, and
// the chain below then replaces it for codes that need a fixed value or a close reason.
SSocketResult Classify(const std::error_code& ec)
{
    SSocketResult r;
    if (!ec)
        return r;
    // Closing the socket on this side aborts its outstanding operations, so an abort says nothing
    // about the peer.
    if (ec == asio::error::operation_aborted) {
        r.error = serial_error::kOperationAborted;
        return r;
    }
    if (ec == asio::error::eof) {
        r.peerClosed = true;  // an orderly close: no error, reason 0
        return r;
    }
    r.error = static_cast<uint32_t>(platform::FromErrorCode(ec));
    if (ec == asio::error::connection_refused) {
        r.error = serial_error::kConnectionRefused;
    } else if (ec == asio::error::network_unreachable) {
        r.error = static_cast<uint32_t>(platform::WinError::NetworkUnreachable);
    } else if (ec == asio::error::host_unreachable) {
        r.error = static_cast<uint32_t>(platform::WinError::HostUnreachable);
    } else if (ec == asio::error::timed_out) {
        r.error = static_cast<uint32_t>(platform::WinError::Timeout);
    } else if (ec == asio::error::connection_reset) {
        r.peerClosed = true;
        r.reason = serial_error::kWsaConnReset;
    } else if (ec == asio::error::connection_aborted) {
        r.error = serial_error::kConnectionAborted;
        r.peerClosed = true;
        r.reason = serial_error::kWsaConnAborted;
    } else if (ec == asio::error::network_down) {
        r.peerClosed = true;
        r.reason = serial_error::kWsaNetDown;
    } else if (ec == asio::error::broken_pipe) {
        r.peerClosed = true;
    }
    return r;
}

// Stores the result in the request but does not dispatch it; callers follow up with
// CompleteRequest. The peer mark is set before Complete, so a completed request already carries
// it.
void Finish(CSerial_Overlapped* request, const std::error_code& ec, size_t bytes)
{
    SSocketResult r = Classify(ec);
    if (r.peerClosed)
        request->MarkPeerClosed(r.reason);
    request->Complete(r.error, bytes);
}

std::string CloseReasonText(uint32_t reason)
{
    char text[64];
    switch (reason) {
    case serial_error::kWsaNetDown:
        std::snprintf(text, sizeof text, "[#%u - Network subsystem failed]", reason);
        break;
    case serial_error::kWsaConnReset:
        std::snprintf(text, sizeof text, "[#%u - Connection reset by remote]", reason);
        break;
    case serial_error::kWsaConnAborted:
        std::snprintf(text, sizeof text, "[#%u - Connection aborted]", reason);
        break;
    // An orderly close has reason 0 and ends up here as "[#0]".
    default:
        std::snprintf(text, sizeof text, "[#%u]", reason);
        break;
    }
    return text;
}

asio::ip::tcp::endpoint ToTcp(const SIpv4Endpoint& e)
{
    return {asio::ip::address_v4(e.address), e.port};
}

asio::ip::udp::endpoint ToUdp(const SIpv4Endpoint& e)
{
    return {asio::ip::address_v4(e.address), e.port};
}

template <class Endpoint>
SIpv4Endpoint FromAsio(const Endpoint& e)
{
    SIpv4Endpoint out;
    // An address that is not IPv4 leaves the default address in place; only the port is taken
    // over.
    if (e.address().is_v4())
        out.address = e.address().to_v4().to_uint();
    out.port = e.port();
    return out;
}

}  // namespace

// =============================================================================================
// TCP

struct CSerial_Connection_TCP::SPlatform
{
    // Takes over the socket, so destroying this object closes the descriptor.
    explicit SPlatform(asio::ip::tcp::socket s) : socket(std::move(s)) {}
    asio::ip::tcp::socket socket;
};

CSerial_Connection_TCP::CSerial_Connection_TCP(std::string name, SIpv4Endpoint remote)
    : CSerial_Connection(std::move(name)), m_remote(remote)
{
    TracePlain("    $ %08x CSerial_Connection_TCP::Create(%s)\v", TraceId(this), GetName().c_str());
}

// The handle and the send descriptor are cleared before the socket is destroyed, so that
// SendAtOnce cannot use a descriptor number the system may already have given to something else.
CSerial_Connection_TCP::~CSerial_Connection_TCP()
{
    const std::string peer = FormatEndpoint(m_remote);
    if (!m_endUnlogged)
        LogMessage("%s - Disconnect...", peer.c_str());
    TracePlain("\v*** Disconnect %s\v", peer.c_str());
    ExchangeHandle(-1);
    SetSendDescriptor(-1);
    m_platform.reset();
    SetOpen(false);
}

// Wraps a socket that is already connected. It sets the handle, both addresses and the send
// descriptor but neither marks the connection open nor tells an owner; OnAccepted does that.
std::shared_ptr<CSerial_Connection_TCP> CSerial_Connection_TCP::CreateAccepted(asio::ip::tcp::socket socket)
{
    std::error_code ec;
    SIpv4Endpoint remote = FromAsio(socket.remote_endpoint(ec));
    auto transport = std::make_shared<CSerial_Connection_TCP>(FormatEndpoint(remote) + "-Client", remote);
    transport->ExchangeHandle(socket.native_handle());
    {
        std::lock_guard guard(transport->m_cs);
        transport->m_local = FromAsio(socket.local_endpoint(ec));
    }
    // Sockets are made on the completion ports' io_contexts only.
    transport->UseIoContext(static_cast<asio::io_context&>(asio::query(socket.get_executor(), asio::execution::context)));
    // The descriptor and the executor are read before the move below, because a moved-from socket
    // no longer owns the descriptor.
    transport->SetSendDescriptor(socket.native_handle());
    transport->m_platform = std::make_unique<SPlatform>(std::move(socket));
    return transport;
}

SIpv4Endpoint CSerial_Connection_TCP::GetLocalAddress() const
{
    std::lock_guard guard(const_cast<std::recursive_mutex&>(m_cs));
    return m_local;
}

void CSerial_Connection_TCP::Open(const std::string&) { Connect(); }

// Starts one connect attempt and returns before it is finished; the outcome arrives in
// DispatchCompletion. m_connectPending admits one attempt at a time, so each early exit after the
// exchange has to set it back to 0, or later calls would be turned away as pending.
void CSerial_Connection_TCP::Connect()
{
    std::lock_guard guard(m_cs);
    if (m_connectPending.exchange(1) == 1) {
        TracePlain("    $ %08x CSerial_Connection_TCP::Connect() - ~CAPending!", TraceId(this));
        return;
    }
    if (!m_remote.IsSet()) {
        // The address is the first word of the name; without a space, find returns npos and the
        // whole name is tried.
        const std::string word0 = GetName().substr(0, GetName().find(' '));
        if (!ParseIpv4Endpoint(word0, m_remote)) {
            TracePlain("\v*** Invalid IpAddress: %s...\v", GetName().c_str());
            LogMessage("Invalid Address: %s", GetName().c_str());
            m_remote = SIpv4Endpoint{};
            m_connectPending = 0;
            return;
        }
    }
    if (!GetExecutor()) {
        TracePlain("    $ %08x CSerial_Connection_TCP::Connect() - Invalid Socket", TraceId(this));
        m_connectPending = 0;
        return;
    }
    // Set before the request is queued, so that the false set by the completion comes after it.
    SetOwnerConnectPending(true);
    CSerial_Overlapped* request = CSerial_Overlapped::Acquire(this, eeSocketConnect);
    char description[64];
    std::snprintf(description, sizeof description, "ConnectEx: %08x,%s", 0u, "Pending");
    request->SetDescription(description);
    TracePlain("    $ %08x CSerial_Connection_TCP::Connect() - Pending", TraceId(this));
    RunOnStrand([this, request]() { StartConnect(request); });
}

// On the strand: a socket bound to 0.0.0.0 port 0 (made when there is none), then the connect.
void CSerial_Connection_TCP::StartConnect(CSerial_Overlapped* request)
{
    // A handle of -1 asks for a new socket even if the old one is still open, since it means that
    // a close has been requested.
    std::error_code ec;
    if (!m_platform || !m_platform->socket.is_open() || GetHandle() == -1) {
        asio::ip::tcp::socket socket(GetExecutor());
        socket.open(asio::ip::tcp::v4(), ec);
        // Port 0 lets the system choose the local port. The bind is skipped when open failed, so
        // ec keeps the first error.
        if (!ec)
            socket.bind({asio::ip::address_v4(m_bindAddress.load()), 0}, ec);
        if (ec) {
            TracePlain("    $ %08x CSerial_Connection_TCP::Connect() - Invalid Socket", TraceId(this));
            // No operation was started, so no completion will come: the request and both pending
            // marks have to be given back here.
            CSerial_Overlapped::Release(request);
            SetOwnerConnectPending(false);
            m_connectPending = 0;
            return;
        }
        ExchangeHandle(socket.native_handle());
        SetSendDescriptor(-1);  // before the old socket goes
        // Replacing the old object closes its socket, and operations still waiting on it complete
        // as aborted.
        m_platform = std::make_unique<SPlatform>(std::move(socket));
        SetSendDescriptor(m_platform->socket.native_handle());
    }
    // The handler holds this reference, so the connection cannot be destroyed while the connect is
    // outstanding.
    std::shared_ptr<CSerial_Connection> self = shared_from_this();
    m_platform->socket.async_connect(
        ToTcp(m_remote), asio::bind_executor(GetExecutor(), [this, self, request](const std::error_code& e) {
            Finish(request, e, 0);
            CompleteRequest(request, request->GetError());
        }));
}

// The count is reset by OnEventConnect, so it covers attempts since the last successful connect. A
// pending connect changes only the trace text here; Open is called either way and Connect then
// returns without starting a second one.
void CSerial_Connection_TCP::Reconnect(bool)
{
    const uint32_t count = ++m_reconnectCount;
    const std::string peer = FormatEndpoint(m_remote);
    if (count < kReconnectLogLimit)
        LogMessage("%s - Reconnecting...", peer.c_str());
    else if (count == kReconnectLogLimit)
        LogMessage("%s - Reconnecting... (Logging Suspended)", peer.c_str());
    if (m_connectPending.load())
        TracePlain("\v*** Reconnecting %s... (Pending)\v", GetName().c_str());
    else
        TracePlain("\v*** Reconnecting %s...\v", GetName().c_str());
    Open(std::string());
}

// Limits logging for a run of the same error; a different code starts the count at 0 again. The
// sixth line in a row adds the suspension notice, and the seventh occurrence is no longer logged.
// ReportError is still called every time.
void CSerial_Connection_TCP::LogError(uint32_t error, int32_t kind)
{
    if (error != m_lastError) {
        m_lastError = error;
        m_errorRepeat = 0;
    } else {
        ++m_errorRepeat;
    }
    if (m_errorRepeat <= kErrorLogLimit) {
        const std::string peer = FormatEndpoint(m_remote);
        const std::string text = platform::FormatWinError(static_cast<platform::WinError>(error));
        LogMessage("%s %c Error: %08x %s", peer.c_str(), CSerial_Overlapped::GetKindLetter(kind), error,
                   text.c_str());
        if (m_errorRepeat == kErrorLogLimit)
            LogMessage("%s -------- Suspended logging of this error.", peer.c_str());
    }
    ReportError(eeErrTcpCompletion, m_lastError);
}

// Acts on one finished request. While the handle is valid, errors are logged, a lost peer is
// announced, and the request goes to the read, write or connect handling. An abort or a lost peer
// closes the connection; other read and write errors are logged and the request is still passed
// on. Once the handle is -1, a late completion only clears the marks of a connect and reaches
// AutoDestroy.
void CSerial_Connection_TCP::DispatchCompletion(uint32_t error, CSerial_Overlapped* request)
{
    if (!request)
        return;
    const int32_t kind = request->GetKind();
    if (GetHandle() != -1) {
        bool close = false;
        if (error != serial_error::kSuccess) {
            LogError(error, kind);
            if (error == serial_error::kOperationAborted)
                close = true;
        }
        if (request->IsPeerClosed()) {
            const std::string reason = CloseReasonText(request->GetCloseReason());
            LogMessage("%s - Disconnected... %s", FormatEndpoint(m_remote).c_str(), reason.c_str());
            TracePlain("\v  *** %08x Disconnected %s... %s\v", TraceId(this), GetName().c_str(), reason.c_str());
            close = true;
            NotifyDisconnected();
            m_connectPending = 0;
        }
        // Comes before the dispatch below, so the handle is already -1 when the owner's OnClose
        // runs.
        if (close)
            Close();
        if (kind == eeRead && !close) {
            OnReadComplete(request);
        } else if (kind == eeWrite && !close) {
            OnWriteComplete(request);
        } else if (kind == eeSocketConnect) {
            if (error != serial_error::kSuccess) {
                close = true;  // no longer pending once the failed socket is closed (below)
            } else {
                OnEventConnect();
                SetOwnerConnectPending(false);
                m_connectPending = 0;
            }
        }
        if (close) {
            // Does the work for a connect that failed with an ordinary error, where close was set
            // only after the check above. If Close has already run, the handle is -1 and this
            // returns at once.
            CloseSocket();
            if (kind == eeSocketConnect) {
                // A reconnect asked for as soon as the connect is over makes a new socket: the
                // close of this one is queued on the strand before the new connect.
                SetOwnerConnectPending(false);
                m_connectPending = 0;
                OnConnectFailed();
            } else {
                if (ISerial_ConnectionOwner* owner = GetOwner())
                    owner->OnClose();
                SetOwnerConnectPending(false);
            }
            m_connectPending = 0;
        }
    } else if (kind == eeSocketConnect) {
        // Closed while connecting: the connect is over.
        SetOwnerConnectPending(false);
        m_connectPending = 0;
    }
    // Several completions can arrive after one close; the armed flag inside AutoDestroy lets a
    // single one of them act.
    if (GetHandle() == -1)
        AutoDestroy();
}

void CSerial_Connection_TCP::OnEventConnect()
{
    // Also brings back the "Reconnecting..." log lines after a suspension.
    m_reconnectCount = 0;
    SetOwnerConnectPending(false);  // before the owner hears of the connection
    {
        std::lock_guard guard(m_cs);
        if (m_platform) {
            std::error_code ec;
            // Turns off Nagle's algorithm, so small writes are not held back while earlier data
            // waits for its acknowledgement. A failure is ignored.
            m_platform->socket.set_option(asio::ip::tcp::no_delay(true), ec);
            m_local = FromAsio(m_platform->socket.local_endpoint(ec));
        }
    }
    LogMessage("%s - Connected...", FormatEndpoint(m_remote).c_str());
    TracePlain("\v **** %08x Connected %s...\v", TraceId(this), GetName().c_str());
    // Set before the owner is notified, because SendAtOnce takes nothing while IsOpen is false.
    SetOpen(true);
    NotifyConnected();
    // No read has finished yet, hence the null request.
    OnReadComplete(nullptr);
    // AutoDestroy clears this flag when it runs, so each successful connect allows one restart or
    // termination of the owner.
    m_autoDestroyArmed = true;
    m_connectPending = 0;
}

// Counterpart of OnEventConnect for a socket from CreateAccepted, which has already filled in the
// handle and the addresses.
void CSerial_Connection_TCP::OnAccepted()
{
    m_autoDestroyArmed = true;
    SetOpen(true);
    NotifyConnected();
    OnReadComplete(nullptr);
}

// Decides what the owner does once the connection is gone. The exchange uses up the armed flag
// even when there is no owner or the owner is already terminating.
void CSerial_Connection_TCP::AutoDestroy()
{
    if (!m_autoDestroyArmed.exchange(false))
        return;
    TracePlain("    $ %08x CSerial_Connection_TCP::AutoDestroy()", TraceId(this));
    ISerial_ConnectionOwner* owner = GetOwner();
    if (!owner || owner->IsTerminating())
        return;
    // Bit 0 of the owner's options asks for a reconnect just as m_autoReconnect does: options 3
    // lead to a restart, while options 2 terminate the owner unless m_autoReconnect is set.
    if (m_autoReconnect.load() || (owner->GetTcpOptions() & 1) != 0)
        owner->RequestRestart("auto reconnect");
    else
        owner->RequestTerminate();
}

// May be called repeatedly: the first caller swaps the handle to -1 and queues the close, later
// ones find -1 and return. From the swap on IsOpen is false, so SendAtOnce refuses data even
// before the strand has closed the socket.
void CSerial_Connection_TCP::Close()
{
    TracePlain("   $$ %08x CSerial_Connection::Close() - %s", TraceId(this), GetName().c_str());
    std::lock_guard guard(m_cs);
    SetOpen(false);
    if (ExchangeHandle(-1) == -1)
        return;
    m_connectPending = 0;
    // Asio sockets must not be used from several threads at once, so the close runs on the strand
    // with the other operations.
    RunOnStrand([this]() {
        ClosePlatformObject();
        AbortQueuedWrites();
    });
}

void CSerial_Connection_TCP::Shutdown()
{
    TracePlain("   $$ %08x CSerial_Connection::Shutdown() - %s", TraceId(this), GetName().c_str());
    Close();
}

// Same swap and queued close as Close, but it leaves the open flag and m_connectPending to the
// caller.
void CSerial_Connection_TCP::CloseSocket()
{
    if (ExchangeHandle(-1) == -1)
        return;
    RunOnStrand([this]() {
        ClosePlatformObject();
        AbortQueuedWrites();
    });
}

bool CSerial_Connection_TCP::IsOpen() const { return IsOpenFlag() && GetHandle() != -1; }

void CSerial_Connection_TCP::SetSendDescriptor(int fd)
{
    std::lock_guard guard(m_sendLock);
    m_sendFd = fd;
}

// Writes from the calling thread and returns how many bytes the system took, which may be fewer
// than asked: with room for 400 of 1000 bytes it returns 400 and the caller still has the other
// 600 to send. m_sendLock is held across the send, so a close on the strand waits in
// SetSendDescriptor until the descriptor is no longer in use.
size_t CSerial_Connection_TCP::SendAtOnce(const uint8_t* data, size_t length)
{
    std::lock_guard guard(m_sendLock);
    // MSG_DONTWAIT keeps the caller from blocking under the lock, and MSG_NOSIGNAL turns a write
    // to a closed peer into an error instead of a SIGPIPE, which by default ends the process.
    if (m_sendFd == -1 || !IsOpen())
        return 0;
    // Refused (would block, or an error the queued write then reports): nothing taken.
    const ssize_t sent = ::send(m_sendFd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    return sent > 0 ? static_cast<size_t>(sent) : 0;
}

// Runs on the strand. The object stays behind with a closed socket, which StartConnect recognises
// and replaces.
void CSerial_Connection_TCP::ClosePlatformObject()
{
    SetSendDescriptor(-1);  // no write at once reaches the descriptor once it is closed
    if (!m_platform)
        return;
    std::error_code ec;
    m_platform->socket.close(ec);  // outstanding operations complete as aborted
    if (ec)
        TracePlain("   $$ %08x CSerial_Connection_TCP::CloseSocket(): %08x %s", TraceId(this),
                   static_cast<uint32_t>(platform::FromErrorCode(ec)), ec.message().c_str());
}

void CSerial_Connection_TCP::StartAsyncRead(CSerial_Overlapped* request, uint8_t* buffer, size_t size)
{
    if (!m_platform || !m_platform->socket.is_open()) {
        // The request still completes, with an error, so it takes the same way back as any other.
        request->Complete(serial_error::kInvalidHandle, 0);
        CompleteRequest(request, serial_error::kInvalidHandle);
        return;
    }
    std::shared_ptr<CSerial_Connection> self = shared_from_this();
    // Finishes as soon as some bytes have arrived, so n is often smaller than the buffer. The
    // buffer has to stay valid until the handler runs.
    m_platform->socket.async_read_some(
        asio::buffer(buffer, size),
        asio::bind_executor(GetExecutor(), [this, self, request](const std::error_code& ec, size_t n) {
            Finish(request, ec, n);
            CompleteRequest(request, request->GetError());
        }));
}

void CSerial_Connection_TCP::StartAsyncWrite(CSerial_Overlapped* request)
{
    if (!m_platform || !m_platform->socket.is_open()) {
        OnAsyncWriteDone(request, serial_error::kInvalidHandle, 0);
        return;
    }
    std::shared_ptr<CSerial_Connection> self = shared_from_this();
    // Unlike a single send, async_write goes on until the whole queued part is written or an error
    // occurs. The data belongs to the request, which therefore has to live until OnAsyncWriteDone.
    asio::async_write(m_platform->socket, asio::buffer(request->GetQueuedPart(), request->GetQueuedLength()),
                      asio::bind_executor(GetExecutor(), [this, self, request](const std::error_code& ec, size_t n) {
                          SSocketResult r = Classify(ec);
                          if (r.peerClosed)
                              request->MarkPeerClosed(r.reason);
                          OnAsyncWriteDone(request, r.error, n);
                      }));
}

std::shared_ptr<CSerial_Connection_TCP> CreateTcpConnection(const SIpv4Endpoint& remote)
{
    // Connections have to be owned by a shared_ptr, because the asynchronous operations call
    // shared_from_this. Nothing is connected before Open.
    return std::make_shared<CSerial_Connection_TCP>(FormatEndpoint(remote), remote);
}

// =============================================================================================
// UDP

struct CSerial_Connection_UDP::SPlatform
{
    // Adopts a descriptor that is already open and closes it on destruction.
    SPlatform(const asio::any_io_executor& executor, int fd) : socket(executor, asio::ip::udp::v4(), fd) {}
    asio::ip::udp::socket socket;
    // Filled in by the outstanding receive, so it has to live as long as that operation; with one
    // field, only one receive may run at a time.
    asio::ip::udp::endpoint sender;
};

CSerial_Connection_UDP::CSerial_Connection_UDP(std::string name, SIpv4Endpoint destination)
    : CSerial_Connection(std::move(name)), m_configured(destination), m_current(destination)
{
}

// As with TCP, the send descriptor is cleared before the socket is destroyed. m_platform may be
// null here if no socket was ever assigned.
CSerial_Connection_UDP::~CSerial_Connection_UDP()
{
    LogMessage("%s - Disconnect UDP port %d", FormatAddress(m_current).c_str(), m_current.port);
    TracePlain("\v*** Disconnect UDP %s\v", FormatEndpoint(m_current).c_str());
    ExchangeHandle(-1);
    SetSendDescriptor(-1);
    m_platform.reset();
}

void CSerial_Connection_UDP::SetSendDescriptor(int fd)
{
    std::lock_guard guard(m_sendLock);
    m_sendFd = fd;
}

SIpv4Endpoint CSerial_Connection_UDP::CurrentDestination() const
{
    std::lock_guard guard(m_cs);
    return m_current;
}

// Makes and binds the socket with plain system calls on the calling thread, so a bind failure is
// known when this returns. Asio gets the descriptor later, in AssignSocket on the strand. After
// any failure the handle stays -1, and a later call tries again.
void CSerial_Connection_UDP::CreateSocket()
{
    std::lock_guard guard(m_cs);
    if (GetHandle() != -1)
        return;
    asio::any_io_executor executor = GetExecutor();
    const int fd = executor ? ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0) : -1;
    if (fd < 0) {
        TracePlain("    $ %08x CSerial_Connection_UDP::CreateSocket() - Invalid Socket", TraceId(this));
        return;
    }
    const int size = kUdpReceiveBuffer;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // Zero stands for a local port not yet known and keeps SendDatagramAtOnce switched off.
    m_localPort = 0;
    if (m_local.IsSet()) {
        // No address reuse: on a shared UDP port the socket bound last takes every datagram,
        // so a second holder is refused here rather than silencing the first.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_local.port);
        address.sin_addr.s_addr = htonl(m_local.address);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            // Saved at once, because the trace call may itself change errno.
            const int error = errno;
            TracePlain("\v*** %s: UDP port %s not bound: %s\v", GetName().c_str(), FormatEndpoint(m_local).c_str(),
                       std::strerror(error));
            ::close(fd);
            m_bindFailure = std::strerror(error);
            return;
        }
        m_bindFailure.clear();
        // Asks the system which port was really bound.
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_localPort = ntohs(address.sin_port);
    }
    // The handle is visible before the strand has taken the descriptor over, which is why
    // AssignSocket compares the two.
    ExchangeHandle(fd);
    SetOpen(true);
    RunOnStrand([this, fd]() { AssignSocket(fd); });
}

std::string CSerial_Connection_UDP::GetBindFailure() const
{
    std::lock_guard guard(m_cs);
    return m_bindFailure;
}

void CSerial_Connection_UDP::AssignSocket(int fd)
{
    // The handle was closed or replaced while this was queued. Nothing else owns the descriptor
    // yet, so it is closed here.
    if (GetHandle() != fd) {
        ::close(fd);
        return;
    }
    m_platform = std::make_unique<SPlatform>(GetExecutor(), fd);
    SetSendDescriptor(fd);
}

void CSerial_Connection_UDP::Open(const std::string&)
{
    // CreateSocket locks m_cs again on the same thread, which works because the mutex is
    // recursive.
    std::lock_guard guard(m_cs);
    CreateSocket();
    // Drops a destination taken on since the last Open and returns to the configured one.
    m_current = m_configured;
}

// Ends sending only. The handle stays valid, so IsOpen remains true until DispatchCompletion takes
// the handle and queues ClosePlatformObject.
void CSerial_Connection_UDP::Close()
{
    std::lock_guard guard(m_cs);
    SetOpen(false);
    if (GetHandle() == -1)
        return;
    SetSendDescriptor(-1);  // nothing goes out at once after the close
    RunOnStrand([this]() {
        if (m_platform) {
            std::error_code ignored;
            m_platform->socket.shutdown(asio::socket_base::shutdown_send, ignored);
        }
    });
}

bool CSerial_Connection_UDP::IsOpen() const { return GetHandle() != -1; }

uint16_t CSerial_Connection_UDP::GetLocalPort() const { return m_localPort.load(); }

void CSerial_Connection_UDP::Read()
{
    // Set before the read starts; the send paths use it to tell whether the strand still has to
    // start one.
    m_readPending = true;
    CSerial_Connection::Read();
}

void CSerial_Connection_UDP::StartAsyncRead(CSerial_Overlapped* request, uint8_t* buffer, size_t size)
{
    if (!m_platform) {
        CSerial_Overlapped::Release(request);
        // Cleared again so that a later send on the strand can start the read.
        m_readPending = false;
        return;
    }
    request->SetDescription("UDP: WSARecvFrom: Pending");
    std::shared_ptr<CSerial_Connection> self = shared_from_this();
    m_platform->socket.async_receive_from(
        asio::buffer(buffer, size), m_platform->sender,
        asio::bind_executor(GetExecutor(), [this, self, request](const std::error_code& ec, size_t n) {
            // The sender is copied into the request before it completes, because the next receive
            // overwrites the shared field.
            if (m_platform)
                request->SetSender(FromAsio(m_platform->sender));
            Finish(request, ec, n);
            CompleteRequest(request, request->GetError());
        }));
}

// True means the datagram was accepted for sending, not that it went out. A null pointer is
// allowed with length 0.
bool CSerial_Connection_UDP::Write(const uint8_t* data, size_t length)
{
    if (GetHandle() == -1 || (!data && length > 0))
        return false;
    // Declared outside the block because data points into it until the send below.
    std::vector<uint8_t> escaped;
    if (IsEscapedMode() && tunnel::NeedsEscape(data, length)) {
        escaped = tunnel::Escape(data, length);
        data = escaped.data();
        length = escaped.size();
    }
    const SIpv4Endpoint destination = CurrentDestination();
    // The queued path gets its own copy, since the caller's buffer may be gone when the strand
    // runs.
    if (!SendDatagramAtOnce(data, length, destination))
        SendDatagramOnStrand(std::make_shared<std::vector<uint8_t>>(data, data + length), destination);
    return true;
}

bool CSerial_Connection_UDP::WriteOwned(std::unique_ptr<uint8_t[]> block, size_t length)
{
    // The block is freed on return, which is fine because Write copies whatever it has to defer.
    return Write(block.get(), length);
}

// Sends to the given address without changing the current destination, and without the escaping
// that Write applies.
bool CSerial_Connection_UDP::SendTo(const SIpv4Endpoint& destination, const uint8_t* data, size_t length)
{
    if (GetHandle() == -1 || (!data && length > 0))
        return false;
    if (!SendDatagramAtOnce(data, length, destination))
        SendDatagramOnStrand(std::make_shared<std::vector<uint8_t>>(data, data + length), destination);
    return true;
}

// Tries to send from the calling thread; false means that the caller has to queue the datagram.
bool CSerial_Connection_UDP::SendDatagramAtOnce(const uint8_t* data, size_t length, const SIpv4Endpoint& destination)
{
    // The strand makes the first send (it learns the local port) and starts the first read.
    if (!m_readPending.load() || m_localPort.load() == 0)
        return false;
    std::lock_guard guard(m_sendLock);
    // Datagrams still queued on the strand must go first, or this one would overtake them.
    if (m_sendFd == -1 || m_datagramsOnStrand != 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(destination.port);
    address.sin_addr.s_addr = htonl(destination.address);
    const ssize_t sent = ::sendto(m_sendFd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A full send buffer: the strand sends it when it can. Any other result is ignored, as the
    // strand ignores it.
    return sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

void CSerial_Connection_UDP::SendDatagramOnStrand(std::shared_ptr<std::vector<uint8_t>> datagram,
                                                  const SIpv4Endpoint& destination)
{
    {
        // Counted before it is queued, so from here on direct sends stand back until this datagram
        // is through.
        std::lock_guard guard(m_sendLock);
        ++m_datagramsOnStrand;
    }
    RunOnStrand([this, datagram = std::move(datagram), destination]() {
        if (m_platform) {
            std::error_code ec;
            m_platform->socket.send_to(asio::buffer(*datagram), ToUdp(destination), 0, ec);  // result ignored
            // An unbound socket gets its port from the system with the first send, so the port can
            // be read only now. If that fails, it stays 0 and the next send asks again.
            if (m_localPort.load() == 0)
                m_localPort = m_platform->socket.local_endpoint(ec).port();
            if (!m_readPending.load())
                Read();
        }
        // The count goes down after the send and also when there was no socket; otherwise direct
        // sends would stay switched off.
        std::lock_guard guard(m_sendLock);
        --m_datagramsOnStrand;
    });
}

// Unlike TCP, an ordinary error is only reported and the socket stays in use, with the request
// still passed on. An abort or a closed peer shuts the socket down.
void CSerial_Connection_UDP::DispatchCompletion(uint32_t error, CSerial_Overlapped* request)
{
    if (!request)
        return;
    bool close = false;
    if (error != serial_error::kSuccess) {
        ReportError(eeErrUdpCompletion, error);
        if (error == serial_error::kOperationAborted)
            close = true;
    }
    if (request->IsPeerClosed()) {
        close = true;
        NotifyDisconnected();
    }
    if (close)
        Close();
    if (request->GetKind() == eeRead) {
        if (close)
            TracePlain("<< CLOSED >>");
        else
            OnReadComplete(request);
    } else if (request->GetKind() == eeWrite && !close) {
        OnWriteComplete(request);
    }
    if (close) {
        // Only the completion that swaps out a valid handle queues the close; later ones find -1.
        if (ExchangeHandle(-1) != -1)
            RunOnStrand([this]() { ClosePlatformObject(); });
        if (ISerial_ConnectionOwner* owner = GetOwner())
            owner->OnClose();
    }
}

void CSerial_Connection_UDP::ClosePlatformObject()
{
    SetSendDescriptor(-1);  // no send at once reaches the descriptor once it is closed
    if (!m_platform)
        return;
    std::error_code ignored;
    m_platform->socket.close(ignored);
    // Lets the first send on a newly assigned socket start a read again.
    m_readPending = false;
}
