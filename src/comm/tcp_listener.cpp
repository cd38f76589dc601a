#include "comm/tcp_listener.h"

#include <asio/bind_executor.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/socket_base.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/item_lifecycle.h"
#include "comm/network_transport.h"
#include "comm/system_listeners.h"
#include "comm/protocol_table.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "engine/daily_log.h"

MV_IMPLEMENT_DYNCREATE(CSerial_SocketServer, CSerial_AdminItem)

namespace tcp_listener_peer_filters {

std::mutex g_Lock;
std::map<const CRuntimeClass*, InboundPeerFilter>& Filters()
{
    static std::map<const CRuntimeClass*, InboundPeerFilter> filters;
    return filters;
}

InboundPeerFilter Find(const CRuntimeClass* clientClass)
{
    std::lock_guard hold(g_Lock);
    auto found = Filters().find(clientClass);
    return found == Filters().end() ? nullptr : found->second;
}

}  // namespace tcp_listener_peer_filters

InboundPeerFilter SetInboundPeerFilter(const CRuntimeClass* clientClass, InboundPeerFilter filter)
{
    using namespace tcp_listener_peer_filters;
    std::lock_guard hold(g_Lock);
    InboundPeerFilter before = nullptr;
    if (auto found = Filters().find(clientClass); found != Filters().end())
        before = found->second;
    if (filter)
        Filters()[clientClass] = filter;
    else
        Filters().erase(clientClass);
    return before;
}

namespace {

constexpr uint32_t kAcceptRetryMs = 1000;
constexpr uint32_t kBindRetryMs = 5000;
constexpr uint32_t kBindRetryTraceMs = 60000;

uint32_t TraceId(const void* object) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object)); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::vector<std::string_view> Words(std::string_view text)
{
    std::vector<std::string_view> words;
    size_t start = 0;
    while (start <= text.size()) {
        size_t blank = text.find(' ', start);
        if (blank == std::string_view::npos)
            blank = text.size();
        words.push_back(text.substr(start, blank - start));
        start = blank + 1;
    }
    return words;
}

