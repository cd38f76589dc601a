/*
 * Turns UDP datagrams from Axon frames into attached frame devices, with the periodic tick driving
 * everything that is not a direct reaction to a datagram. The tick opens the socket, sends
 * discovery and runs the link timeout; a reply coming back on that same socket creates the
 * sender's devices, attaches the listener to them and is passed on to them. Devices call back
 * under their own locks, so they only leave notes under the frame lock, which the next tick turns
 * into settings and link state. Where several locks are needed the order is device list, device
 * item, frame lock.
 */
#include "gadgets/axon_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

#include "comm/communication_service.h"
#include "comm/dummy_transport.h"
#include "comm/protocol_table.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "core/utility.h"
#include "ember/ember_container.h"
#include "engine/count_down_timeout.h"
#include "gadgets/axon_frame_list.h"
#include "gadgets/axon_frame_port.h"
#include "gadgets/axon_protocol.h"

MV_IMPLEMENT_DYNCREATE(CSerial_Axon_Listener, CSerial_AdminItem)
MV_REGISTER_DRIVER(CSerial_Axon_Listener)

namespace axon_listener_detail {

constexpr const char* kUseFrameNames = "Use Axon Frame Names";

}  // namespace axon_listener_detail

namespace ald = axon_listener_detail;

// --- the port ------------------------------------------------------------------------------------

