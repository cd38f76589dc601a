/*
 * Keeps a UDP socket open for the zone's heartbeats and joins it to the zone register in both
 * directions. Initialize makes the port and the sink, OnSerial_Attach opens the port, and OnTimer
 * tries again while it is not open. Incoming datagrams go from OnReceiveBlock to the register;
 * outgoing ones come back through CSink. The sink is registered only after a successful open and
 * withdrawn on close, and the same sink object serves every reopening.
 */
#include "interconnect/interconnect_manager.h"

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "engine/count_down_timeout.h"
#include "interconnect/interconnect_server.h"
#include "interconnect/zone_services.h"
#include "model/request_seam.h"

MV_IMPLEMENT_DYNAMIC(CSerial_InterconnectManagerPort, CSerial_Connection_UDP)
MV_IMPLEMENT_DYNCREATE(CSerial_InterconnectManager, CSerial_AdminItem)
MV_REGISTER_DRIVER(CSerial_InterconnectManager)

/// The register's way out: sends through the port while it exists.
class CSerial_InterconnectManager::CSink final : public IZoneDatagramSink
{
public:
    explicit CSink(std::weak_ptr<CSerial_Connection_UDP> port) : m_Port(std::move(port)) {}
    void SendDatagram(const SIpv4Endpoint& destination, std::vector<uint8_t> datagram) override
    {
        // The weak pointer keeps the sink from prolonging the port's life. The register may still
        // hold the sink after the port is gone; the datagram is then dropped silently.
        if (std::shared_ptr<CSerial_Connection_UDP> port = m_Port.lock())
            port->SendTo(destination, datagram.data(), datagram.size());
    }

private:
    std::weak_ptr<CSerial_Connection_UDP> m_Port;
};

CSerial_InterconnectManagerPort::CSerial_InterconnectManagerPort(const SIpv4Endpoint& local)
    : CSerial_Connection_UDP("tqzHeartbeat", SIpv4Endpoint{})
{
    SetLocalEndpoint(local);
    SetReadSize(kReadBytes);
}

CSerial_InterconnectManagerPort::~CSerial_InterconnectManagerPort()
{
    if (CZoneRegister* zone = GetZoneRegister())
        zone->ClearZoneServersOnline();
}

CSerial_InterconnectManager::CSerial_InterconnectManager()
{
    SetRetryParameters(GetTcpOptions(), kRetryTimerMs, GetRetryLimit(), GetReceiveTimeout());
}

CSerial_InterconnectManager::~CSerial_InterconnectManager()
{
    if (CZoneRegister* zone = GetZoneRegister())
        zone->ClearHeartbeatManager(m_pSink.get());
}

void CSerial_InterconnectManager::Initialize()
{
    // A repeated call keeps the port and sink already made.
    if (GetTransport())
        return;
    const SZoneLinkSettings zone = GetZoneLinkSettings();
    auto port = std::make_shared<CSerial_InterconnectManagerPort>(SIpv4Endpoint{zone.bindAddress, zone.port});
    // Completion port B serves the heartbeats; a service started without its threads (tests)
    // leaves them on port A, where the completions still run.
    SelectCompletionPort(CSerial_Admin::GetIoThreadCount(2) > 0 ? 2 : 1);
    AttachConnection(port);
    m_pSink = std::make_shared<CSink>(port);
}

void CSerial_InterconnectManager::OnSerial_Attach()
{
    CSerial_AdminItem::OnSerial_Attach();
    OpenPort();
}

bool CSerial_InterconnectManager::OpenPort()
{
    CSerial_Connection* port = GetTransport();
    if (!port)
        return false;
    port->Open(std::string());
    if (!port->IsOpen())
    {
        // Traced by the port at each try; said once where the operator looks.
        auto* udp = dynamic_cast<CSerial_Connection_UDP*>(port);
        // The flag limits the report to one per manager, although the open is tried again at every
        // retry.
        if (!m_bBindFailureSaid && udp && !udp->GetBindFailure().empty())
        {
            m_bBindFailureSaid = true;
            CSerial_Admin::ReportProblem(GetDisplayName() + " on port " + std::to_string(udp->GetLocalEndpoint().port) +
                                         " (UDP) cannot listen: " + udp->GetBindFailure() + "; retrying every " +
                                         std::to_string(kRetryTimerMs / 1000) + " s");
        }
        return false;
    }
    port->Read();
    LogMessage("%s - Connected...", GetDisplayName().c_str());
    TracePlain("\v*** Connected %s\v", GetDisplayName().c_str());
    // Registration follows the successful open, so the register gets no way out through a port
    // that failed to bind.
    if (CZoneRegister* zone = GetZoneRegister())
        zone->SetHeartbeatManager(m_pSink);
    return true;
}

void CSerial_InterconnectManager::OnTimer(uint32_t elapsedMs)
{
    CSerial_AdminItem::OnTimer(elapsedMs);
    // The counts of refused console commands are said also after the refused connections went.
    CSerial_InterconnectServer::FlushConsoleRefusals();
    // This also covers a port that was open and closed later: it comes back through the same
    // countdown.
    if (!GetTransport() || IsConnectionOpen() || IsTerminating())
        return;
    if (CountDownTimeout(m_ReopenCountdown, elapsedMs))
    {
        // Rearmed before the attempt, so a failed open waits the full interval again. From 30000,
        // ticks of 29999 and 1 ms reach the retry on the second tick.
        m_ReopenCountdown = kRetryTimerMs;
        OpenPort();
    }
}

void CSerial_InterconnectManager::OnTerminate()
{
    CSerial_AdminItem::OnTerminate();
    CSerial_InterconnectServer::FlushConsoleRefusals(true);
}

size_t CSerial_InterconnectManager::OnReceiveBlock(const uint8_t* data, size_t length, CSerial_Overlapped* request)
{
    // Without a request there is no sender to name, so the bytes are dropped but still count as
    // consumed.
    if (request)
        if (CZoneRegister* zone = GetZoneRegister())
            zone->ReceiveDatagram(data, length, request->GetSender());
    return length;
}

void CSerial_InterconnectManager::OnClose()
{
    TracePlain("\v*** Closed %s\v", GetDisplayName().c_str());
    // Only the registration ends here. m_pSink stays, because OpenPort hands it to the register
    // again after a reopen.
    if (CZoneRegister* zone = GetZoneRegister())
        zone->ClearHeartbeatManager(m_pSink.get());
}