SIpv4Endpoint EndpointOf(const asio::ip::tcp::endpoint& endpoint)
{
    SIpv4Endpoint out;
    if (endpoint.address().is_v4())
        out.address = endpoint.address().to_v4().to_uint();
    out.port = endpoint.port();
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Choosing the connection

std::optional<uint32_t> GetPortTextPeerFilter(std::string_view portText)
{
    std::vector<std::string_view> words = Words(portText);
    if (words.size() < 3 || words[2].size() != 3 ||
        !std::equal(words[2].begin(), words[2].end(), "for", [](char a, char b) { return Lower(a) == b; }))
        return std::nullopt;
    SIpv4Endpoint endpoint;
    if (words.size() < 4 || !ParseIpv4Endpoint(words[3], endpoint) || endpoint.port != 0)
        return 0u;
    return endpoint.address;
}

std::optional<size_t> SelectHandOverCandidate(const std::vector<std::string>& portTexts, uint32_t peerAddress)
{
    std::optional<size_t> candidate;
    std::optional<size_t> named;
    for (size_t i = 0; i < portTexts.size(); ++i) {
        std::optional<uint32_t> filter = GetPortTextPeerFilter(portTexts[i]);
        if (filter) {
            if (*filter != 0 && *filter == peerAddress)
                named = i;  // the last one naming the peer wins
        } else if (!candidate) {
            candidate = i;  // the first one naming no address
        }
    }
    return named ? named : candidate;
}

// ---------------------------------------------------------------------------------------------
// The listener's socket state, shared with the pending accept so that a completion arriving
// after the listener is gone finds no owner and only closes its socket.

struct CSerial_SocketServer::SListenState
{
    std::recursive_mutex deliveryLock;      // owner pointer and the acceptor
    CSerial_SocketServer* owner = nullptr;  // null once the listener is gone
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
    std::atomic<int32_t> acceptsInFlight{0};  // accepts whose completion has not finished
};

namespace {

// Ends an accept's account when its completion finished or was dropped unrun.
struct SAcceptInFlight
{
    std::shared_ptr<std::atomic<int32_t>> count;
    explicit SAcceptInFlight(std::shared_ptr<std::atomic<int32_t>> counter) : count(std::move(counter)) {}
    SAcceptInFlight(SAcceptInFlight&&) = default;
    ~SAcceptInFlight()
    {
        if (count)
            count->fetch_sub(1);
    }
};

}  // namespace

CSerial_SocketServer::CSerial_SocketServer() : m_pState(std::make_shared<SListenState>())
{
    m_pState->owner = this;
}

CSerial_SocketServer::CSerial_SocketServer(uint16_t port) : CSerial_SocketServer(port, nullptr) {}

CSerial_SocketServer::CSerial_SocketServer(uint16_t port, const CRuntimeClass* clientClass)
    : CSerial_SocketServer(port, clientClass, 0)
{
}

CSerial_SocketServer::CSerial_SocketServer(uint16_t port, const CRuntimeClass* clientClass, uint32_t bindAddress)
    : CSerial_SocketServer()
{
    m_Port = port;
    m_BindAddress = bindAddress;
    m_pClientClass = clientClass;
    CreateListenSocket();
    RegisterListener(this);
}

CSerial_SocketServer::~CSerial_SocketServer()
{
    UnregisterListener(this);
    {
        std::lock_guard lock(m_ConnectionsLock);
        for (const auto& connection : m_Connections)
            connection->ClearItem(this);
        m_Connections.clear();
    }
    {
        // Later completions find no owner. The lifecycle deletes a listener only once no accept
        // is in flight (GetPendingWriteCount), so none is being delivered now.
        std::lock_guard lock(m_pState->deliveryLock);
        m_pState->owner = nullptr;
    }
    CloseSockets(false);
}

bool CSerial_SocketServer::CreateListenSocket()
{
    using asio::ip::tcp;
    std::lock_guard lock(m_pState->deliveryLock);
    auto acceptor = std::make_unique<tcp::acceptor>(GetStrand());
    std::error_code ec;
    acceptor->open(tcp::v4(), ec);
    if (!ec)
        acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor->bind(tcp::endpoint(asio::ip::address_v4(m_BindAddress), m_Port.load()), ec);
    if (!ec)
        acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        // A port another socket holds is tried again every kBindRetryMs; the retries are traced
        // once a minute, not each.
        if (m_BindFailure.empty() || m_BindRetryTraceMs == 0) {
            TracePlain("\v **** %08x Listener on port %u: %s\v", TraceId(this), static_cast<unsigned>(m_Port.load()),
                       ec.message().c_str());
            m_BindRetryTraceMs = kBindRetryTraceMs;
        }
        m_BindFailure = ec.message();
        m_pState->acceptor.reset();
        return false;
    }
    m_Port = acceptor->local_endpoint(ec).port();
    m_pState->acceptor = std::move(acceptor);
    m_BindFailure.clear();
    return true;
}

std::string CSerial_SocketServer::GetBindFailure() const
{
    std::lock_guard lock(m_pState->deliveryLock);
    return m_BindFailure;
}

std::string CSerial_SocketServer::ListenerName() const
{
    std::string name = GetPortText().empty() ? std::string("Listener") : GetPortText();
    return name + " on port " + std::to_string(m_Port.load()) + " (TCP)";
}

void CSerial_SocketServer::SetOnListening(std::function<void()> onListening)
{
    bool now = false;
    {
        std::lock_guard lock(m_OnListeningLock);
        now = IsListening() && !m_bShutdown;
        if (!now)
            m_OnListening = std::move(onListening);
    }
    if (now && onListening)
        onListening();
}

void CSerial_SocketServer::RunOnListening()
{
    std::function<void()> onListening;
    {
        std::lock_guard lock(m_OnListeningLock);
        onListening = std::move(m_OnListening);
        m_OnListening = nullptr;
    }
    if (onListening)
        onListening();
}

bool CSerial_SocketServer::IsListening() const
{
    std::lock_guard lock(m_pState->deliveryLock);
    return m_pState->acceptor && m_pState->acceptor->is_open();
}

int CSerial_SocketServer::GetConnectionHandle()
{
    std::lock_guard lock(m_pState->deliveryLock);
    return m_pState->acceptor && m_pState->acceptor->is_open() ? m_pState->acceptor->native_handle() : -1;
}

