// CSerial_SocketServer: the shared TCP listener of one port.
//
// Several configured connections may share a TCP port; their port texts begin with ":" and may
// name the one peer they serve (":8000 (TCP) for 10.0.0.7"). The listener accepts every inbound
// socket and hands it over:
//
//     accepted socket from peer P
//       -> the last registered connection whose port text names P ("for" P)
//       -> else the first registered connection that names no address
//       -> else, for a system listener, a new item of its client class
//       -> else closed and traced as rejected
//
// Each accepted socket becomes a new driver item with its own TCP transport, named
// "%03d.%03d.%03d.%03d:%05d-Client" (peer address, listener port); the items made for a
// configured connection keep their settings in its subkey "Inbound", one key however many peers
// come and go, with the last peer's address in its value "Last Peer". The number of live items
// a listener has made is capped by the setting "Settings\Inbound Item Limit" (default
// kDefaultInboundItemLimit): at the cap the item that has received nothing for longest is
// closed to make room, so idle peers never lock a new one out. An item that receives nothing
// for "Settings\Inbound Idle Timeout (s)" is closed and traced; by default (0) none is: a
// controller that only listens for updates sends nothing for hours, and only the cap's
// eviction may close it.
//
// A refused socket is logged once a minute per peer address: the first refusal at once, the
// others of that minute counted and logged with their number when the minute is over.
// A socket whose peer closed it before it was accepted (nothing sent) gets no item: it is
// released at once and logged the same way ("Inbound Connect, closed by the peer at once"),
// so a peer that connects and closes in a loop leaves a line a minute, not a line each. The
// peer's close may come just after the accept. A socket from an address that closed one at
// once within the minute, still open and silent at the accept, is looked at again on the
// listener's next tick before it gets an item (accepting waits meanwhile). And the item made
// for a socket starts (greets and reads) only once it is listed, and looks at the socket again
// then: closed by then with nothing sent, it is counted the same way and ends without a word of
// its own. Only an item that starts logs "Inbound Connect". So a peer that connects and closes
// in a loop leaves no line per connection, whether its closes come before or after the
// accepts, and few items.
//
// The cap is never passed. At the cap, items whose connection closed make room first (they are
// on their way out), then the longest-idle item is asked to close; the newcomer waits for the
// room with accepting paused (further peers wait in the listen queue) and is looked at again on
// the listener's ticks. It is refused only when no item can make room.
//
// Exactly one accept is outstanding at a time; a failed accept recreates the listen socket and
// accepting goes on; no accept is started once the listener is terminating.
//
// A port that cannot be listened on (another socket holds it) is said once, at activation, on
// standard error and in the daily log ("<name> on port <n> (TCP) cannot listen: <reason>;
// retrying every 5 s"); the listener tries again every 5 s (traced once a minute), is not traced
// as activated before it listens, and once it does, logs "<name> on port <n> (TCP) - listening".
#pragma once

// Standard headers first: asio's configuration depends on the library's macros (aligned
// allocation), and every unit must see the same configuration.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "comm/admin_item.h"
#include "comm/port_text.h"
#include "comm/refusal_log.h"
#include "core/number_setting.h"

class CConnection;
class CSerial_Connection_TCP;
struct CRuntimeClass;

/// The peer filter of a listener-bound port text: word 2 "for" (any case) and word 3 an IPv4
/// address. nullopt when the text names no address; an address of 0 when word 2 is "for" but
/// word 3 is no valid address (such a connection takes no socket).
std::optional<uint32_t> GetPortTextPeerFilter(std::string_view portText);

/// The index of the connection that takes a socket from `peerAddress`, among the port texts in
/// registration order: the last one naming that address, else the first one naming none;
/// nullopt when none takes it.
std::optional<size_t> SelectHandOverCandidate(const std::vector<std::string>& portTexts,
                                              uint32_t peerAddress);

/// Which peers a system listener's client class serves (the peer's IPv4 address, a.b.c.d as
/// (a << 24) | ...); a socket it refuses is rejected and traced. Classes without one serve all.
using InboundPeerFilter = bool (*)(uint32_t peerAddress);
/// Sets (null: clears) the filter of a client class; returns the one before.
InboundPeerFilter SetInboundPeerFilter(const CRuntimeClass* clientClass, InboundPeerFilter filter);

