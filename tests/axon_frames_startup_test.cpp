// Axon frames in the running program: a scripted frame on loopback serves UDP and TCP on one free
// port; the configuration's Axon listener ("Gadget-Connector-Axon", the frame configured under
// "frames/127.0.0.1", its discovery pointed at loopback) makes the devices of its address, which
// learn the frame over both transports and publish it to a gadget client on "Listener:
// Gadgets"; the TCP side takes over, and the client's directory requests and sets reach the frame.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/example_studio.h"
#include "comm/configured_connections.h"
#include "comm/system_listeners.h"
#include "core/read_write_lock.h"
#include "core/test_support.h"
#include "comm/connection_attributes.h"
#include "gadgets/axon_frame.h"
#include "gadgets/axon_frame_list.h"
#include "gadgets/axon_frame_port.h"
#include "gadgets/axon_listener.h"
#include "drivers/displays/axon_umd.h"
#include "platform/guid.h"
#include "gadgets/reflect_hub.h"
#include "gadget_client_test_support.h"
#include "studio_test_support.h"

namespace axon_frames_startup_test {

using Bytes = std::vector<uint8_t>;
using gadget_client_test::CClient;
using gadget_client_test::Context;
using gadget_client_test::Directory;
using gadget_client_test::EncodeFrame;
using gadget_client_test::GadgetListenerPort;
constexpr uint32_t kLoopback = 0x7F000001;
constexpr char kListenerConnection[] = "Gadget-Connector-Axon on Virtual 1";

/// The devices the configuration's listener made for the frame (a UDP and a TCP device).
std::vector<CSerial_Gadget_AxonFrame*> ListenersDevices()
{
    std::vector<CSerial_Gadget_AxonFrame*> devices;
    studio_test::WaitFor([&] {
        std::shared_ptr<CConnection> connection = CConnection::FindConnection(kListenerConnection);
        auto* listener = connection ? dynamic_cast<CSerial_Axon_Listener*>(connection->GetItem()) : nullptr;
        devices = listener ? listener->GetFrames() : std::vector<CSerial_Gadget_AxonFrame*>{};
        return devices.size() == 2;
    });
    return devices;
}

Bytes Octets(const std::string& hex)
{
    const std::string octets = test_support::Bytes(hex);
    return Bytes(octets.begin(), octets.end());
}

std::string Hex(const Bytes& bytes) { return test_support::Hex(std::string(bytes.begin(), bytes.end())); }

/// A frame with a controller (slot 0, "Rack A") and a gain card in slot 1 with one "Int" control.
/// Answers every request on the transport it came by; keeps what it was asked, without the
/// transaction numbers, as "tcp 01 01 00 05 06 00" / "udp ...".
class CScriptedFrame
{
public:
    /// `serveTcp` false: connects to the port are refused. The TCP port stays bound (not
    /// listening) all the same, so that no other process can listen on it and no outgoing
    /// connect is given it as its own port (a connection to itself): every connect is refused.
    /// `answering` false: requests are kept but not answered until StartAnswering.
    explicit CScriptedFrame(bool serveTcp = true, bool answering = true) : m_Answering(answering)
    {
        // One port number free for both: TCP first, then UDP on the same number.
        for (int attempt = 0; attempt < 50 && m_Port == 0; ++attempt)
        {
            CloseAll();
            int& tcp = serveTcp ? m_Acceptor : m_Reserved;
            tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = Loopback(0);
            socklen_t length = sizeof address;
            if (::bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                (serveTcp && ::listen(tcp, 4) != 0) ||
                ::getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length) != 0)
                continue;
            const uint16_t port = ntohs(address.sin_port);
            m_Udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in udp = Loopback(port);
            if (::bind(m_Udp, reinterpret_cast<sockaddr*>(&udp), sizeof udp) == 0)
                m_Port = port;
        }
        if (m_Port != 0)
            m_Thread = std::thread([this] { Run(); });
    }
    ~CScriptedFrame()
    {
        m_Stop = true;
        if (m_Thread.joinable())
            m_Thread.join();
        CloseAll();
    }
    CScriptedFrame(const CScriptedFrame&) = delete;
    CScriptedFrame& operator=(const CScriptedFrame&) = delete;