void CSerial_SocketServer::OnSerial_Attach()
{
    CSerial_AdminItem::OnSerial_Attach();
    if (const std::string failure = GetBindFailure(); !failure.empty() && !IsListening()) {
        // Said once, where the operator looks (standard error and the daily log); the retries
        // are only traced.
        if (!m_bBindFailureSaid)
            CSerial_Admin::ReportProblem(ListenerName() + " cannot listen: " + failure + "; retrying every " +
                                         std::to_string(kBindRetryMs / 1000) + " s");
        m_bBindFailureSaid = true;
        m_AcceptRetryMs = kBindRetryMs;
        return;
    }
    StartAccept();
}

void CSerial_SocketServer::StartAccept()
{
    std::lock_guard lock(m_pState->deliveryLock);
    if (IsTerminating() || m_bShutdown || m_bAccepting || !m_pState->acceptor || !m_pState->acceptor->is_open())
        return;
    m_bAccepting = true;
    std::shared_ptr<SListenState> state = m_pState;
    // The count keeps the lifecycle from deleting the listener before the completion is done.
    // The completion must not hold deliveryLock while it takes the item locks: the detach step
    // closes the sockets (deliveryLock) under the item-list lock.
    state->acceptsInFlight.fetch_add(1);
    SAcceptInFlight inFlight(std::shared_ptr<std::atomic<int32_t>>(state, &state->acceptsInFlight));
    // The accepted socket runs on completion port A; the transport takes it over from there.
    m_pState->acceptor->async_accept(
        CSerial_Admin::GetCompletionPort(1).get_executor(),
        [state, inFlight = std::move(inFlight)](const std::error_code& error, asio::ip::tcp::socket socket) {
            CSerial_SocketServer* owner = nullptr;
            {
                std::lock_guard hold(state->deliveryLock);
                owner = state->owner;
            }
            if (!owner)
                return;  // the listener is gone; the socket closes with this handler
            CSerial_Admin::DispatchCompletion(*owner, true,
                                              [&] { owner->OnAcceptDone(error, std::move(socket)); });
        });
}

size_t CSerial_SocketServer::GetPendingWriteCount() const
{
    const int32_t accepts = m_pState->acceptsInFlight.load();
    return CSerial_AdminItem::GetPendingWriteCount() + static_cast<size_t>(accepts > 0 ? accepts : 0);
}

void CSerial_SocketServer::OnAcceptDone(const std::error_code& error, asio::ip::tcp::socket socket)
{
    m_bAccepting = false;
    if (!error) {
        OnAccept(std::move(socket));
        return;
    }
    if (m_bShutdown || IsTerminating() || error == asio::error::operation_aborted)
        return;  // closed on purpose
    // A failed accept is not fatal: the listen socket is made anew on the next tick and
    // accepting goes on (at once would spin on errors such as too many open files).
    TracePlain("\v **** %08x Accept on port %u failed: %s\v", TraceId(this), static_cast<unsigned>(m_Port.load()),
               error.message().c_str());
    m_AcceptRetryMs = kAcceptRetryMs;
}

void CSerial_SocketServer::OnTimer(uint32_t elapsedMs)
{
    CSerial_AdminItem::OnTimer(elapsedMs);
    FlushRefusals(false);
    AdmitWaiting();
    m_BindRetryTraceMs = elapsedMs >= m_BindRetryTraceMs ? 0 : m_BindRetryTraceMs - elapsedMs;
    if (m_AcceptRetryMs == 0)
        return;
    m_AcceptRetryMs = elapsedMs >= m_AcceptRetryMs ? 0 : m_AcceptRetryMs - elapsedMs;
    if (m_AcceptRetryMs != 0 || m_bShutdown || IsTerminating())
        return;
    CloseSockets(false);
    const bool wasFailing = !m_BindFailure.empty();
    if (!CreateListenSocket()) {
        m_AcceptRetryMs = kBindRetryMs;
        return;
    }
    StartAccept();
    if (wasFailing) {
        QueueInformationLine(ListenerName() + " - listening");
        TracePlain("  $$$ -------- Activated: %s\v", GetPortText().c_str());
        RunOnListening();
    }
}

