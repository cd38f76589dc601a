// The two transports of an Axon frame device, both to port 2071 of the frame (GetAxonFramePort):
//
//     CSerial_Gadget_Axon_udp_FramePort   one datagram = one message; bound to a port of its own
//     CSerial_Gadget_Axon_tcp_FramePort   4-byte big-endian length, then the message (<= 4096)
//
// The two transports of one address share a FrameLink. The first TCP byte makes TCP active: the
// listeners remember the frame as "TCP", and every later datagram closes the UDP transport (the
// datagram is still delivered). A TCP connect that fails is tried again after a second: without
// limit while the frame has not answered on UDP, four attempts in all once it has.
//
// Safe forms: a datagram from another address than the frame's is dropped (traced); a TCP length
// of 0 or over 4096 closes the connection (traced); the TCP framing starts afresh with each
// connection, so a torn message cannot corrupt the next one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/network_transport.h"

class CSerial_Gadget_AxonFrame;

/// The port of every frame (2071); set in this one place (tests point it at a scripted frame).
uint16_t GetAxonFramePort();
void SetAxonFramePort(uint16_t port);
/// Where the Axon listener looks for frames: its discovery goes to `broadcast` (255.255.255.255)
/// on the frames' port, and it listens on `listenPort` (2071; 0 takes a free one). Set in this
/// one place (tests point it at loopback and free ports).
struct SAxonDiscovery
{
    uint32_t broadcast = 0xFFFFFFFFu;
    uint16_t listenPort = 2071;
};
SAxonDiscovery GetAxonDiscovery();
/// Returns the one before.
SAxonDiscovery SetAxonDiscovery(const SAxonDiscovery& discovery);

class CSerial_Gadget_Axon_FramePort
{
public:
    /// The flags the UDP and the TCP transport of one address share.
    struct FrameLink
    {
        std::atomic<bool> tcpActive{false};
        std::atomic<bool> udpReceived{false};
    };

    CSerial_Gadget_Axon_FramePort(std::shared_ptr<FrameLink> link, uint32_t address)
        : m_Link(std::move(link)), m_FrameAddress(address)
    {
    }
    virtual ~CSerial_Gadget_Axon_FramePort() = default;

    const std::shared_ptr<FrameLink>& GetLink() const { return m_Link; }
    uint32_t GetFrameAddress() const { return m_FrameAddress; }

protected:
    const std::shared_ptr<FrameLink> m_Link;
    const uint32_t m_FrameAddress;
};

class CSerial_Gadget_Axon_udp_FramePort final : public CSerial_Connection_UDP, public CSerial_Gadget_Axon_FramePort
{
public:
    CSerial_Gadget_Axon_udp_FramePort(std::shared_ptr<FrameLink> link, uint32_t address);

    /// Named "Axon Frame udp 010.000.000.005"; with the socket made, bound to any address and a
    /// free port, reading, and named "Axon Frame 010.000.000.005:50123".
    void Open(const std::string& settings) override;
    /// Open and the socket valid (a closed transport keeps its socket until shut down).
    bool IsOpen() const override;

protected:
    void DeliverRead(const uint8_t* data, size_t length, CSerial_Overlapped* request) override;
};

class CSerial_Gadget_Axon_tcp_FramePort final : public CSerial_Connection_TCP, public CSerial_Gadget_Axon_FramePort
{
public:
    static constexpr size_t kBufferSize = 4096;
    /// Connect attempts after the first while the frame answers on UDP.
    static constexpr int32_t kFailedConnectLimit = 3;
    static constexpr uint32_t kReconnectDelayMs = 1000;

    CSerial_Gadget_Axon_tcp_FramePort(std::shared_ptr<FrameLink> link, uint32_t address);
    ~CSerial_Gadget_Axon_tcp_FramePort() override;

    /// Named "Axon Frame tcp 010.000.000.005", connects.
    void Open(const std::string& settings) override;
    void OnEventConnect() override;
    void OnConnectFailed() override;
    /// The decision of a failed connect (counts it while the UDP side receives): true to connect
    /// again.
    bool TakeConnectFailure();
    int32_t GetFailedConnects() const { return m_FailedConnects.load(); }

protected:
    void DeliverRead(const uint8_t* data, size_t length, CSerial_Overlapped* request) override;

private:
    CSerial_Gadget_AxonFrame* Device() const;

    uint8_t m_Buffer[kBufferSize];
    uint32_t m_ReceivedCount = 0;
    uint32_t m_ExpectedLength = 0;
    std::atomic<int32_t> m_FailedConnects{0};
    struct SRetry;
    std::unique_ptr<SRetry> m_Retry;
};

/// The devices of a frame address (none for 0 and 255.255.255.255): the existing ones, or new
/// ones (a UDP and a TCP device sharing one FrameLink, or the TCP device alone), each opened,
/// activated under its transport's name, listed in g_AxonFrames and asked for the frame. At most
/// "Settings\Axon Frame Limit" addresses (default 64) get devices; past it nothing is made
/// (traced), so a flood of announcing addresses cannot grow the program without bound.
std::vector<CSerial_Gadget_AxonFrame*> CreateAxonFrames(uint32_t address, bool useFrameNames, bool tcpOnly);
inline constexpr const char* kAxonFrameLimitSetting = "Axon Frame Limit";
inline constexpr int32_t kDefaultAxonFrameLimit = 64;
