/*
 * Carries messages between a frame device and its frame over UDP or TCP, and creates the devices
 * for an address. An address normally gets two devices, one per transport, whose ports share a
 * link with two flags. The first TCP data sets one flag, and the UDP port closes itself at its
 * next datagram from the frame. A UDP datagram sets the other, after which the TCP port stops
 * reconnecting once its allowance of failures is used up. Creation runs under the device list's
 * lock, so an address gets its devices once.
 */
#include "gadgets/axon_frame_port.h"

#include <mutex>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <asio/steady_timer.hpp>

#include <algorithm>
#include <array>
#include <chrono>

#include "app/application.h"
#include "comm/communication_service.h"
#include "comm/item_lifecycle.h"
#include "core/trace.h"
#include "core/utility.h"
#include "gadgets/axon_frame.h"
#include "gadgets/axon_protocol.h"

namespace axon_frame_port_detail {

// Read when a transport is constructed, so a change affects only transports made afterwards.
std::atomic<uint16_t> g_FramePort{axon::kAxonPort};

std::array<uint8_t, 4> AddressBytesOf(uint32_t address)
{
    // Highest byte first: 0x0A000005 becomes 10, 0, 0, 5.
    return {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
            static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
}

std::string PaddedAddress(uint32_t address) { return FormatIpAddress(AddressBytesOf(address)); }

}  // namespace axon_frame_port_detail

namespace afpd = axon_frame_port_detail;

uint16_t GetAxonFramePort() { return afpd::g_FramePort.load(); }
void SetAxonFramePort(uint16_t port) { afpd::g_FramePort = port; }

namespace axon_frame_port_detail {
std::mutex g_DiscoveryLock;
SAxonDiscovery g_Discovery;
}  // namespace axon_frame_port_detail

SAxonDiscovery GetAxonDiscovery()
{
    std::lock_guard hold(afpd::g_DiscoveryLock);
    return afpd::g_Discovery;
}

SAxonDiscovery SetAxonDiscovery(const SAxonDiscovery& discovery)
{
    std::lock_guard hold(afpd::g_DiscoveryLock);
    // The previous settings are returned from under the same lock, so a caller can put them back
    // later without missing a change in between.
    return std::exchange(afpd::g_Discovery, discovery);
}

// --- UDP ------------------------------------------------------------------------------------------

CSerial_Gadget_Axon_udp_FramePort::CSerial_Gadget_Axon_udp_FramePort(std::shared_ptr<FrameLink> link,
                                                                     uint32_t address)
    : CSerial_Connection_UDP("Axon Frame udp " + afpd::PaddedAddress(address), SIpv4Endpoint{address, GetAxonFramePort()}),
      CSerial_Gadget_Axon_FramePort(std::move(link), address)
{
}

void CSerial_Gadget_Axon_udp_FramePort::Open(const std::string& settings)
{
    // Resets the name, since an earlier successful open replaced it with one that carries the
    // local port.
    SetName("Axon Frame udp " + afpd::PaddedAddress(m_FrameAddress));
    CSerial_Connection_UDP::Open(settings);
    const int fd = GetHandle();
    if (fd == -1)
        return;
    // Bound at once (any address, a free port), so the replies have a port to come back to
    // before the first request goes out.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Port 0 lets the system choose; getsockname then overwrites `local` with the chosen port,
    // which the name below shows.
    local.sin_port = 0;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    {
        TracePlain("\v*** %s: no local port\v", GetName().c_str());
        return;
    }
    Read();
    SetName("Axon Frame " + afpd::PaddedAddress(m_FrameAddress) + ":" + std::to_string(ntohs(local.sin_port)));
}

bool CSerial_Gadget_Axon_udp_FramePort::IsOpen() const { return IsOpenFlag() && GetHandle() != -1; }

void CSerial_Gadget_Axon_udp_FramePort::DeliverRead(const uint8_t* data, size_t length, CSerial_Overlapped* request)
{
    // The socket is bound to any address, so other hosts can reach it. Their datagrams are dropped
    // before the flag below is set and so do not count as an answer of the frame. Without a
    // request there is no sender to compare.
    if (request && request->GetSender().address != m_FrameAddress)
    {
        TracePlain("\v%s: datagram of %zu bytes from %s dropped (not the frame)\v", GetName().c_str(), length,
                   afpd::PaddedAddress(request->GetSender().address).c_str());
        return;
    }
    // Set even for an empty datagram, which is not delivered but still shows that the frame
    // answers on UDP.
    m_Link->udpReceived = true;
    if (m_Link->tcpActive.load())
        Close();  // the frame answers on TCP: this transport ends, the datagram is still delivered
    if (length > 0)
        DeliverBlock(data, length, request);
}

// --- TCP ------------------------------------------------------------------------------------------

struct CSerial_Gadget_Axon_tcp_FramePort::SRetry
{
    // Made at the first failed connect, because it needs the connection's executor, and reused for
    // later ones.
    std::unique_ptr<asio::steady_timer> timer;
};

CSerial_Gadget_Axon_tcp_FramePort::CSerial_Gadget_Axon_tcp_FramePort(std::shared_ptr<FrameLink> link,
                                                                     uint32_t address)
    : CSerial_Connection_TCP("Axon Frame tcp " + afpd::PaddedAddress(address), SIpv4Endpoint{address, GetAxonFramePort()}),
      CSerial_Gadget_Axon_FramePort(std::move(link), address),
      m_Retry(std::make_unique<SRetry>())
{
}

// Defined here because SRetry is a complete type only from its definition above.
CSerial_Gadget_Axon_tcp_FramePort::~CSerial_Gadget_Axon_tcp_FramePort() = default;

CSerial_Gadget_AxonFrame* CSerial_Gadget_Axon_tcp_FramePort::Device() const
{
    // Null when there is no owner or the owner is not a frame device; callers must check.
    return dynamic_cast<CSerial_Gadget_AxonFrame*>(GetOwner());
}

void CSerial_Gadget_Axon_tcp_FramePort::Open(const std::string& settings)
{
    SetName("Axon Frame tcp " + afpd::PaddedAddress(m_FrameAddress));
    CSerial_Connection_TCP::Open(settings);
}

void CSerial_Gadget_Axon_tcp_FramePort::OnEventConnect()
{
    // A connection may have ended in the middle of a message. Without the reset, the first bytes
    // of the new one would be taken as the rest of the old message and all later lengths would be
    // misread.
    m_ReceivedCount = 0;
    m_ExpectedLength = 0;
    CSerial_Connection_TCP::OnEventConnect();
}

bool CSerial_Gadget_Axon_tcp_FramePort::TakeConnectFailure()
{
    const bool udpReceived = m_Link->udpReceived.load();
    // Tested before counting, so a limit of 3 would allow a retry after failures 1 to 3 and refuse
    // it after the fourth. While no UDP datagram has arrived, failures are not counted and retries
    // go on without limit, since TCP may be the only way to the frame.
    const bool again = m_FailedConnects < kFailedConnectLimit || !udpReceived;
    if (udpReceived)
        ++m_FailedConnects;
    return again;
}

void CSerial_Gadget_Axon_tcp_FramePort::OnConnectFailed()
{
    if (!TakeConnectFailure())
    {
        TracePlain("\v%s: no TCP connection after %d attempts; the frame is served over UDP\v", GetName().c_str(),
                   m_FailedConnects.load());
        return;
    }
    // Tried again after a pause: a refused connect comes back at once, and an immediate retry
    // would spin.
    asio::any_io_executor executor = GetExecutor();
    if (!executor)
        return;
    if (!m_Retry->timer)
        m_Retry->timer = std::make_unique<asio::steady_timer>(executor);
    // Setting a new expiry cancels a wait still pending, whose handler then gets an error and
    // returns, so at most one retry is due.
    m_Retry->timer->expires_after(std::chrono::milliseconds(kReconnectDelayMs));
    // A weak pointer keeps the waiting timer from prolonging the connection's life.
    std::weak_ptr<CSerial_Connection> weak = weak_from_this();
    m_Retry->timer->async_wait([weak](const std::error_code& error) {
        const std::shared_ptr<CSerial_Connection> self = weak.lock();
        if (error || !self)
            return;
        ISerial_ConnectionOwner* owner = self->GetOwner();
        // Checked again after the pause: meanwhile the owner may have gone or begun terminating,
        // or the connection may have been opened another way.
        if (owner && !owner->IsTerminating() && !self->IsOpen())
            self->Reconnect(false);
    });
}

void CSerial_Gadget_Axon_tcp_FramePort::DeliverRead(const uint8_t* data, size_t length, CSerial_Overlapped* request)
{
    CSerial_Gadget_AxonFrame* device = Device();
    // The exchange returns the old flag, so the listeners are told only by the first data after
    // the link was made, not by every read.
    if (length > 0 && !m_Link->tcpActive.exchange(true) && device)
        device->MarkTcpInListeners();
    // TCP keeps no message boundaries: one read may hold several messages or a part of one. The
    // count and length therefore live in members and carry over to the next read.
    for (size_t i = 0; i < length; ++i)
    {
        if (m_ReceivedCount < 4)
        {
            // The length comes highest byte first: 00 00 01 2C gives 300.
            m_ExpectedLength = m_ExpectedLength << 8 | data[i];
            if (++m_ReceivedCount < 4)
                continue;
            // Checked before any message byte is stored, which keeps the buffer index below
            // kBufferSize. After a bad length the start of the next message cannot be found, so
            // the connection is closed and the rest of the block dropped.
            if (m_ExpectedLength == 0 || m_ExpectedLength > kBufferSize)
            {
                TracePlain("\v%s: message length %u refused (1 to %zu); connection closed\v", GetName().c_str(),
                           m_ExpectedLength, kBufferSize);
                m_ReceivedCount = 0;
                m_ExpectedLength = 0;
                Close();
                return;
            }
            continue;
        }
        // The count includes the four length bytes. For a message of 2 bytes, they go to index 0
        // and 1, and the message is complete when the count reaches 6.
        m_Buffer[m_ReceivedCount - 4] = data[i];
        if (++m_ReceivedCount - 4 < m_ExpectedLength)
            continue;
        // The state is reset before delivery, so the next byte starts a new length whatever the
        // delivery does. The buffer is reused for the next message.
        const uint32_t messageLength = m_ExpectedLength;
        m_ReceivedCount = 0;
        m_ExpectedLength = 0;
        DeliverBlock(m_Buffer, messageLength, request);
        if (device)
            device->KeepListenersAlive();
    }
}

// --- the devices of an address -----------------------------------------------------------------------

namespace axon_frame_port_detail {

size_t CountFrameAddresses()
{
    // Counts addresses, not devices, so a UDP and TCP pair uses up one place of the limit. The
    // caller must hold g_AxonFramesLock.
    std::vector<uint32_t> addresses;
    for (const CSerial_Gadget_AxonFrame* device : g_AxonFrames)
        if (std::find(addresses.begin(), addresses.end(), device->GetAddress()) == addresses.end())
            addresses.push_back(device->GetAddress());
    return addresses.size();
}

int32_t FrameLimit()
{
    const CApplication* app = GetApp();
    return app ? app->GetProfileInt(CApplication::kSettings, kAxonFrameLimitSetting, kDefaultAxonFrameLimit)
               : kDefaultAxonFrameLimit;
}

/// One device on `transport`: attached, initialised, opened, activated, listed, asked for the frame.
CSerial_Gadget_AxonFrame* StartDevice(uint32_t address, bool useFrameNames,
                                      const std::shared_ptr<CSerial_Connection>& transport, const char* kind)
{
    auto* device = new CSerial_Gadget_AxonFrame(address, useFrameNames);
    device->AttachConnection(transport);
    device->Initialize();
    device->LoadSettings();
    // Opened only once the device is attached and set up, because replies can arrive from then on.
    transport->Open(std::string());
    // Comes after Open, which gives a UDP transport its final name with the local port.
    CSerial_Admin::ItemActivate(device, transport->GetName());
    g_AxonFrames.push_back(device);
    TracePlain("\vAxon: %s frame device for %s created\v", kind, PaddedAddress(address).c_str());
    device->PollFrame();
    return device;
}

}  // namespace axon_frame_port_detail

std::vector<CSerial_Gadget_AxonFrame*> CreateAxonFrames(uint32_t address, bool useFrameNames, bool tcpOnly)
{
    std::vector<CSerial_Gadget_AxonFrame*> devices;
    if (address == 0 || address == 0xFFFFFFFFu)
        return devices;
    const int32_t limit = afpd::FrameLimit();
    // Held until the devices are listed, so two callers cannot both create them for one address.
    // The mutex is not recursive: nothing called from here on may lock it again on this thread.
    std::lock_guard<std::mutex> hold(g_AxonFramesLock);
    for (CSerial_Gadget_AxonFrame* device : g_AxonFrames)
        if (device->GetAddress() == address)
            devices.push_back(device);
    // Existing devices are returned as they are, even if they were made with other options, and
    // before the limit is looked at.
    if (!devices.empty())
        return devices;
    // A limit of 0 or less allows no devices; testing that first also keeps a negative value out
    // of the unsigned cast.
    if (limit <= 0 || afpd::CountFrameAddresses() >= static_cast<size_t>(limit))
    {
        TracePlain("\vAxon: no device for %s: %s (%d) reached\v", afpd::PaddedAddress(address).c_str(),
                   kAxonFrameLimitSetting, limit);
        return devices;
    }
    // One link for both transports, through which each learns that the other has heard from the
    // frame. With tcpOnly no UDP port sets its flag, so the TCP port keeps trying to connect.
    auto link = std::make_shared<CSerial_Gadget_Axon_FramePort::FrameLink>();
    if (!tcpOnly)
        devices.push_back(afpd::StartDevice(address, useFrameNames,
                                            std::make_shared<CSerial_Gadget_Axon_udp_FramePort>(link, address), "UDP"));
    devices.push_back(afpd::StartDevice(address, useFrameNames,
                                        std::make_shared<CSerial_Gadget_Axon_tcp_FramePort>(link, address), "TCP"));
    return devices;
}