void CSerial_SocketServer::OnAccept(asio::ip::tcp::socket socket)
{
    std::error_code ec;
    const SIpv4Endpoint peer = EndpointOf(socket.remote_endpoint(ec));
    SIpv4Endpoint local = EndpointOf(socket.local_endpoint(ec));
    local.port = m_Port.load();
    socket.set_option(asio::ip::tcp::no_delay(true), ec);

    if (IsTerminating() || m_bShutdown) {
        QueueInformationLine(FormatAddress(peer) + " " + Format05(peer.port) + " - Inbound Connect during Shutdown");
        TracePlain("\v **** %08x Inbound connect from %s to port %u during Shutdown\v", TraceId(this),
                   FormatAddress(peer).c_str(), static_cast<unsigned>(m_Port.load()));
        socket.close(ec);
        ShutdownConnection();
        return;
    }
    if (Admit(socket, peer, local, false))
        StartAccept();
}

bool CSerial_SocketServer::Admit(asio::ip::tcp::socket& socket, const SIpv4Endpoint& peer, const SIpv4Endpoint& local,
                                 bool lookedAgain)
{
    std::error_code ec;
    if (IsClosedByPeer(socket.native_handle())) {
        // Connected and closed before it was accepted: nothing to serve, no item to make; a
        // burst of them is one line with its count.
        NoteClosedAtOnce(*m_pClosedAtOnce, ClientName(peer), InboundTraceText(peer, local), peer.address, m_Port.load());
        socket.close(ec);
        return true;
    }
    if (!lookedAgain && m_pClosedAtOnce->IsCounting(peer.address)) {
        // Its address connects and closes: its close is most likely on the way.
        TracePlain("\v **** %s looked at again on the next tick (its address closed one at once)\v",
                   InboundTraceText(peer, local).c_str());
        KeepWaiting(socket);
        return false;
    }
    if (CountInboundItems() >= GetInboundItemLimit()) {
        if (!MakeRoom()) {
            Reject(socket, peer, local, "item limit reached");
            return true;
        }
        // Room is coming: the socket waits for it, and so does the next accept.
        TracePlain("\v **** %s waits for room (item limit %u)\v", InboundTraceText(peer, local).c_str(),
                   static_cast<unsigned>(GetInboundItemLimit()));
        KeepWaiting(socket);
        return false;
    }
    if (bool refused = false; !HandOver(socket, peer, local) && !HandToClientClass(socket, peer, local, refused))
        Reject(socket, peer, local, refused ? "peer not allowed" : nullptr);
    return true;
}

void CSerial_SocketServer::AdmitWaiting()
{
    std::unique_ptr<asio::ip::tcp::socket> waiting;
    {
        std::lock_guard hold(m_WaitingLock);
        waiting = std::move(m_pWaiting);
    }
    if (!waiting)
        return;
    std::error_code ec;
    if (IsTerminating() || m_bShutdown) {
        waiting->close(ec);
        return;
    }
    const SIpv4Endpoint peer = EndpointOf(waiting->remote_endpoint(ec));
    SIpv4Endpoint local = EndpointOf(waiting->local_endpoint(ec));
    local.port = m_Port.load();
    if (Admit(*waiting, peer, local, true))
        StartAccept();
}

void CSerial_SocketServer::KeepWaiting(asio::ip::tcp::socket& socket)
{
    std::lock_guard hold(m_WaitingLock);
    m_pWaiting = std::make_unique<asio::ip::tcp::socket>(std::move(socket));
}

std::string CSerial_SocketServer::Format05(uint32_t number)
{
    char text[16];
    std::snprintf(text, sizeof text, "%05u", number);
    return text;
}

std::string CSerial_SocketServer::ClientName(const SIpv4Endpoint& peer) const
{
    return FormatAddress(peer) + ":" + Format05(m_Port.load()) + "-Client";
}

