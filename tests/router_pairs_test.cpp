// Router drivers against their own router roles, in one process: the controller side is bound
// to the layer "Router", the router side plays the router of the layer "House", so whatever one
// side learns shows in the other's layer.
//
//     SW-P-08:     a matrix not Local drives a Local matrix over loopback TCP (free port)
//     SW-P-02:     the controller role drives the router role over a socat pty pair
//     Series 7000: the controller drives the router emulation over loopback TCP
//     Leitch:      the controller drives the router emulation over loopback TCP
//     Harris LRC:  the driver against a scripted router on a free loopback port, its names
//                  numbered by the mapping file in the data root
//     Klotz:       a D-Series peer on the driver's port sets and queries crosspoints
//     Norv mc²:    the test plays the console on a free loopback port
//
// The communication service runs with its I/O threads; the test is the "Timer" thread (its
// ticks carry the elapsed milliseconds of a fake clock) and the "Requests" thread (Manual mode).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_test_support.h"
#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/length_sum_frame.h"
#include "comm/item_lifecycle.h"
#include "comm/tcp_listener.h"
#include "comm/transport_test_support.h"
#include "core/test_support.h"
#include "drivers/routers/harris_lrc.h"
#include "drivers/routers/klotz_dseries.h"
#include "drivers/routers/leitch.h"
#include "drivers/routers/norv.h"
#include "drivers/routers/probel_p02.h"
#include "drivers/routers/probel_p08.h"
#include "drivers/routers/router_loopback_test_support.h"
#include "drivers/routers/sms7000_native.h"
#include "drivers/routers/zprotocol.h"
#include "engine/daily_log.h"
#include "engine/engine_hooks.h"
#include "engine/engine_test_support.h"
#include "engine/queued_connect.h"
#include "engine/request_queue.h"
#include "engine/request_sink.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_state.h"

namespace router_pairs_test {

using router_loopback_test::kSlots;

class RouterPairTest : public router_loopback_test::LoopbackFixture
{
protected:
    void SetUp() override { StartPair("mv-router-pairs"); }
    void TearDown() override { StopPair(); }

    /// The router side on a listener of a free port, the controller a TCP client of it.
    void StartTcpPair(const std::string& routerKey, const std::string& controllerKey)
    {
        m_Listener = new CSerial_SocketServer(0);
        const std::string port = std::to_string(m_Listener->GetPort());
        WriteConnection(routerKey, ":" + port + " (TCP)", house, m_RouterSettings);
        WriteConnection(controllerKey, "127.0.0.1:" + port + " (TCP)", router, m_ControllerSettings);
        routerConnection = CConnection::Initialize_Entry(routerKey);
        ASSERT_NE(routerConnection, nullptr);
        EXPECT_FALSE(routerConnection->Start());  // registered on the listener
        ASSERT_TRUE(CSerial_Admin::ItemActivate(m_Listener, "Listener: pair"));
        controllerConnection = CConnection::Initialize_Entry(controllerKey);
        ASSERT_NE(controllerConnection, nullptr);
        ASSERT_TRUE(CSerial_Admin::ItemStart(controllerConnection));
    }

    /// The item of the accepted connection of the router side (the listener makes it).
    template <class Driver>
    Driver* RouterSide()
    {
        for (CSerial_AdminItem* item : CSerial_Admin::GetItems())
            if (auto* driver = dynamic_cast<Driver*>(item); driver && driver != Controller<Driver>() && driver->IsActive())
                return driver;
        return nullptr;
    }
    template <class Driver>
    Driver* Controller()
    {
        return controllerConnection ? dynamic_cast<Driver*>(controllerConnection->GetItem()) : nullptr;
    }

