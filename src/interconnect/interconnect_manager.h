// CSerial_InterconnectManager ("tqzSync"): the port item that owns the zone's heartbeat
// socket (CSerial_InterconnectManagerPort, UDP on the zone port and bind address, read into
// 8192 bytes, served by completion port B). It registers itself with the zone register as the
// way out for the register's datagrams and hands every datagram it receives, with its sender,
// to the register. It has no thread and no state of its own beyond the port.
#pragma once

#include <memory>

#include "comm/admin_item.h"
#include "comm/network_transport.h"
#include "interconnect/zone_server.h"

class CSerial_InterconnectManagerPort : public CSerial_Connection_UDP
{
    MV_DECLARE_DYNAMIC(CSerial_InterconnectManagerPort)

public:
    static constexpr uint32_t kReadBytes = 8192;

    /// "tqzHeartbeat", bound to `local` when it opens.
    explicit CSerial_InterconnectManagerPort(const SIpv4Endpoint& local);
    /// Every partner counts as not online while no heartbeat port exists.
    ~CSerial_InterconnectManagerPort() override;
};

class CSerial_InterconnectManager : public CSerial_AdminItem
{
    MV_DECLARE_DYNCREATE(CSerial_InterconnectManager)

public:
    static constexpr uint32_t kRetryTimerMs = 30000;

    CSerial_InterconnectManager();
    /// Unregisters from the zone register.
    ~CSerial_InterconnectManager() override;

    /// Makes and attaches the port (zone port and bind address of the zone).
    void Initialize() override;
    /// Opens the port, starts reading and registers with the zone register.
    void OnSerial_Attach() override;
    /// A port whose bind failed (another socket holds the zone port) is opened again every
    /// kRetryTimerMs.
    void OnTimer(uint32_t elapsedMs) override;
    /// A datagram: to the zone register with its sender.
    size_t OnReceiveBlock(const uint8_t* data, size_t length, CSerial_Overlapped* request) override;
    void OnClose() override;
    /// Says the counts of refused console commands not said yet.
    void OnTerminate() override;

private:
    class CSink;
    /// Opens the port; on success starts reading and registers with the register.
    bool OpenPort();

    std::shared_ptr<CSink> m_pSink;
    uint32_t m_ReopenCountdown = kRetryTimerMs;  // Timer thread
    bool m_bBindFailureSaid = false;             // the port's bind failure went to standard error
};