bool CSerial_SocketServer::HandOver(asio::ip::tcp::socket& socket, const SIpv4Endpoint& peer,
                                    const SIpv4Endpoint& local)
{
    std::shared_ptr<CConnection> candidate;
    {
        std::lock_guard lock(m_ConnectionsLock);
        std::vector<std::string> portTexts;
        for (const auto& connection : m_Connections)
            portTexts.push_back(connection->GetPort());
        if (std::optional<size_t> index = SelectHandOverCandidate(portTexts, peer.address))
            candidate = m_Connections[*index];
    }
    if (!candidate || !candidate->GetProtocol())
        return false;
    CSerial_AdminItem* item = CreateDriver(*candidate->GetProtocol());
    if (!item)
        return false;
    {
        CxLockGuard guard(&item->GetItemLock(), CxLockGuard::eLockWrite);
        item->SetConnection(candidate);
        item->SetPortText(ClientName(peer));
        item->SetSettingsKey(InboundKey(candidate->GetRegistryKey()));
    }
    // The settings file is written off the accept path (a write syncs the file): the
    // communication work queue notes the peer.
    CSerial_Admin::GetCommunicationWorkQueue().Post(
        [key = candidate->GetRegistryKey(), address = FormatAddress(peer)] { NoteInboundPeer(key, address); });
    if (!AttachAcceptedSocket(item, socket, peer, local, true)) {
        delete item;  // never activated
        return false;
    }
    return true;
}

std::string CSerial_SocketServer::InboundKey(const std::string& connectionKey)
{
    return connectionKey + "\\" + std::string(kInboundKeyName);
}

void CSerial_SocketServer::NoteInboundPeer(const std::string& connectionKey, const std::string& peer)
{
    const std::string key = InboundKey(connectionKey);
    platform::SettingsStore* store = CSerial_Admin::GetSettingsStore();
    if (!store)
        return;
    // Earlier builds kept one key per peer ("Inbound: <address>"), one more for every peer that
    // ever connected: they go at the first connect.
    std::vector<std::string> perPeer;
    for (const std::string& subkey : store->SubkeyNames(connectionKey))
        if (subkey.starts_with("Inbound: "))
            perPeer.push_back(subkey);
    if (perPeer.empty() && store->GetString(key, kLastPeerValueName, "") == peer)
        return;  // nothing to write
    platform::SettingsStore::Batch batch(*store);
    for (const std::string& subkey : perPeer)
        store->DeleteKey(connectionKey + "\\" + subkey);
    store->SetString(key, kLastPeerValueName, peer);
}

bool CSerial_SocketServer::HandToClientClass(asio::ip::tcp::socket& socket, const SIpv4Endpoint& peer,
                                             const SIpv4Endpoint& local, bool& refused)
{
    if (!m_pClientClass)
        return false;
    if (InboundPeerFilter filter = tcp_listener_peer_filters::Find(m_pClientClass); filter && !filter(peer.address)) {
        refused = true;
        return false;
    }
    auto* item = dynamic_cast<CSerial_AdminItem*>(m_pClientClass->CreateObject());
    if (!item)
        return false;
    {
        CxLockGuard guard(&item->GetItemLock(), CxLockGuard::eLockWrite);
        item->SetPortText(ClientName(peer));
    }
    if (!AttachAcceptedSocket(item, socket, peer, local, false)) {
        delete item;  // never activated
        return false;
    }
    return true;
}

bool CSerial_SocketServer::AttachAcceptedSocket(CSerial_AdminItem* item, asio::ip::tcp::socket& socket,
                                                const SIpv4Endpoint& peer, const SIpv4Endpoint& local,
                                                bool loadSettings)
{
    (void)local;
    // Set up under the item's own write lock, so that no tick or completion reaches it half-built.
    CxLockGuard guard(&item->GetItemLock(), CxLockGuard::eLockWrite);
    if (!CSerial_Admin::ItemActivate(item, ClientName(peer)))
        return false;
    std::shared_ptr<CSerial_Connection_TCP> transport = CSerial_Connection_TCP::CreateAccepted(std::move(socket));
    item->MarkInbound(this, GetInboundIdleLimitMs());
    item->AttachConnection(transport);
    item->WriteLastConnection();
    item->Initialize();
    if (loadSettings)
        item->LoadSettings();
    // The item greets and reads once it is listed: a command that arrives at once then
    // already reaches an item that hears of the changes it causes. Its peer may have closed
    // the socket by then.
    std::weak_ptr<CSerial_Connection_TCP> accepted = transport;
    item->SetOnListed([item, accepted, closedAtOnce = m_pClosedAtOnce, name = ClientName(peer),
                       trace = InboundTraceText(peer, local), address = peer.address, port = m_Port.load()] {
        if (std::shared_ptr<CSerial_Connection_TCP> open = accepted.lock())
            StartListedItem(*item, *open, *closedAtOnce, name, trace, address, port);
    });
    auto token = std::make_shared<int>(0);
    item->HoldLifetimeToken(token);
    std::lock_guard lock(m_InboundLock);
    m_InboundItems.push_back(token);
    return true;
}

