// CSerial_Interconnect: the partner link, the client end of this instance's connection to one
// partner server's interconnect listener (zone port). It performs the hand-shake, keeps the
// connection up, runs the configuration bid with the partner's offers, replays the engine
// records the partner sends (412) and sends the engine's own (as a dispatch interface).
//
//     closed (countdown) --runs out--> connecting --connected--> hand-shake:
//        100 banner  -> "Request Interconnect" [nonce]
//        102 enabled -> [proof checked] 103 <computer name> [proof], 300
//     --> enabled: 322 offers (bid), 323/324 the file, 412 replays, 305/335 once attached
//     any close --> closed (countdown 2000 ms; 10000 ms after a connect attempt)
//
// 322, 324 and 412 act only once this connection's hand-shake passed. A block header whose
// length is below 1 or over its cap (1 GiB for 324, 16 MiB otherwise) closes the connection
// before anything is allocated; lines keep their first 2047 bytes.
//
// Threads: bytes arrive on an I/O thread and ticks on the "Timer" thread, both under the
// item lock; Dispatch (412 from the engine) on the "Timer" thread. Every write holds the link's
// write lock, so a header and its block leave as one write.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/port_text.h"
#include "interconnect/dispatch_part.h"
#include "interconnect/interconnect_wire.h"

class CConfigurationBid;
class CSerial_Interconnect;

/// The line and block reader of a partner link: a line ends at LF; "%d,%d;" headers announce
/// a block of the second number's length; no I/O.
class CInterconnectLinkReader
{
public:
    static constexpr size_t kLineLimit = 2047;

    enum class EResult
    {
        eeNeedMore,  // the byte was taken
        eeMessage,   // GetLine (and, after a block header, TakeBlock) is complete
        eeRefused,   // a block header out of range: GetRefusal says why; nothing was allocated
    };

    /// Takes bytes until a message completes or the block is refused; returns how many it took.
    size_t Feed(const uint8_t* data, size_t length, EResult& result);
    EResult FeedByte(uint8_t byte);

    const std::string& GetLine() const { return m_Message; }
    std::vector<uint8_t> TakeBlock() { return std::move(m_Block); }
    const std::string& GetRefusal() const { return m_Refusal; }
    bool InBlock() const { return m_Collector.IsCollecting(); }
    /// Forgets the line and a partly received block.
    void Reset();

private:
    EResult EndLine();

    std::string m_Line;
    CInterconnectBlockCollector m_Collector;
    std::string m_Message;
    std::vector<uint8_t> m_Block;
    std::string m_Refusal;
};

class CSerial_Interconnect : public CSerial_AdminItem
{
    MV_DECLARE_DYNCREATE(CSerial_Interconnect)

public:
    /// Reconnect countdowns (ms).
    static constexpr uint32_t kFirstConnectMs = 30000;
    static constexpr uint32_t kOpenMs = 2000;
    static constexpr uint32_t kConnectAttemptMs = 10000;
    static constexpr uint32_t kRestartMs = 200;

    /// The dispatch interface part: engine messages for the partner.
    using XIInterface_Dispatch = TInterconnectDispatchPart<CSerial_Interconnect>;

    /// Handles a received message (line, and block when one came); state synchronisation adds
    /// its numbers (329, 332, 334, 335) here.
    using MessageHandler = std::function<void(CSerial_Interconnect& link, const std::string& line,
                                              std::vector<uint8_t>& block)>;
    static void SetMessageHandler(uint32_t number, MessageHandler handler);

    /// For dynamic creation: no partner.
    CSerial_Interconnect();
    /// A link to the zone port of `partner`, with its TCP transport attached (not opened).
    explicit CSerial_Interconnect(const SIpv4Endpoint& partner);
    /// Unregisters the dispatch interface, resets the parser and the bid when it holds it.
    ~CSerial_Interconnect() override;

    // ---- item overrides -------------------------------------------------------------------------
    /// Resets the parser and registers the dispatch interface.
    void Initialize() override;
    size_t ReceiveBlock(const uint8_t* data, size_t length) override;
    void ReceiveByte(uint8_t byte) override;
    /// Connection open: the bid's request countdown, then the first synchronisation request.
    void OnTick(uint32_t elapsedMs) override;
    /// Connection supervision: reconnects on its own countdowns.
    void OnTimer(uint32_t elapsedMs) override;
    void OnConnected() override;
    void OnClose() override;
    void OnDocumentAttached() override;
    void OnDocumentDetached() override;
    CInterface_Dispatch* QueryDispatchInterface() override;
    /// A lost connection is the link's own business: no restart, no termination.
    void RequestRestart(const char*) override {}
    void RequestTerminate() override {}

    // ---- the link ---------------------------------------------------------------------------------
    const SIpv4Endpoint& GetPartner() const { return m_Partner; }
    /// The bid this link offers its configurations to (the process's by default).
    void SetBid(CConfigurationBid* bid) { m_pBid = bid; }
    uint32_t GetCountdown() const { return m_Countdown.load(); }
    /// Closes the connection and reconnects after 200 ms (a forced verification).
    void RestartConnection();
    bool IsEnabled() const { return m_bEnabled.load(); }
    bool HasPassedHandshake() const { return m_bHandshakePassed.load(); }
    bool IsAttachPending() const { return m_bAttachPending.load(); }

    // Writes (under the write lock; dropped while the connection is closed).
    bool SendRaw(std::string_view text);
    bool SendNumber(uint32_t number);
    bool SendLine(uint32_t number, std::string_view text);
    bool SendBlock(uint32_t number, std::optional<std::string_view> text, const uint8_t* data, size_t length);
    /// The dispatch part's call: a block of `kind` (412) without text, once the hand-shake
    /// passed.
    void DispatchToPartner(uint32_t kind, const uint8_t* data, size_t length);

private:
    void ResetParser();
    void Deliver(CInterconnectLinkReader::EResult result);
    void DispatchMessage(const std::string& line, std::vector<uint8_t> block);
    void OnBanner();
    void OnEnabled(std::string_view payload);
    void ReplayEngineRecords(const std::vector<uint8_t>& block);
    void CloseForFault(const std::string& reason);
    CConfigurationBid& Bid();

    SIpv4Endpoint m_Partner;
    std::mutex m_WriteLock;
    XIInterface_Dispatch m_xDispatch{*this};
    CInterconnectLinkReader m_Reader;  // item lock
    std::atomic<uint32_t> m_Countdown{kFirstConnectMs};
    std::atomic<bool> m_bEnabled{false};
    std::atomic<bool> m_bHandshakePassed{false};
    std::atomic<bool> m_bAttachPending{false};
    std::string m_Nonce;  // item lock: the nonce of this connection's "Request Interconnect"
    CConfigurationBid* m_pBid = nullptr;
};

namespace CSerial_Admin {

/// Makes sure a partner link to the zone port `partner` exists: creates and starts one when
/// none does; restarts an existing one when `restart` is set or its countdown stands at 0.
void VerifyInterconnection(const SIpv4Endpoint& partner, bool restart);
/// The links that exist now (their partners).
std::vector<SIpv4Endpoint> GetInterconnectPartners();

}  // namespace CSerial_Admin
