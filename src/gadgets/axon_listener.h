// CSerial_Axon_Listener: finds the Axon frames of the network and ties them to their frame
// devices (CSerial_Gadget_AxonFrame). It broadcasts an ACP get-object request on the frames' port
// (5 s after start, then every 30 s), listens on port 2071 for announcements and replies, makes
// (once) the devices of every frame address that answers and of every frame configured as
// "frames/<a.b.c.d>" ("tcp" or anything else for UDP), and hands each reply or announcement to
// the devices of its address. As the reflect target "Axon" a directory request makes every
// attached frame publish its own directory.
//
//     first tick: own broadcast port instead of the placeholder, name "Listener-Axon",
//                 configured frames linked
//     discovery countdown 5 s, then 30 s: two requests (transaction 0, then the next one)
//     link countdown 10 s, 35 s after each reply: the link is reported bad when it runs out
//
// Threads: datagrams (I/O threads) and the tick ("Timer") under the item's lock. The frame
// devices call back (IAxonFrameListener) under their own locks: those calls only touch the
// listener's own small state under its frame lock, taken last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "comm/admin_item.h"
#include "comm/network_transport.h"
#include "gadgets/axon_frame.h"
#include "gadgets/reflect_hub.h"

/// The listener's socket: reuse and broadcast on, bound to the listen port on every address.
class CSerial_Axon_udp_Port final : public CSerial_Connection_UDP
{
public:
    CSerial_Axon_udp_Port();
    ~CSerial_Axon_udp_Port() override;
    void Open(const std::string& settings) override;
    bool IsOpen() const override;
    /// The port it is bound to (0 before).
    uint16_t GetBoundPort() const { return m_BoundPort; }

private:
    uint16_t m_BoundPort = 0;
};

class CSerial_Axon_Listener : public CSerial_AdminItem, public CReflectTarget, public IAxonFrameListener
{
    MV_DECLARE_DYNCREATE(CSerial_Axon_Listener)

public:
    static constexpr uint32_t kFirstDiscoveryMs = 5000;
    static constexpr uint32_t kDiscoveryMs = 30000;
    static constexpr uint32_t kFirstLinkMs = 10000;
    static constexpr uint32_t kLinkMs = 35000;
    static constexpr size_t kMinMessage = 10;

    CSerial_Axon_Listener();
    /// Leaves the hub and every frame device.
    ~CSerial_Axon_Listener() override;

    void Initialize() override;
    void OnTick(uint32_t elapsedMs) override;
    size_t OnReceiveBlock(const uint8_t* data, size_t length, CSerial_Overlapped* request) override;
    bool HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response) override;

    // ---- IAxonFrameListener --------------------------------------------------------------------

    void OnFrameMessage(CSerial_Gadget_AxonFrame&, const uint8_t*, size_t) override {}
    void KeepAlive() override;
    void MarkFrameTcp(uint32_t address) override;
    void ForgetFrame(CSerial_Gadget_AxonFrame& device) override;

    /// The discovery request with a transaction number (ten bytes).
    static std::vector<uint8_t> DiscoveryRequest(uint32_t transaction);
    /// The frame devices attached (a copy).
    std::vector<CSerial_Gadget_AxonFrame*> GetFrames() const;
    /// The port the listener receives on (0 before its first tick).
    uint16_t GetListenPort() const;

private:
    void SetUpPort();
    void LinkConfiguredFrames();
    /// Finds or makes the devices of the address and attaches those not yet in the list.
    void AddFrameLink(uint32_t address, bool tcp);
    void SendDiscovery();
    void TraceDatagram(const char* colour, uint32_t address, const uint8_t* data, size_t length) const;

    uint32_t m_DiscoveryCountdown = kFirstDiscoveryMs;
    uint32_t m_LinkCountdown = kFirstLinkMs;
    bool m_bUseFrameNames = false;
    std::shared_ptr<CSerial_Axon_udp_Port> m_Port;

    mutable std::mutex m_FrameLock;  // the three below
    std::vector<CSerial_Gadget_AxonFrame*> m_Frames;
    std::vector<uint32_t> m_TcpFrames;  // to store as "frames/<a.b.c.d>" = "TCP" on the tick
    bool m_bAlive = false;              // a frame answered since the last tick
};