std::string CSerial_SocketServer::InboundTraceText(const SIpv4Endpoint& peer, const SIpv4Endpoint& local) const
{
    char text[128];
    std::snprintf(text, sizeof text, "%08x Inbound connect from %s to %s port %u", TraceId(this),
                  FormatAddress(peer).c_str(), FormatAddress(local).c_str(), static_cast<unsigned>(m_Port.load()));
    return text;
}

void CSerial_SocketServer::StartListedItem(CSerial_AdminItem& item, CSerial_Connection_TCP& transport,
                                           CRefusalLog& closedAtOnce, const std::string& clientName,
                                           const std::string& traceText, uint32_t peerAddress, uint16_t port)
{
    if (IsClosedByPeer(transport.GetHandle())) {
        // Closed while the item waited to be listed, nothing sent: as closed before the accept.
        // The item ends without greeting, and its transport's end is not logged.
        NoteClosedAtOnce(closedAtOnce, clientName, traceText, peerAddress, port);
        transport.EndUnlogged();
        CSerial_Admin::ItemTerminate(&item);
        return;
    }
    // The inbound connect is logged as the item starts.
    QueueInformationLine(clientName + " - Inbound Connect");
    TracePlain("\v **** %s\v", traceText.c_str());
    transport.OnAccepted();
}