class CSerial_SocketServer : public CSerial_AdminItem
{
    MV_DECLARE_DYNCREATE(CSerial_SocketServer)

public:
    /// Live items a listener makes for inbound sockets, when the setting is missing.
    static constexpr uint32_t kDefaultInboundItemLimit = 256;
    /// "Inbound Item Limit" of "Settings", clamped to its range (0 used to reject every
    /// connection).
    static constexpr SNumberSetting kInboundItemLimitSetting{"Inbound Item Limit", 1, 65535, kDefaultInboundItemLimit};
    /// Seconds without received data after which an inbound item is closed, when unset: never.
    static constexpr uint32_t kDefaultInboundIdleSeconds = 0;
    /// The daily-log text of sockets closed by their peer before they were accepted.
    static constexpr char kClosedAtOnceText[] = "Inbound Connect, closed by the peer at once";
    /// The subkey of a configured connection's key that holds its accepted items' settings, and
    /// its value naming the last peer.
    static constexpr std::string_view kInboundKeyName = "Inbound";
    static constexpr std::string_view kLastPeerValueName = "Last Peer";
    /// The settings key of the items accepted for the connection whose key is `connectionKey`.
    static std::string InboundKey(const std::string& connectionKey);
    /// Notes `peer` as that key's last peer and removes the per-peer keys of earlier builds
    /// (posted to the communication work queue by the accept).
    static void NoteInboundPeer(const std::string& connectionKey, const std::string& peer);

    /// For dynamic creation: no port, nothing listens.
    CSerial_SocketServer();
    /// Listens on `port` (0: a free port the system picks, see GetPort) on every address.
    explicit CSerial_SocketServer(uint16_t port);
    /// A system listener: sockets no configured connection takes become items of `clientClass`
    /// (null: rejected).
    CSerial_SocketServer(uint16_t port, const CRuntimeClass* clientClass);
    /// As above, listening on one local address only (0: every address).
    CSerial_SocketServer(uint16_t port, const CRuntimeClass* clientClass, uint32_t bindAddress);
    ~CSerial_SocketServer() override;

    // ---- overrides of the item ---------------------------------------------------------------

    void Initialize() override {}
    /// Starts accepting.
    void OnSerial_Attach() override;
    /// Base behaviour, then ShutdownConnection.
    void OnTerminate() override;
    /// Closes the accept and listen sockets.
    void ShutdownConnection() override;
    /// The listen socket while it is open, else -1.
    int GetConnectionHandle() override;
    /// Base supervision, then the deferred re-creation of the listen socket after a failed
    /// accept.
    void OnTimer(uint32_t elapsedMs) override;
    /// Base count plus an accept whose completion has not finished yet, so that the item is not
    /// deleted under it.
    size_t GetPendingWriteCount() const override;

    // ---- the listener ------------------------------------------------------------------------

    /// Registers a configured connection on this listener; its item becomes this listener. A
    /// connection registered already is not added again.
    void AddConnection(const std::shared_ptr<CConnection>& connection);
    /// Unregisters it and clears its item; the listener terminates itself once none is left.
    void RemoveConnection(CConnection* connection);
    /// The registered connections (a copy).
    std::vector<std::shared_ptr<CConnection>> GetConnections() const;

    /// The TCP port listened on (the one the system picked when created with 0).
    uint16_t GetPort() const { return m_Port.load(); }
    /// True while the listen socket is open.
    bool IsListening() const;
    const CRuntimeClass* GetClientClass() const { return m_pClientClass; }

    /// Items made for accepted sockets of this listener that still live.
    size_t CountInboundItems();
    /// The cap on CountInboundItems (setting "Inbound Item Limit" of "Settings").
    uint32_t GetInboundItemLimit() const;
    /// Idle time after which an inbound item is closed, ms (setting "Inbound Idle Timeout (s)").
    uint32_t GetInboundIdleLimitMs() const;

    /// Calls `onListening` once the listen socket is open: at once when it is, else on the tick
    /// whose retry opens it (never once the listener shuts down).
    void SetOnListening(std::function<void()> onListening);
    /// The reason the last try to listen failed; empty while listening.
    std::string GetBindFailure() const;

    /// An accepted socket (on the listener's strand): hands it over or rejects it (it may first
    /// wait for a second look or, at the cap, for room).
    virtual void OnAccept(asio::ip::tcp::socket socket);

private:
    struct SListenState;