    uint16_t Port() const { return m_Port; }
    bool WaitRequest(const std::string& request, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return studio_test::WaitFor(
            [&] {
                std::lock_guard<std::mutex> hold(m_Lock);
                for (const std::string& seen : m_Requests)
                    if (seen == request)
                        return true;
                return false;
            },
            limit);
    }
    /// From now on requests are answered.
    void StartAnswering() { m_Answering = true; }
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Requests;
    }
    /// The frame ends its TCP connection (the next time its thread looks).
    void DropTcp() { m_DropTcp = true; }
    /// An unsolicited frame announcement (unchanged states) to the UDP device's port.
    void AnnounceOverUdp()
    {
        const Bytes message = Octets("00 00 00 00 01 00 00 00 06 00 02 02 02");
        sockaddr_in to = Loopback(m_UdpPeerPort.load());
        ::sendto(m_Udp, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

private:
    static sockaddr_in Loopback(uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    void CloseAll()
    {
        for (int* fd : {&m_Acceptor, &m_Reserved, &m_Udp, &m_Tcp})
            if (*fd >= 0)
            {
                ::close(*fd);
                *fd = -1;
            }
    }

    /// The reply to a request (header and data), or nothing.
    static Bytes Answer(const Bytes& request)
    {
        if (request.size() < 10 || request[5] != axon::eeKindRequest)
            return {};
        const uint8_t slot = request[6], command = request[7], object = request[8], attribute = request[9];
        std::string data;
        if (command == axon::eeCommandSetValue)
            data = Hex(Bytes(request.begin() + 10, request.end()));
        else if (object == axon::eeObjectFrame && slot == 0)
            data = "06 00 00 03 02 02 02";
        else if (object == axon::eeObjectRoot)
            data = slot == 0 ? "00 00 00 00 00 00 00 00 00" : slot == 1 ? "00 00 00 00 00 01 00 00 00" : "00 00 00 00 00 02 00 00 00";
        else if (object == axon::eeObjectIdentity && attribute == axon::eeIdentityUserLabel)
            data = slot == 0 ? "05 00 00 52 61 63 6B 20 41 00" : "05 00 00 00";  // "Rack A"
        else if (object == axon::eeObjectIdentity && attribute == axon::eeIdentityLabel)
            // "Ctl", "Gain", "HQW09"
            data = slot == 0 ? "05 00 00 43 74 6C 00" : slot == 1 ? "05 00 00 47 61 69 6E 00" : "05 00 00 48 51 57 30 39 00";
        else if (object == axon::eeObjectControl && slot == 1 && attribute == 0)
            // "Int": value 7, default 0, step 1, -100 .. 100, writable, "Trim" in dB.
            data = "01 0A 02 00 07 00 00 00 01 FF 9C 00 64 54 72 69 6D 00 64 42 00";
        else if (object == axon::eeObjectControl && slot == 2 && attribute == 0)
            data = "05 06 02 00 48 55 4D 44 2F 41 43 50 00";  // string "UMD/ACP", empty
        else if (object == axon::eeObjectControl && slot == 2 && attribute == 1)
            // enumeration "CtrlMode": "ACP menu", "UMD over ACP"
            data = "04 08 02 00 00 00 43 74 72 6C 4D 6F 64 65 00 41 43 50 20 6D 65 6E 75 2C 55 4D 44 20 6F 76 65 72 20 41 43 50 00";
        Bytes reply(request.begin(), request.begin() + 10);
        reply[5] = data.empty() ? axon::eeKindError : axon::eeKindReply;
        const Bytes tail = Octets(data);
        reply.insert(reply.end(), tail.begin(), tail.end());
        return reply;
    }
    void Keep(const char* transport, const Bytes& request)
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Requests.push_back(std::string(transport) + " " + Hex(Bytes(request.begin() + 4, request.end())));
    }
    void Run()
    {
        Bytes stream;
        while (!m_Stop)
        {
            if (m_DropTcp.exchange(false) && m_Tcp >= 0)
            {
                ::close(m_Tcp);
                m_Tcp = -1;
                stream.clear();
            }
            pollfd entries[3] = {{m_Acceptor, POLLIN, 0}, {m_Udp, POLLIN, 0}, {m_Tcp, POLLIN, 0}};
            if (::poll(entries, m_Tcp >= 0 ? 3 : 2, 20) <= 0)
                continue;
            if (m_Acceptor >= 0 && (entries[0].revents & POLLIN))
            {
                const int fd = ::accept4(m_Acceptor, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0 && m_Tcp < 0)
                    m_Tcp = fd;
                else if (fd >= 0)
                    ::close(fd);
            }
            if (entries[1].revents & POLLIN)
            {
                uint8_t buffer[4096];
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t got =
                    ::recvfrom(m_Udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
                if (got >= 10)
                {
                    m_UdpPeerPort = ntohs(from.sin_port);
                    const Bytes request(buffer, buffer + got);
                    Keep("udp", request);
                    const Bytes reply = Answer(request);
                    if (m_Answering)
                        ::sendto(m_Udp, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
                }
            }
            if (m_Tcp >= 0 && (entries[2].revents & (POLLIN | POLLHUP)))
            {
                uint8_t buffer[4096];
                const ssize_t got = ::recv(m_Tcp, buffer, sizeof buffer, 0);
                if (got <= 0)
                {
                    ::close(m_Tcp);
                    m_Tcp = -1;
                    stream.clear();
                    continue;
                }
                stream.insert(stream.end(), buffer, buffer + got);
                while (stream.size() >= 4)
                {
                    const size_t size = size_t{stream[0]} << 24 | size_t{stream[1]} << 16 | size_t{stream[2]} << 8 | stream[3];
                    if (stream.size() < 4 + size)
                        break;
                    const Bytes request(stream.begin() + 4, stream.begin() + 4 + static_cast<long>(size));
                    stream.erase(stream.begin(), stream.begin() + 4 + static_cast<long>(size));
                    if (request.size() < 10)
                        continue;
                    Keep("tcp", request);
                    if (!m_Answering)
                        continue;
                    const Bytes reply = Answer(request);
                    const auto n = static_cast<uint32_t>(reply.size());
                    Bytes framed{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                                 static_cast<uint8_t>(n)};
                    framed.insert(framed.end(), reply.begin(), reply.end());
                    ::send(m_Tcp, framed.data(), framed.size(), MSG_NOSIGNAL);
                }
            }
        }
    }

    int m_Acceptor = -1;
    int m_Reserved = -1;  // the TCP port, bound and not listening
    int m_Udp = -1;
    int m_Tcp = -1;
    uint16_t m_Port = 0;
    std::atomic<uint16_t> m_UdpPeerPort{0};
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_DropTcp{false};
    std::atomic<bool> m_Answering;
    std::mutex m_Lock;
    std::vector<std::string> m_Requests;
    std::thread m_Thread;
};

CSerial_Gadget_AxonFrame* OnTransport(const std::vector<CSerial_Gadget_AxonFrame*>& devices, bool tcp)
{
    for (CSerial_Gadget_AxonFrame* device : devices)
        if (device->IsOnTcp() == tcp)
            return device;
    return nullptr;
}

/// `check` of the loopback frame's device on TCP (`tcp`) or UDP, looked up now and held in the
/// device list while checked: the program deletes a device whose connection ends, so a test keeps
/// no pointer to one across a wait. False when there is no such device.
bool CheckDevice(bool tcp, const std::function<bool(CSerial_Gadget_AxonFrame&)>& check)
{
    std::lock_guard<std::mutex> hold(g_AxonFramesLock);
    for (CSerial_Gadget_AxonFrame* device : g_AxonFrames)
        if (device->GetAddress() == kLoopback && device->IsOnTcp() == tcp)
            return check(*device);
    return false;
}

template <class TPort>
TPort* PortOf(CSerial_Gadget_AxonFrame& device)
{
    return dynamic_cast<TPort*>(device.GetTransport());
}

/// The program on an empty studio with one gadget client connected: Axon frames are reached on
/// `framePort`, the system listeners on free ports; both are put back when it goes.
struct CStudioWithAClient
{
    explicit CStudioWithAClient(uint16_t framePort) : ports(framePort) {}

    /// `build` adds to the empty configuration, `connect` writes more connections.
    ::testing::AssertionResult Start(const studio_test::StudioRun::BuildConfiguration& build = {},
                                     const studio_test::StudioRun::WriteConnections& connect = {})
    {
        const auto listener = [&](platform::SettingsStore& store, CMatrix& root) {
            const std::string key = ConnectionKeyPath(kListenerConnection);
            example_studio::WriteConnection(store, key, "Axon Frames", "Virtual 1", platform::ToString(platform::NewGuid(), true),
                                            false);
            // The frame goes in as the listener's settings dialog saves it.
            CNamedConnectionAttributes frames(kListenerConnection, &store);
            CAxonFrameList list;
            list.Add(INADDR_LOOPBACK);
            list.Save(frames);
            if (frames.SaveToRegistry())
                ADD_FAILURE() << "the frame is not stored";
            if (connect)
                connect(store, root);
        };
        const auto configuration = [&](CMatrix& root) {
            if (build)
                build(root);
        };
        if (!run.Write(configuration, listener) || !run.Start())
            return ::testing::AssertionFailure() << "the program did not start";
        const uint16_t port = GadgetListenerPort();
        if (port == 0)
            return ::testing::AssertionFailure() << "no gadget listener";
        client = std::make_unique<CClient>(port);
        if (!client->IsConnected())
            return ::testing::AssertionFailure() << "the client did not connect";
        if (!studio_test::WaitFor([] { return CSerial_GadgetServer_Inbound::GetClientCount() == 1; }))
            return ::testing::AssertionFailure() << "the server did not count the client";
        return ::testing::AssertionSuccess();
    }

    // The first member: set before the program starts, put back after it has gone.
    struct SPorts
    {
        explicit SPorts(uint16_t framePort)
        {
            SetAxonFramePort(framePort);
            savedDiscovery = SetAxonDiscovery({kLoopback, 0});  // the frame, a free port of our own
            saved = SetSystemListenerPorts({0, 0, 0});
        }
        ~SPorts()
        {
            SetSystemListenerPorts(saved);
            SetAxonDiscovery(savedDiscovery);
            SetAxonFramePort(axon::kAxonPort);
        }
        SSystemListenerPorts saved;
        SAxonDiscovery savedDiscovery;
    } ports;
    studio_test::StudioRun run;
    std::unique_ptr<CClient> client;
};

TEST(AxonFramesStartup, AFrameAnsweringOnTcpIsLearntThereAndPublishedAndTheUdpSideCloses)
{
    CScriptedFrame frame;
    ASSERT_NE(frame.Port(), 0) << "no port free for both UDP and TCP";
    {
        CStudioWithAClient studio(frame.Port());
        ASSERT_TRUE(studio.Start());
        studio_test::StudioRun& run = studio.run;
        CClient& client = *studio.client;

        // The listener made the devices of the configured frame.
        const std::vector<CSerial_Gadget_AxonFrame*> devices = ListenersDevices();
        ASSERT_EQ(devices.size(), 2u);
        EXPECT_EQ(FindAxonFrames(kLoopback).size(), 2u);
        ASSERT_TRUE(OnTransport(devices, false) && OnTransport(devices, true));

        // The UDP device polls at once; the TCP device polls once connected and learns the frame:
        // its controller's root and labels asked for, the branch published. (The UDP device may
        // stop before it learns as much: its transport closes once TCP has answered.)
        EXPECT_TRUE(frame.WaitRequest("udp 01 01 00 05 06 00")) << "the UDP frame poll";
        EXPECT_TRUE(frame.WaitRequest("tcp 01 01 00 05 06 00")) << "the TCP frame poll";
        EXPECT_TRUE(frame.WaitRequest("tcp 01 01 00 05 00 00")) << "root of slot 0";
        EXPECT_TRUE(frame.WaitRequest("tcp 01 01 00 05 01 01")) << "user label of slot 0";
        EXPECT_TRUE(frame.WaitRequest("tcp 01 01 00 05 01 00")) << "label of slot 0";
        EXPECT_GE(client.WaitFrameWith("Frame: 127.000.000.001"), 0) << "the frame's branch is published";
        EXPECT_GE(client.WaitFrameWith("0: Ctl"), 0) << "the controller's slot node";
        ASSERT_TRUE(studio_test::WaitFor([] {
            return CheckDevice(true, [](CSerial_Gadget_AxonFrame& tcp) {
                CxLockGuard hold(&tcp.GetItemLock(), CxLockGuard::eLockRead);
                return tcp.GetFrameName() == "Rack A";
            });
        }));
        EXPECT_TRUE(CheckDevice(true, [](CSerial_Gadget_AxonFrame& tcp) {
            return tcp.GetReflectPath() == "Axon\nFrame: 127.000.000.001";
        }));

        // TCP answered, so the next datagram closes the UDP transport (and is still handled).
        EXPECT_TRUE(CheckDevice(true, [](CSerial_Gadget_AxonFrame& tcp) {
            auto* port = PortOf<CSerial_Gadget_Axon_FramePort>(tcp);
            return port && port->GetLink()->tcpActive;
        }));
        frame.AnnounceOverUdp();
        EXPECT_TRUE(studio_test::WaitFor([] {
            return CheckDevice(false, [](CSerial_Gadget_AxonFrame& udp) { return !udp.GetTransport()->IsOpen(); });
        }));

        // A client's directory of the frame asks for the slots' roots, of a slot for its controls.
        CReflectTargetNode* axon = CReflectHub::GetRootNode("Axon");
        ASSERT_NE(axon, nullptr);
        const uint32_t root = axon->GetNumber();
        uint32_t node = 0;
        ASSERT_TRUE(CheckDevice(true, [&](CSerial_Gadget_AxonFrame& tcp) {
            node = tcp.GetReflectNodeNumber();
            return true;
        }));
        ASSERT_TRUE(client.Send(EncodeFrame(Context(root, {Context(node, {Directory()})}))));
        EXPECT_TRUE(frame.WaitRequest("tcp 01 01 01 05 00 00")) << "root of slot 1";
        EXPECT_GE(client.WaitFrameWith("1: Gain"), 0) << "the card's slot node";
        ASSERT_TRUE(client.Send(EncodeFrame(Context(root, {Context(node, {Context(2, {Directory()})})}))));
        EXPECT_TRUE(frame.WaitRequest("tcp 01 01 01 05 02 00")) << "the card's control description";
        EXPECT_GE(client.WaitFrameWith("Trim"), 0) << "the control is published";

        // A client sets the trim to -12: written to the card (over TCP, the UDP side is closed).
        auto* trim = new CGlow_Parameter(1);
        trim->AddIntegerValue(-12);
        ASSERT_TRUE(client.Send(EncodeFrame(Context(root, {Context(node, {Context(2, {trim})})}))));
        EXPECT_TRUE(frame.WaitRequest("tcp 01 01 01 01 02 00 FF F4"));
        for (const std::string& request : frame.Requests())
            EXPECT_NE(request, "udp 01 01 01 01 02 00 FF F4");

        // The frame ends the TCP connection: its device goes with it (the listener makes it again
        // when it hears of the frame), and the UDP device stays.
        frame.DropTcp();
        const auto present = [](CSerial_Gadget_AxonFrame&) { return true; };
        EXPECT_TRUE(studio_test::WaitFor([&] { return !CheckDevice(true, present); })) << "the TCP device is deleted";
        EXPECT_TRUE(CheckDevice(false, present));

        EXPECT_EQ(run.Stop(), kExitClean);
        EXPECT_TRUE(FindAxonFrames(kLoopback).empty()) << "the devices went with the program";
        EXPECT_EQ(CReflectHub::GetTargetCount(), 0u);
    }
}

TEST(AxonFramesStartup, AFrameAnsweringOnlyOnUdpIsLearntThereAndTcpGivesUpAfterFourConnects)
{
    // The frame answers once the client is there: the gadget server sends a node it publishes
    // to the clients connected then, and the client asks for no directory.
    CScriptedFrame frame(false, false);
    ASSERT_NE(frame.Port(), 0) << "no port free for both UDP and TCP";
    {
        CStudioWithAClient studio(frame.Port());
        ASSERT_TRUE(studio.Start());
        studio_test::StudioRun& run = studio.run;
        CClient& client = *studio.client;
        frame.StartAnswering();

        const std::vector<CSerial_Gadget_AxonFrame*> devices = ListenersDevices();
        ASSERT_EQ(devices.size(), 2u);
        ASSERT_TRUE(OnTransport(devices, false) && OnTransport(devices, true));
        // An unanswered frame poll is repeated after the reply time-outs, then after the silence
        // poll interval: the label request comes within these.
        const auto pollBound = std::chrono::milliseconds(CSerial_Gadget_AxonFrame::kSilencePollMs +
                                                         4 * CSerial_Gadget_AxonFrame::kReplyTimeoutMs) +
                               std::chrono::seconds(30);
        EXPECT_TRUE(frame.WaitRequest("udp 01 01 00 05 01 00", pollBound)) << "label of slot 0";
        EXPECT_GE(client.WaitFrameWith("0: Ctl", 0, std::chrono::seconds(60)), 0)
            << "the controller's slot node, from the UDP device";
        EXPECT_TRUE(CheckDevice(false, [](CSerial_Gadget_AxonFrame& udp) {
            return udp.GetReflectPath() == "Axon\nFrame: 127.000.000.001";
        }));

        // Refused connects: counted once the frame answered on UDP, given up after the fourth.
        // The device stays (only a connection that was made and then ends takes it away).
        const auto failedConnects = [] {
            int32_t count = -1;
            CheckDevice(true, [&](CSerial_Gadget_AxonFrame& tcp) {
                if (auto* port = PortOf<CSerial_Gadget_Axon_tcp_FramePort>(tcp))
                    count = port->GetFailedConnects();
                return true;
            });
            return count;
        };
        EXPECT_TRUE(studio_test::WaitFor([&] { return failedConnects() == 4; }, std::chrono::seconds(30)))
            << "failed connects counted: " << failedConnects();
        EXPECT_TRUE(CheckDevice(true, [](CSerial_Gadget_AxonFrame& tcp) {
            auto* port = PortOf<CSerial_Gadget_Axon_tcp_FramePort>(tcp);
            return port && !port->GetLink()->tcpActive && !port->IsOpen();
        })) << "the TCP device gave up, never connected";
        EXPECT_TRUE(CheckDevice(false, [](CSerial_Gadget_AxonFrame& udp) { return udp.GetTransport()->IsOpen(); }))
            << "the UDP side keeps serving the frame";

        EXPECT_EQ(run.Stop(), kExitClean);
        EXPECT_TRUE(FindAxonFrames(kLoopback).empty());
    }
}

// A quad-split card in slot 2 of the frame, shown by an "Axon-HQW09" connection: the driver finds
// the frame's devices, learns the card and sets its combined text to the bound signal's label.
TEST(AxonFramesStartup, AQuadSplitCardGetsTheLabelOfItsSignalThroughTheFrame)
{
    CScriptedFrame frame;
    ASSERT_NE(frame.Port(), 0) << "no port free for both UDP and TCP";
    {
        CStudioWithAClient studio(frame.Port());
        ASSERT_TRUE(studio.Start([](CMatrix& root) { example_studio::AddSignal(root, "CAM 1"); },
                                 [](platform::SettingsStore& store, CMatrix& root) {
                                     const std::string key = ConnectionKeyPath("Axon-HQW09 on Virtual 2");
                                     example_studio::WriteConnection(store, key, "Quad Split", "Virtual 2",
                                                                     platform::ToString(platform::NewGuid(), true), false);
                                     example_studio::SetItemDword(store, key, "IpAddress", kLoopback);
                                     example_studio::SetItemDword(store, key, "Slot", 2);
                                     example_studio::SetItemString(store, key, "ID-00",
                                                                   root.GetSignals().GetAt(0)->GetRsn().Format());
                                 }));
        EXPECT_TRUE(studio_test::WaitFor([] {
            std::shared_ptr<CConnection> connection = CConnection::FindConnection("Axon-HQW09 on Virtual 2");
            return connection && dynamic_cast<CSerial_UMD_Axon*>(connection->GetItem()) != nullptr;
        })) << "made from its protocol row";

        // The card's control mode, then its combined text: "CAM 1" with no tally (control byte
        // 10), the other quadrants empty.
        const std::string text = "10CAM 1           " + std::string("10") + std::string(16, ' ') + "10" +
                                 std::string(16, ' ') + "10" + std::string(16, ' ');
        const std::string set = "01 01 02 01 02 00 " + test_support::Hex(text) + " 00";
        const auto seen = [&](const std::string& body) {
            return studio_test::WaitFor(
                [&] {
                    for (const std::string& request : frame.Requests())
                        if (request == "udp " + body || request == "tcp " + body)
                            return true;
                    return false;
                },
                std::chrono::seconds(30));
        };
        EXPECT_TRUE(seen("01 01 02 05 01 00")) << "the card's label";
        EXPECT_TRUE(seen("01 01 02 05 02 01")) << "the card's controls";
        EXPECT_TRUE(seen("01 01 02 01 02 01 01")) << "CtrlMode = UMD over ACP";
        EXPECT_TRUE(seen(set)) << "UMD/ACP = the four quadrants";
        EXPECT_EQ(studio.run.Stop(), kExitClean);
        EXPECT_TRUE(FindAxonFrames(kLoopback).empty());
    }
}

}  // namespace axon_frames_startup_test