void CSerial_SocketServer::Reject(asio::ip::tcp::socket& socket, const SIpv4Endpoint& peer,
                                  const SIpv4Endpoint& local, const char* reason)
{
    if (NoteRefusal(peer)) {
        QueueInformationLine(ClientName(peer) + " - Rejected Inbound Connect");
        TracePlain("\v **** %08x Rejected inbound connect from %s to %s port %u%s%s\v", TraceId(this),
                   FormatAddress(peer).c_str(), FormatAddress(local).c_str(), static_cast<unsigned>(m_Port.load()),
                   reason ? ": " : "", reason ? reason : "");
    }
    std::error_code ec;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

// ---------------------------------------------------------------------------------------------
// Items made for accepted sockets

size_t CSerial_SocketServer::CountInboundItems()
{
    // Each item made here holds its token for its whole life: the tokens that still live are
    // the items that still live, however short-lived the others were.
    std::lock_guard lock(m_InboundLock);
    std::erase_if(m_InboundItems, [](const std::weak_ptr<void>& token) { return token.expired(); });
    return m_InboundItems.size();
}

bool CSerial_SocketServer::MakeRoom()
{
    CSerial_AdminItem* idlest = nullptr;
    bool settling = false;
    CSerial_Admin::ForEachItem([&](CSerial_AdminItem& item) {
        if (item.GetInboundListener() != this)
            return;
        if (item.IsTerminating() || item.IsIdleCloseRequested() || !item.IsConnectionOpen()) {
            // On its way out (its room comes free as it goes), or not started yet (it starts, or
            // ends at once, when it is listed).
            settling = true;
            return;
        }
        if (!idlest || item.GetLastReceiveTime() < idlest->GetLastReceiveTime())
            idlest = &item;
    });
    // Those make room first, and nobody is asked to close meanwhile; else the idlest is asked
    // to close, while the item list still holds it (it closes itself on its next tick).
    if (settling)
        return true;
    if (idlest)
        idlest->RequestIdleClose();
    return idlest != nullptr;
}

bool CSerial_SocketServer::IsClosedByPeer(int fd)
{
    // A look at the input without taking it: end of file (or a reset) with nothing before it.
    if (fd < 0)
        return true;
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void CSerial_SocketServer::NoteClosedAtOnce(CRefusalLog& closedAtOnce, const std::string& clientName,
                                            const std::string& traceText, uint32_t peerAddress, uint16_t port)
{
    if (!closedAtOnce.Note(peerAddress, clientName, "other addresses:" + Format05(port)))
        return;
    QueueInformationLine(clientName + " - " + std::string(kClosedAtOnceText));
    TracePlain("\v **** %s closed by the peer at once\v", traceText.c_str());
}

bool CSerial_SocketServer::NoteRefusal(const SIpv4Endpoint& peer)
{
    return m_Refusals.Note(peer.address, ClientName(peer), "other addresses:" + Format05(m_Port.load()));
}

void CSerial_SocketServer::FlushRefusals(bool all)
{
    const auto say = [this, all](CRefusalLog& log, const std::string& what) {
        for (const CRefusalLog::SCount& count : log.TakeDue(all)) {
            const std::string line =
                count.name + " - " + what + ", " + std::to_string(count.counted) + " more since the last line";
            QueueInformationLine(line);
            TracePlain("\v **** %08x %s\v", TraceId(this), line.c_str());
        }
    };
    say(m_Refusals, "Rejected Inbound Connect");
    say(*m_pClosedAtOnce, kClosedAtOnceText);
}

uint32_t CSerial_SocketServer::GetInboundIdleLimitMs() const
{
    uint32_t seconds = kDefaultInboundIdleSeconds;
    if (platform::SettingsStore* store = CSerial_Admin::GetSettingsStore())
        seconds = store->GetDword(SettingsSectionPath("Settings"), "Inbound Idle Timeout (s)", kDefaultInboundIdleSeconds);
    return seconds > 0xFFFFFFFFu / 1000 ? 0xFFFFFFFFu : seconds * 1000;
}

uint32_t CSerial_SocketServer::GetInboundItemLimit() const
{
    return static_cast<uint32_t>(CSerial_Admin::ReadNumberSetting(kInboundItemLimitSetting, false).value);
}

// ---------------------------------------------------------------------------------------------
// Connections

void CSerial_SocketServer::AddConnection(const std::shared_ptr<CConnection>& connection)
{
    if (!connection)
        return;
    std::lock_guard lock(m_ConnectionsLock);
    if (std::find(m_Connections.begin(), m_Connections.end(), connection) == m_Connections.end())
        m_Connections.push_back(connection);
    connection->SetItem(this);
}

void CSerial_SocketServer::RemoveConnection(CConnection* connection)
{
    bool empty = false;
    {
        std::lock_guard lock(m_ConnectionsLock);
        auto it = std::find_if(m_Connections.begin(), m_Connections.end(),
                               [&](const auto& entry) { return entry.get() == connection; });
        if (it == m_Connections.end())
            return;
        (*it)->ClearItem(this);
        m_Connections.erase(it);
        empty = m_Connections.empty();
    }
    if (empty)
        CSerial_Admin::ItemTerminate(this);
}

std::vector<std::shared_ptr<CConnection>> CSerial_SocketServer::GetConnections() const
{
    std::lock_guard lock(m_ConnectionsLock);
    return m_Connections;
}

// ---------------------------------------------------------------------------------------------
// Shutting down

void CSerial_SocketServer::OnTerminate()
{
    CSerial_AdminItem::OnTerminate();
    ShutdownConnection();
    FlushRefusals(true);  // the counts of the last minute are not lost
}

void CSerial_SocketServer::ShutdownConnection()
{
    m_bShutdown = true;
    {
        std::lock_guard lock(m_OnListeningLock);
        m_OnListening = nullptr;  // never listens again
    }
    CloseSockets(true);
    std::unique_ptr<asio::ip::tcp::socket> waiting;
    {
        std::lock_guard hold(m_WaitingLock);
        waiting = std::move(m_pWaiting);
    }
    if (waiting) {
        std::error_code ec;
        waiting->close(ec);
    }
    CSerial_AdminItem::ShutdownConnection();
}

void CSerial_SocketServer::CloseSockets(bool trace)
{
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
    std::lock_guard lock(m_pState->deliveryLock);
    acceptor = std::move(m_pState->acceptor);
    if (!acceptor)
        return;
    std::error_code ec;
    if (trace && acceptor->is_open())
        TracePlain("\v~CQ **** %08x Shutdown 000.000.000.000:%05u Listener\r\n", TraceId(this),
                   static_cast<unsigned>(m_Port.load()));
    acceptor->close(ec);  // a pending accept completes with operation_aborted
    m_bAccepting = false;
}