    bool CreateListenSocket();
    /// "<port text> on port <n> (TCP)".
    std::string ListenerName() const;
    void RunOnListening();
    void StartAccept();
    void OnAcceptDone(const std::error_code& error, asio::ip::tcp::socket socket);
    void CloseSockets(bool trace);
    static std::string Format05(uint32_t number);
    /// Hands the socket to a configured connection; false when none takes it (the socket stays
    /// with the caller).
    bool HandOver(asio::ip::tcp::socket& socket, const SIpv4Endpoint& peer, const SIpv4Endpoint& local);
    /// Gives the socket to a new item of the client class; false when there is none or its
    /// peer filter refuses the peer (`refused` set).
    bool HandToClientClass(asio::ip::tcp::socket& socket, const SIpv4Endpoint& peer,
                           const SIpv4Endpoint& local, bool& refused);
    /// Activates the new item, gives it a transport on the accepted socket, initialises it
    /// (and loads its settings when `loadSettings`) and starts the transport.
    bool AttachAcceptedSocket(CSerial_AdminItem* item, asio::ip::tcp::socket& socket,
                              const SIpv4Endpoint& peer, const SIpv4Endpoint& local, bool loadSettings);
    void Reject(asio::ip::tcp::socket& socket, const SIpv4Endpoint& peer, const SIpv4Endpoint& local,
                const char* reason);
    std::string ClientName(const SIpv4Endpoint& peer) const;
    /// Releases the socket when its peer closed it already, else makes an item for it or
    /// refuses it; false when the socket is to be looked at again (`lookedAgain` false and its
    /// address closed one at once this minute) or the listener is at its cap and room is
    /// coming: the socket is kept (m_pWaiting) and the next accept waits for it.
    bool Admit(asio::ip::tcp::socket& socket, const SIpv4Endpoint& peer, const SIpv4Endpoint& local,
               bool lookedAgain);
    /// Looks again at the socket that waits (on the listener's tick).
    void AdmitWaiting();
    /// Keeps the socket waiting for the next tick.
    void KeepWaiting(asio::ip::tcp::socket& socket);
    /// At the cap: whether room is coming. Items on their way out, or not started yet, settle it
    /// first; else the longest-idle inbound item is asked to close. False when no item can
    /// make room.
    bool MakeRoom();
    /// Whether the peer of the socket `fd` closed it already, sending nothing.
    static bool IsClosedByPeer(int fd);
    /// The start of an item made for an accepted socket, once it is listed: the inbound connect
    /// is logged and the transport starts, unless the peer closed the socket in the meantime
    /// (then it is counted as closed at once and the item ends unlogged).
    static void StartListedItem(CSerial_AdminItem& item, CSerial_Connection_TCP& transport,
                                CRefusalLog& closedAtOnce, const std::string& clientName,
                                const std::string& traceText, uint32_t peerAddress, uint16_t port);
    /// Counts a socket closed by `peerAddress` at once; the first of a minute is logged at once.
    static void NoteClosedAtOnce(CRefusalLog& closedAtOnce, const std::string& clientName,
                                 const std::string& traceText, uint32_t peerAddress, uint16_t port);
    /// "<listener> Inbound connect from <peer> to <local> port <n>" of the trace lines.
    std::string InboundTraceText(const SIpv4Endpoint& peer, const SIpv4Endpoint& local) const;
    /// Counts a refusal from the peer; true when it is to be logged now (the first of a minute).
    bool NoteRefusal(const SIpv4Endpoint& peer);
    /// Logs the counts of the refusals (and of the sockets closed at once) whose minute is over
    /// (all when `all`) and forgets them.
    void FlushRefusals(bool all);

    mutable std::mutex m_ConnectionsLock;
    std::vector<std::shared_ptr<CConnection>> m_Connections;
    std::atomic<uint16_t> m_Port{0};
    uint32_t m_BindAddress = 0;
    const CRuntimeClass* m_pClientClass = nullptr;

    // The listen socket, shared with the pending accept (its lock guards every use of it).
    std::shared_ptr<SListenState> m_pState;
    bool m_bAccepting = false;                 // one accept outstanding
    std::atomic<bool> m_bShutdown{false};      // closed on purpose: no further accept
    uint32_t m_AcceptRetryMs = 0;              // countdown to re-creating the listen socket
    std::string m_BindFailure;                 // why the port could not be listened on (under the state's lock)
    bool m_bBindFailureSaid = false;           // said on standard error and in the daily log
    uint32_t m_BindRetryTraceMs = 0;           // countdown to the next traced retry failure
    std::mutex m_OnListeningLock;
    std::function<void()> m_OnListening;       // once the port is listened on
    std::mutex m_InboundLock;
    std::vector<std::weak_ptr<void>> m_InboundItems;  // lifetime tokens of the items made for accepted sockets
    CRefusalLog m_Refusals;  // by peer address, named by the client name of the first refused socket
    // Sockets closed by their peer before they were accepted or their item started, the same
    // way; shared with the start of the listener's items, which may come after it is gone.
    std::shared_ptr<CRefusalLog> m_pClosedAtOnce = std::make_shared<CRefusalLog>();
    // The accepted socket that waits for its second look or for room at the cap.
    std::mutex m_WaitingLock;
    std::unique_ptr<asio::ip::tcp::socket> m_pWaiting;
};