    std::shared_ptr<CConnection> controllerConnection;
    std::shared_ptr<CConnection> routerConnection;
    std::map<std::string, std::string> m_RouterSettings;
    std::map<std::string, std::string> m_ControllerSettings;
    CSerial_SocketServer* m_Listener = nullptr;
    test_support::TraceCapture m_Trace;
    /// The end of the trace, for failure messages.
    std::string TraceTail()
    {
        const std::string text = m_Trace.Text();
        return "\n--- trace ---\n" + text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
    }
};

// ---- SW-P-08 ------------------------------------------------------------------------------------

// The controller connects, the Local matrix reports the take into its layer and announces the
// change (connected), which the controller reports into its own; the start's tally dump takes the
// router's existing crosspoints.
TEST_F(RouterPairTest, Swp08MatrixDrivesALocalMatrixOverTcp)
{
    using P08 = CSerial_XSwitch_probel_P08;
    SetModelSource(houseTargets[5], houseSources[3]);
    SetModelSource(houseTargets[200 % kSlots], houseSources[9]);
    m_RouterSettings = {{"Layer-00/Local", "true"}};
    StartTcpPair("X-Switch-probel-P08 router", "X-Switch-probel-P08 controller");
    ASSERT_TRUE(Pump([&] { return RouterSide<P08>() && Controller<P08>() && Controller<P08>()->IsItemOnline(); }, 10))
        << "the controller did not reach the Local matrix";
    // The dump may come in more than one message: wait for both crosspoints.
    ASSERT_TRUE(Pump([&] { return routerTargets[5]->GetSource() == routerSources[3]; }, 10))
        << "the tally dump of the start did not arrive";
    EXPECT_TRUE(Pump([&] { return routerTargets[200 % kSlots]->GetSource() == routerSources[9]; }, 10))
        << "the tally dump did not carry the second crosspoint";

    QueueConnectRequest(nullptr, routerTargets[2], routerSources[6], nullptr);
    ASSERT_TRUE(Pump([&] { return houseTargets[2]->GetSource() == houseSources[6]; }, 10))
        << "the Local matrix's layer did not take the connect";
    ASSERT_TRUE(Pump([&] { return routerTargets[2]->GetSource() == routerSources[6]; }, 10))
        << "the controller never heard the connected message";
    EXPECT_TRUE(RouterSide<P08>()->IsMatrixLocal(0));
    EXPECT_FALSE(Controller<P08>()->IsMatrixLocal(0));
    // The router's port admits every peer: said once in the trace.
    const std::string trace = m_Trace.Text();
    const std::string note = "plays the router on \":";
    const size_t first = trace.find(note);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(trace.find(note, first + 1), std::string::npos);
}

// ---- SW-P-02 ------------------------------------------------------------------------------------

TEST_F(RouterPairTest, Swp02ControllerSweepsAndSwitchesTheRouterRoleOnAPtyPair)
{
    using P02 = CSerial_XSwitch_probel_P02;
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    transport_test::SocatPair pty;
    ASSERT_TRUE(pty.Ready()) << "socat gave no pty names";
    // The router role answers only destinations with a source; silence for destination 0 is a
    // lost link to the controller, so 0 has one, as on a real router.
    SetModelSource(houseTargets[0], houseSources[0]);
    SetModelSource(houseTargets[4], houseSources[7]);
    SetModelSource(houseTargets[20], houseSources[1]);
    WriteConnection("X-Switch-probel-P02 router", pty.Device(0), house, {{"Local", "true"}});
    WriteConnection("X-Switch-probel-P02 controller", pty.Device(1), router);
    for (const char* key : {"X-Switch-probel-P02 router", "X-Switch-probel-P02 controller"})
        Store().SetString(ConnectionKeyPath(key), "Port Settings", "38400,E,8,1");
    routerConnection = CConnection::Initialize_Entry("X-Switch-probel-P02 router");
    controllerConnection = CConnection::Initialize_Entry("X-Switch-probel-P02 controller");
    ASSERT_TRUE(routerConnection && controllerConnection);
    ASSERT_TRUE(CSerial_Admin::ItemStart(routerConnection));
    ASSERT_TRUE(CSerial_Admin::ItemStart(controllerConnection));
    auto routerRole = [&] { return dynamic_cast<P02*>(routerConnection->GetItem()); };
    auto controller = [&] { return dynamic_cast<P02*>(controllerConnection->GetItem()); };

    // The sweep: interrogates answered for the connected targets (silent ones time out).
    ASSERT_TRUE(Pump([&] { return routerTargets[20]->GetSource() == routerSources[1]; }, 10)) << "the sweep did not end" << TraceTail();
    EXPECT_EQ(routerTargets[4]->GetSource(), routerSources[7]);
    ASSERT_TRUE(Pump([&] { return controller() && !controller()->IsSweepRunning(); }, 10));
    EXPECT_TRUE(routerRole()->IsLocal());

    // A take: connect, reported into the router role's layer, announced back as connected.
    ASSERT_TRUE(Pump([&] { return controller()->IsItemOnline() && !controller()->IsReplyAwaited(); }, 10));
    QueueConnectRequest(nullptr, routerTargets[3], routerSources[11], nullptr);
    ASSERT_TRUE(Pump([&] { return houseTargets[3]->GetSource() == houseSources[11]; }, 10));
    ASSERT_TRUE(Pump([&] { return routerTargets[3]->GetSource() == routerSources[11]; }, 10))
        << "the controller never heard the notice";
    // A change in the router role's model reaches the controller as a notice too.
    SetModelSource(houseTargets[8], houseSources[2]);
    PostTargetChanged(houseTargets[8]);
    ASSERT_TRUE(Pump([&] { return routerTargets[8]->GetSource() == routerSources[2]; }, 10));
}

// ---- Series 7000 --------------------------------------------------------------------------------

TEST_F(RouterPairTest, Sms7000ControllerDrivesTheRouterEmulation)
{
    using S7 = CSerial_XSwitch_SMS7000_Native;
    SetModelSource(houseTargets[6], houseSources[4]);
    houseTargets[1]->SetLabel(1, "Monitor  Wall");
    m_RouterSettings = {{"Local", "true"}};
    StartTcpPair("X-Switch-SMS7000 emulation", "X-Switch-SMS7000 controller");
    ASSERT_TRUE(Pump([&] { return Controller<S7>() && Controller<S7>()->IsInitialised(); }, 20))
        << "the link did not start";
    // Status: the full poll of the initialisation.
    ASSERT_TRUE(Pump([&] { return routerTargets[6]->GetSource() == routerSources[4]; }, 20));
    // Names: asked when the configuration was attached, answered one per frame.
    ASSERT_TRUE(Pump([&] { return routerTargets[1]->GetLabel(8, false) == "Monitor Wall"; }, 20)) << TraceTail();
    EXPECT_EQ(routerTargets[0]->GetLabel(8, false), "HT1");
    // A take: "TI" reported into the emulation's layer; the next poll brings it back.
    ASSERT_TRUE(Pump([&] { return Controller<S7>()->IsItemOnline(); }, 20));
    QueueConnectRequest(nullptr, routerTargets[9], routerSources[13], nullptr);
    ASSERT_TRUE(Pump([&] { return houseTargets[9]->GetSource() == houseSources[13]; }, 20));
    ASSERT_TRUE(Pump([&] { return routerTargets[9]->GetSource() == routerSources[13]; }, 20));
}

// ---- Leitch ------------------------------------------------------------------------------------

// The controller finds the line free at the emulation's first prompt, asks for the status of
// its level (the router's crosspoints come back), and its take reaches the emulation's layer,
// whose change comes back as a status line.
TEST_F(RouterPairTest, LeitchControllerDrivesTheRouterEmulation)
{
    using LT = CSerial_XSwitch_Leitch;
    SetModelSource(houseTargets[4], houseSources[7]);
    m_RouterSettings = {{"Local", "true"}};
    StartTcpPair("X-Switch-Leitch router", "X-Switch-Leitch controller");
    ASSERT_TRUE(Pump([&] { return Controller<LT>() && Controller<LT>()->IsOnline(); }, 100)) << TraceTail();
    ASSERT_TRUE(Pump([&] { return routerTargets[4]->GetSource() == routerSources[7]; }, 100))
        << "the status request of the start was not answered" << TraceTail();
    ASSERT_TRUE(RouterSide<LT>());
    EXPECT_TRUE(RouterSide<LT>()->IsLocal());

    QueueConnectRequest(nullptr, routerTargets[2], routerSources[6], nullptr);
    ASSERT_TRUE(Pump([&] { return houseTargets[2]->GetSource() == houseSources[6]; }, 100))
        << "the emulation did not take the controller's take" << TraceTail();
    ASSERT_TRUE(Pump([&] { return routerTargets[2]->GetSource() == routerSources[6]; }, 100))
        << "the emulation's status line did not come back" << TraceTail();
    EXPECT_EQ(m_Trace.Text().find("is not available"), std::string::npos);
}

// ---- Z-Protocol --------------------------------------------------------------------------------

// The controller identifies, the router role's "ZX" brings the full status request, the take
// goes out as "ZS", and the router role's change comes back as "ZR".
TEST_F(RouterPairTest, ZProtocolControllerDrivesTheRouterRole)
{
    using Z = CSerial_XSwitch_ZProtocol;
    SetModelSource(houseTargets[3], houseSources[5]);
    m_RouterSettings = {{"Layer-00/Local", "true"}};
    StartTcpPair("X-Switch-Z-Protocol router", "X-Switch-Z-Protocol controller");
    ASSERT_TRUE(Pump([&] { return routerTargets[3]->GetSource() == routerSources[5]; }, 100))
        << "the full status did not come back" << TraceTail();
    ASSERT_TRUE(RouterSide<Z>());
    EXPECT_TRUE(RouterSide<Z>()->IsRouterRole());
    EXPECT_FALSE(Controller<Z>()->IsRouterRole());
    ASSERT_TRUE(Controller<Z>()->IsItemOnline());

    QueueConnectRequest(nullptr, routerTargets[7], routerSources[1], nullptr);
    ASSERT_TRUE(Pump([&] { return houseTargets[7]->GetSource() == houseSources[1]; }, 100))
        << "the router role did not take the switch" << TraceTail();
    ASSERT_TRUE(Pump([&] { return routerTargets[7]->GetSource() == routerSources[1]; }, 100))
        << "the router role's status did not come back" << TraceTail();
    EXPECT_EQ(m_Trace.Text().find("is not available"), std::string::npos);
}

/// A TCP socket bound to a free loopback port (not listening yet); its port in `port`.
int BindFreeLoopbackPort(uint16_t& port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
    return socket;
}

/// A router port that refuses connections (bound, not listening) until Listen; then the test
/// reads what the one peer it accepts sends.
class LateRouterPort
{
public:
    LateRouterPort() { m_Socket = BindFreeLoopbackPort(m_Port); }
    ~LateRouterPort()
    {
        if (m_Peer >= 0)
            ::close(m_Peer);
        ::close(m_Socket);
    }
    uint16_t Port() const { return m_Port; }
    void Listen() { EXPECT_EQ(::listen(m_Socket, 1), 0); }
    /// The lines (without CR) the peer sent so far, accepting it first when it has connected.
    std::vector<std::string> Lines()
    {
        pollfd wait{m_Peer < 0 ? m_Socket : m_Peer, POLLIN, 0};
        if (m_Peer < 0 && ::poll(&wait, 1, 0) > 0)
            m_Peer = ::accept(m_Socket, nullptr, nullptr);
        wait.fd = m_Peer;
        char bytes[512];
        ssize_t got = 0;
        while (m_Peer >= 0 && ::poll(&wait, 1, 0) > 0 && (got = ::read(m_Peer, bytes, sizeof bytes)) > 0)
            m_Text.append(bytes, static_cast<size_t>(got));
        std::vector<std::string> lines;
        std::istringstream text(m_Text);
        for (std::string line; std::getline(text, line, '\r');)
            if (!text.eof())
                lines.push_back(line);
        return lines;
    }

private:
    int m_Socket = -1;
    int m_Peer = -1;
    uint16_t m_Port = 0;
    std::string m_Text;
};

// A configuration loaded before the router accepts: the controller's attachment writes its "ZZ"
// into a closed port; when the link opens, "ZZ" is the first status request the router gets.
TEST_F(RouterPairTest, ZProtocolControllerAsksForTheFullStatusWhenTheLinkOpensLate)
{
    using Z = CSerial_XSwitch_ZProtocol;
    LateRouterPort port;
    WriteConnection("X-Switch-Z-Protocol controller", "127.0.0.1:" + std::to_string(port.Port()) + " (TCP)", router);
    controllerConnection = CConnection::Initialize_Entry("X-Switch-Z-Protocol controller");
    ASSERT_NE(controllerConnection, nullptr);
    ASSERT_TRUE(CSerial_Admin::ItemStart(controllerConnection));
    // The configuration attached while the router refuses.
    ASSERT_TRUE(Pump([&] { return Controller<Z>() && Controller<Z>()->GetDocumentMatrix(); }, 100)) << TraceTail();
    ASSERT_FALSE(Controller<Z>()->IsConnectionOpen());

    port.Listen();
    std::vector<std::string> lines;
    ASSERT_TRUE(Pump(
        [&] {
            lines = port.Lines();
            return std::find(lines.begin(), lines.end(), "ZZ") != lines.end();
        },
        100))
        << "no full status request after the link opened" << TraceTail();
    lines.erase(std::remove(lines.begin(), lines.end(), "ZA"), lines.end());  // the polls
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "ZZ");
}