CSerial_Axon_udp_Port::CSerial_Axon_udp_Port()
    : CSerial_Connection_UDP("Axon Broadcast Listener", SIpv4Endpoint{GetAxonDiscovery().broadcast, GetAxonFramePort()})
{
    TraceHighlighted("CSerial_Axon_Port: %08x - Create\v", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

CSerial_Axon_udp_Port::~CSerial_Axon_udp_Port()
{
    TraceHighlighted("CSerial_Axon_Port: %08x - Destroy\v", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

// The base class creates the socket, so options and binding can only follow its Open. Reading
// starts last, once the bound port is known.
void CSerial_Axon_udp_Port::Open(const std::string& settings)
{
    SetName("Axon Broadcast Listener");
    CSerial_Connection_UDP::Open(settings);
    const int fd = GetHandle();
    if (fd == -1)
        return;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(GetAxonDiscovery().listenPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof local;
    // getsockname overwrites local with the address really bound. With a configured listen port of
    // 0 the system picks a free port, and m_BoundPort then holds that number instead of 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    {
        TraceAlert("\v*** %s: port %u not bound - no frames are heard\v", GetName().c_str(),
                   static_cast<unsigned>(GetAxonDiscovery().listenPort));
        return;
    }
    m_BoundPort = ntohs(local.sin_port);
    Read();
}

bool CSerial_Axon_udp_Port::IsOpen() const { return IsOpenFlag() && GetHandle() != -1; }

// --- the listener --------------------------------------------------------------------------------

CSerial_Axon_Listener::CSerial_Axon_Listener() = default;

CSerial_Axon_Listener::~CSerial_Axon_Listener()
{
    // Leaving the hub and the admin interfaces comes first, so that no new request is directed
    // here while the devices are being released.
    CReflectHub::UnregisterTarget(this);
    CSerial_Admin::UnregisterInterfaces(this);
    std::vector<CSerial_Gadget_AxonFrame*> frames;
    {
        // The list is emptied under the lock but walked without it: a device calling ForgetFrame
        // during RemoveListener would otherwise wait for a mutex this thread already holds.
        std::lock_guard hold(m_FrameLock);
        frames.swap(m_Frames);
    }
    // Still listed devices only: one that went has told the listener (ForgetFrame). The list
    // lock keeps a device from going between the look and the call.
    std::lock_guard list(g_AxonFramesLock);
    for (CSerial_Gadget_AxonFrame* device : frames)
        if (std::find(g_AxonFrames.begin(), g_AxonFrames.end(), device) != g_AxonFrames.end())
        {
            CxLockGuard item(&device->GetItemLock(), CxLockGuard::eLockWrite);
            device->RemoveListener(this);  // the last listener gone terminates the device
        }
}

void CSerial_Axon_Listener::Initialize()
{
    bool useNames = false;
    // A missing setting is written back as false, so the option shows up in the configuration
    // after the first run.
    if (GetSettingBool(ald::kUseFrameNames, useNames))
        m_bUseFrameNames = useNames;
    else
        SetSettingBool(ald::kUseFrameNames, false);
    CSerial_Admin::RegisterInterfaces(this);
    CReflectHub::RegisterTarget(this, "Axon");
}

uint16_t CSerial_Axon_Listener::GetListenPort() const { return m_Port ? m_Port->GetBoundPort() : 0; }

std::vector<CSerial_Gadget_AxonFrame*> CSerial_Axon_Listener::GetFrames() const
{
    // Callers walk the copy without the frame lock. A pointer in it can outlive its device, so it
    // has to be looked up in g_AxonFrames before use.
    std::lock_guard hold(m_FrameLock);
    return m_Frames;
}

void CSerial_Axon_Listener::SetUpPort()
{
    m_Port = std::make_shared<CSerial_Axon_udp_Port>();
    AttachConnection(m_Port);
    m_Port->Open("");
    SetDisplayName("Listener-Axon");
    LinkConfiguredFrames();
}

void CSerial_Axon_Listener::LinkConfiguredFrames()
{
    // The links are gathered first and applied afterwards, so the walk through the settings is
    // over before any device is made.
    std::vector<std::pair<uint32_t, bool>> links;
    for (CAttributes::Position position = GetSettingStartPosition(); position;)
    {
        std::string key, value, spelled;
        if (!GetNextSetting(position, key, value, spelled))
            break;
        uint32_t address = 0;
        // Keys that do not parse as a frame name are skipped. The comparison ignores case, so the
        // "TCP" that OnTick stores counts as tcp at the next start.
        if (ParseAxonFrameName(key, address))
            links.emplace_back(address, EqualsNoCase(value, kAxonFrameModeTcp));
    }
    for (const auto& [address, tcp] : links)
        AddFrameLink(address, tcp);
}

void CSerial_Axon_Listener::AddFrameLink(uint32_t address, bool tcp)
{
    for (CSerial_Gadget_AxonFrame* device : CreateAxonFrames(address, m_bUseFrameNames, tcp))
    {
        {
            // Search and insertion share one lock, so a device is listed, and AddListener called,
            // once however many replies arrive. The lock ends before the item lock is taken,
            // because devices call in here in the opposite order.
            std::lock_guard hold(m_FrameLock);
            if (std::find(m_Frames.begin(), m_Frames.end(), device) != m_Frames.end())
                continue;
            m_Frames.push_back(device);
        }
        CxLockGuard item(&device->GetItemLock(), CxLockGuard::eLockWrite);
        device->AddListener(this);
    }
}

std::vector<uint8_t> CSerial_Axon_Listener::DiscoveryRequest(uint32_t transaction)
{
    // transaction (4, little-endian), version 1, request 1, slot 0, GetObject 5, Root 0, object 0
    std::vector<uint8_t> request = {0, 0, 0, 0, 0x01, 0x01, 0x00, 0x05, 0x00, 0x00};
    // Fills the first four bytes, least significant first: 0x01020304 becomes 04 03 02 01.
    axon::WriteTransaction(request.data(), transaction);
    return request;
}

void CSerial_Axon_Listener::SendDiscovery()
{
    if (!m_Port || !m_Port->IsOpen())
        return;
    const SIpv4Endpoint destination{GetAxonDiscovery().broadcast, GetAxonFramePort()};
    for (const uint32_t transaction : {uint32_t{0}, axon::NextAxonTransactionId()})
    {
        const std::vector<uint8_t> request = DiscoveryRequest(transaction);
        if (IsTraceOn())
            TracePlain("\v~CN%s >>>       Broadcast - Axon: %s\v", FormatCurrentTimeOfDay().c_str(),
                       axon::FormatAxonMessage(request.data(), request.size()).c_str());
        m_Port->SendTo(destination, request.data(), request.size());
    }
}

void CSerial_Axon_Listener::OnTick(uint32_t elapsedMs)
{
    // Runs once, as m_Port stays set afterwards. A listener that was given a real transport keeps
    // it and never opens the broadcast port.
    if (!m_Port && (!GetTransport() || dynamic_cast<CSerial_ConnectionDummy*>(GetTransport())))
        SetUpPort();
    std::vector<uint32_t> tcpFrames;
    bool alive = false;
    {
        // Both notes are taken and cleared in one step; settings and link state are then updated
        // without the frame lock, so devices calling in are not held up.
        std::lock_guard hold(m_FrameLock);
        tcpFrames.swap(m_TcpFrames);
        alive = std::exchange(m_bAlive, false);
    }
    for (uint32_t address : tcpFrames)
        SetSettingText(AxonFrameName(address), "TCP");
    if (alive)
    {
        ReportCommState(true);
        m_LinkCountdown = kLinkMs;
    }
    // With 5000 ms to go, a tick of 4999 leaves 1 and sends nothing; the next tick of 1 ms fires
    // and re-arms the countdown.
    if (CountDownTimeout(m_DiscoveryCountdown, elapsedMs))
    {
        m_DiscoveryCountdown = kDiscoveryMs;
        SendDiscovery();
    }
    // The 35 s outlast the 30 s between discoveries, leaving a frame about 5 s to answer the next
    // one before the link is reported bad.
    if (CountDownTimeout(m_LinkCountdown, elapsedMs))
        ReportCommState(false);  // idle until the next reply
}

void CSerial_Axon_Listener::TraceDatagram(const char* colour, uint32_t address, const uint8_t* data, size_t length) const
{
    if (IsTraceOn())
        TracePlain("\v%s%s <<< %s - Axon: %s\v", colour, FormatCurrentTimeOfDay().c_str(), PaddedAxonAddress(address).c_str(),
                   axon::FormatAxonMessage(data, length).c_str());
}

size_t CSerial_Axon_Listener::OnReceiveBlock(const uint8_t* data, size_t length, CSerial_Overlapped* request)
{
    // Without a request there is no sender; address 0 is not taken for a frame, so the datagram is
    // at most traced.
    const uint32_t sender = request ? request->GetSender().address : 0;
    if (!data || length < kMinMessage)
        return length;  // no ACP header: ignored
    // Byte 5 follows the four transaction bytes and the version; the length check above keeps this
    // read in range.
    const uint8_t kind = data[5];
    if (!IsAxonFrameAddress(sender))
    {
        TraceDatagram("~CA", sender, data, length);
        return length;
    }
    if (kind != axon::eeKindReply && kind != axon::eeKindAnnounce)
        return length;
    ReportCommState(true);
    m_LinkCountdown = kLinkMs;
    // Must precede the lookup below, so that the very first reply of a frame already reaches the
    // devices it causes to be made.
    AddFrameLink(sender, false);
    const std::vector<CSerial_Gadget_AxonFrame*> devices = FindAxonFrames(sender);
    TraceDatagram(devices.empty() ? "~CA" : "~CB", sender, data, length);
    for (CSerial_Gadget_AxonFrame* device : devices)
        device->PostListenerMessage(data, length);
    return length;
}

bool CSerial_Axon_Listener::HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container&)
{
    // A deferred request returns false with nothing done yet; without a holder it is handled at
    // once.
    if (holder && DeferRequest(*this, holder, element))
        return false;
    for (const auto& child : element.GetChildList())
    {
        if (child->GetTagClass() != kEmberClassApplication || child->GetTagNumber() != eeEmberField_GetDirectory)
            continue;
        TraceHighlighted("\vCSerial_Axon_Listener::OnEmberMessage: Dir...\v");
        for (CSerial_Gadget_AxonFrame* device : GetFrames())
        {
            std::lock_guard list(g_AxonFramesLock);
            // Only the pointer value is compared until the device is found, and the list lock is
            // held through the call so that it cannot go in between.
            if (std::find(g_AxonFrames.begin(), g_AxonFrames.end(), device) == g_AxonFrames.end())
                continue;
            CxLockGuard item(&device->GetItemLock(), CxLockGuard::eLockWrite);
            device->RequestSlotRoots();
        }
    }
    return true;
}

// --- what the frame devices call -----------------------------------------------------------------

void CSerial_Axon_Listener::KeepAlive()
{
    std::lock_guard hold(m_FrameLock);
    // Only a flag, since the caller holds a device's lock; OnTick reports the link and restarts
    // its countdown.
    m_bAlive = true;
}

void CSerial_Axon_Listener::MarkFrameTcp(uint32_t address)
{
    std::lock_guard hold(m_FrameLock);
    // Repeated calls before the next tick store the address once.
    if (std::find(m_TcpFrames.begin(), m_TcpFrames.end(), address) == m_TcpFrames.end())
        m_TcpFrames.push_back(address);
}

void CSerial_Axon_Listener::ForgetFrame(CSerial_Gadget_AxonFrame& device)
{
    std::lock_guard hold(m_FrameLock);
    // Compares addresses only and does nothing for a device that is not listed, such as after the
    // destructor has emptied the list.
    m_Frames.erase(std::remove(m_Frames.begin(), m_Frames.end(), &device), m_Frames.end());
}