// ---- Harris LRC ---------------------------------------------------------------------------------

/// A listening loopback socket that accepts one peer; the test reads and writes as that peer.
class LoopbackServer
{
public:
    LoopbackServer()
    {
        m_Listener = BindFreeLoopbackPort(m_Port);
        EXPECT_EQ(::listen(m_Listener, 1), 0);
    }
    ~LoopbackServer()
    {
        if (m_Peer >= 0)
            ::close(m_Peer);
        ::close(m_Listener);
    }
    uint16_t Port() const { return m_Port; }
    /// What the peer sent so far (accepting it first when it has connected).
    std::vector<uint8_t>& Received()
    {
        pollfd wait{m_Peer < 0 ? m_Listener : m_Peer, POLLIN, 0};
        if (m_Peer < 0 && ::poll(&wait, 1, 0) > 0)
            m_Peer = ::accept(m_Listener, nullptr, nullptr);
        wait.fd = m_Peer;
        while (m_Peer >= 0 && ::poll(&wait, 1, 0) > 0)
        {
            uint8_t bytes[512];
            const ssize_t got = ::read(m_Peer, bytes, sizeof bytes);
            if (got <= 0)
                break;
            m_Received.insert(m_Received.end(), bytes, bytes + got);
        }
        return m_Received;
    }
    void Send(const std::vector<uint8_t>& bytes)
    {
        ASSERT_GE(m_Peer, 0);
        EXPECT_EQ(::write(m_Peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    /// Acknowledges every length-sum frame received since the last call, as the console does.
    void AcknowledgeFrames()
    {
        const std::vector<uint8_t>& bytes = Received();
        for (; m_Decoded < bytes.size(); ++m_Decoded)
            if (m_Decoder.Push(bytes[m_Decoded]) == length_sum_frame::Decoder::Event::Frame)
                Send({0x06});
    }

private:
    int m_Listener = -1;
    int m_Peer = -1;
    uint16_t m_Port = 0;
    std::vector<uint8_t> m_Received;
    length_sum_frame::Decoder m_Decoder{length_sum_frame::ESum::DataOnly};
    size_t m_Decoded = 0;
};

/// True when `frame` stands in `bytes`.
bool Holds(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& frame)
{
    return std::search(bytes.begin(), bytes.end(), frame.begin(), frame.end()) != bytes.end();
}

/// A Harris LRC router played by a script on the test's side of a loopback port: channel V,
/// destinations MON 1 to MON 3, sources CAM 1 to CAM 3, MON 2 on CAM 3 at the start; every take
/// and disconnect is confirmed with the crosspoint report a router sends.
class HarrisScript
{
public:
    explicit HarrisScript(LoopbackServer& router) : m_Router(router) {}
    /// Answers the messages received since the last call.
    void Serve()
    {
        const std::vector<uint8_t>& bytes = m_Router.Received();
        for (; m_Done < bytes.size(); ++m_Done)
        {
            if (bytes[m_Done] != '\\')
            {
                m_Message += static_cast<char>(bytes[m_Done]);
                continue;
            }
            received.push_back(m_Message);
            const std::string answer = Answer(m_Message);
            m_Message.clear();
            if (!answer.empty())
                m_Router.Send(std::vector<uint8_t>(answer.begin(), answer.end()));
        }
    }
    /// Every message received (from "~", without the backslash).
    std::vector<std::string> received;

private:
    static std::string Answer(const std::string& message)
    {
        if (message == "~PROTOCOL?Q${NAME}")
            return "~PROTOCOL:NAME${SCRIPT}\\";
        if (message == "~CHANNELS?")
            return "~CHANNELS:NAME${V}\\";
        if (message == "~DEST?Q${CHANNELS}")
            return "~DEST:Q${CHANNELS};CHANNELS${V};I${MON 1};I${MON 2};I${MON 3}\\";
        if (message == "~SRC?Q${CHANNELS}")
            return "~SRC:Q${CHANNELS};CHANNELS${V};I${CAM 1};I${CAM 2};I${CAM 3}\\";
        if (message == "~XPOINT?")
            return "~XPOINT:D${MON 2};S${CAM 3}\\";
        if (message.rfind("~XPOINT:", 0) == 0)
            return "~XPOINT!" + message.substr(8, message.find(";U#") - 8) + "\\";
        if (message.rfind("~XDISCONNECT:", 0) == 0)
            return "~XPOINT!" + message.substr(13) + ";S${}\\";
        return {};
    }

    LoopbackServer& m_Router;
    size_t m_Done = 0;
    std::string m_Message;
};

// The driver learns the names, reports the router's crosspoint, sends the engine's take by name
// (with its "UserID"), reports the router's confirmation, and its mapping file keeps the numbers.
TEST_F(RouterPairTest, HarrisLrcTakesByNameThroughItsMappingFile)
{
    using LRC = CSerial_XSwitch_Harris_LRC;
    test_support::ScopedEnv home("MORVANTIS_HOME", (Folder() / "home").string());
    LoopbackServer peer;
    HarrisScript script(peer);
    WriteConnection("X-Switch-Harris-LRC", "127.0.0.1:" + std::to_string(peer.Port()) + " (TCP)", router,
                    {{"UserID", "#7"}});
    controllerConnection = CConnection::Initialize_Entry("X-Switch-Harris-LRC");
    ASSERT_NE(controllerConnection, nullptr);
    ASSERT_TRUE(CSerial_Admin::ItemStart(controllerConnection));
    auto driver = [&] { return dynamic_cast<LRC*>(controllerConnection->GetItem()); };

    ASSERT_TRUE(Pump([&] { return script.Serve(), routerTargets[1]->GetSource() == routerSources[3]; }, 100))
        << "the router's crosspoint was not reported" << TraceTail();
    ASSERT_TRUE(driver() && driver()->IsItemOnline());
    QueueConnectRequest(nullptr, routerTargets[0], routerSources[2], nullptr);
    ASSERT_TRUE(Pump([&] { return script.Serve(), routerTargets[0]->GetSource() == routerSources[2]; }, 100))
        << "the take was not confirmed" << TraceTail();
    const std::vector<std::string>& received = script.received;
    EXPECT_NE(std::find(received.begin(), received.end(), "~XPOINT:D${MON 1};S${CAM 2};U#{7}"), received.end());
    EXPECT_EQ(m_Trace.Text().find("is not available"), std::string::npos);

    // The item's end releases the mapping, which saves what it learned.
    CSerial_Admin::ItemTerminate(driver());
    Drain();
    std::ifstream in(Folder() / "home" / "Mapping" / "Harris-LRC.ini");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[Layers]\n00=\"V\"\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("00.0002 = \"MON 3\""), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("00.0000 = disconnect\n00.0001 = \"CAM 1\""), std::string::npos) << text.str();
}

// ---- Klotz D-Series -----------------------------------------------------------------------------

/// A TCP client of a loopback port, as an outside controller.
class LoopbackClient
{
public:
    explicit LoopbackClient(uint16_t port)
    {
        m_Socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        m_bConnected = ::connect(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~LoopbackClient() { ::close(m_Socket); }
    bool IsConnected() const { return m_bConnected; }
    void Send(const std::vector<uint8_t>& bytes)
    {
        EXPECT_EQ(::write(m_Socket, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    /// What has arrived so far (without waiting).
    std::vector<uint8_t>& Received()
    {
        pollfd wait{m_Socket, POLLIN, 0};
        while (::poll(&wait, 1, 0) > 0)
        {
            uint8_t bytes[512];
            const ssize_t got = ::read(m_Socket, bytes, sizeof bytes);
            if (got <= 0)
                break;
            m_Received.insert(m_Received.end(), bytes, bytes + got);
        }
        return m_Received;
    }

private:
    int m_Socket = -1;
    bool m_bConnected = false;
    std::vector<uint8_t> m_Received;
};

// The D-Series connects to the Klotz port, sets a crosspoint (reported into the layer the port
// plays) and asks for a status the layer answers.
TEST_F(RouterPairTest, KlotzDSeriesSetsAndQueriesCrosspointsOverTcp)
{
    using klotz::ECode;
    SetModelSource(houseTargets[9], houseSources[2]);
    m_Listener = new CSerial_SocketServer(0);
    const std::string port = std::to_string(m_Listener->GetPort());
    WriteConnection("X-Switch-Klotz-D-Series", ":" + port + " (TCP)", house);
    routerConnection = CConnection::Initialize_Entry("X-Switch-Klotz-D-Series");
    ASSERT_NE(routerConnection, nullptr);
    EXPECT_FALSE(routerConnection->Start());  // registered on the listener
    ASSERT_TRUE(CSerial_Admin::ItemActivate(m_Listener, "Listener: Klotz"));
    LoopbackClient dseries(m_Listener->GetPort());
    ASSERT_TRUE(dseries.IsConnected());
    const auto request = [](uint8_t sequence, ECode code, std::vector<uint8_t> payload) {
        const auto value = static_cast<uint16_t>(code);
        std::vector<uint8_t> message = {0xF0, 0x82, sequence, static_cast<uint8_t>(payload.size() + 2),
                                        static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
        message.insert(message.end(), payload.begin(), payload.end());
        return klotz::Seal(message);
    };
    dseries.Send(request(1, ECode::RouterCrosspointSet, {0x04, 0x00, 0x06, 0x00, 0x01, 0x00}));
    const std::vector<uint8_t> setAnswer = klotz::Reply(1, ECode::RouterCommandStatus, std::vector<uint8_t>{0, 0});
    ASSERT_TRUE(Pump([&] { return dseries.Received().size() >= setAnswer.size(); }, 10)) << TraceTail();
    EXPECT_EQ(dseries.Received(), setAnswer);
    ASSERT_TRUE(Pump([&] { return houseTargets[4]->GetSource() == houseSources[6]; }, 10)) << TraceTail();

    dseries.Received().clear();
    dseries.Send(request(2, ECode::RouterCrosspointStatusQuery, {0x09, 0x00, 0x01, 0x00}));
    const std::vector<uint8_t> status =
        klotz::Reply(2, ECode::RouterCrosspointStatus, std::vector<uint8_t>{0x09, 0x00, 0x01, 0x00, 0x02, 0x00});
    ASSERT_TRUE(Pump([&] { return dseries.Received().size() >= status.size(); }, 10)) << TraceTail();
    EXPECT_EQ(dseries.Received(), status);
    const std::string trace = m_Trace.Text();
    EXPECT_EQ(trace.find("is not available"), std::string::npos);
    EXPECT_NE(trace.find("plays the router on \":" + port), std::string::npos) << "the open port is said";
}

// ---- Norv mc² ---------------------------------------------------------------------------------

// The console announces itself; the driver, numbering its identifiers through the mapping file,
// reports the console's crosspoint, sends the engine's take and sends a GPI control point.
TEST_F(RouterPairTest, NorvConsoleLinkThroughItsMappingFile)
{
    using length_sum_frame::ESum;
    test_support::ScopedEnv home("MORVANTIS_HOME", (Folder() / "home").string());
    std::filesystem::create_directories(Folder() / "home" / "Mapping");
    std::ofstream(Folder() / "home" / "Mapping" / "Norv-01.ini")
        << "[Targets]\n0001 = 80000001, \"Desk 1\"\n0002 = 80000002, \"Desk 2\"\n"
           "[Sources]\n0001 = 00000101, \"Mic 1\"\n0002 = 00000102, \"Mic 2\"\n";
    LoopbackServer console;
    WriteConnection("X-Switch-Norv", "127.0.0.1:" + std::to_string(console.Port()) + " (TCP)", router);
    controllerConnection = CConnection::Initialize_Entry("X-Switch-Norv");
    ASSERT_NE(controllerConnection, nullptr);
    ASSERT_TRUE(CSerial_Admin::ItemStart(controllerConnection));
    auto driver = [&] { return dynamic_cast<CSerial_XSwitch_Norv*>(controllerConnection->GetItem()); };

    // The console acknowledges every frame while the test waits.
    const auto holds = [&](const std::vector<uint8_t>& frame) {
        console.AcknowledgeFrames();
        return Holds(console.Received(), frame);
    };
    const std::vector<uint8_t> keepAlive = {0x02, 0x01, 0x01, 0xFF};
    ASSERT_TRUE(Pump([&] { return holds(keepAlive); }, 100)) << TraceTail();
    console.Send(length_sum_frame::Encode(std::vector<uint8_t>{0x01}, ESum::DataOnly));
    ASSERT_TRUE(Pump([&] { return holds({}) && driver() && driver()->IsOnline(); }, 10)) << TraceTail();

    console.Send(length_sum_frame::Encode(std::vector<uint8_t>{0x7C, 0, 0, 1, 0x02, 0x80, 0, 0, 0x02}, ESum::DataOnly));
    ASSERT_TRUE(Pump([&] { return holds({}) && routerTargets[1]->GetSource() == routerSources[1]; }, 10)) << TraceTail();

    QueueConnectRequest(nullptr, routerTargets[0], routerSources[1], nullptr);
    const std::vector<uint8_t> take =
        length_sum_frame::Encode(std::vector<uint8_t>{0x7C, 0, 0, 1, 0x02, 0x80, 0, 0, 0x01}, ESum::DataOnly);
    ASSERT_TRUE(Pump([&] { return holds(take); }, 10)) << TraceTail();

    CSerial_Admin::PostControlEvent(CSerial_XSwitch_Norv::kControlEventRouterGpio, 12, 1);
    const std::vector<uint8_t> event = length_sum_frame::Encode(std::vector<uint8_t>{0x50, 0x72, 0, 0, 0x0C, 1}, ESum::DataOnly);
    ASSERT_TRUE(Pump([&] { return holds(event); }, 10)) << TraceTail();
    std::stringstream text;
    text << std::ifstream(Folder() / "home" / "Mapping" / "Norv-01.ini").rdbuf();
    EXPECT_NE(text.str().find("0002 = 80000002, \"Desk 2\", \"RT2\""), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("0003 = ffffffff, \"Not Connected\", \"RS3\""), std::string::npos) << text.str();
}

}  // namespace router_pairs_test
