// Router drivers through the communication service's own start-up, against scripted peers:
//
//     GVG Native inbound: a scripted controller on a socat pty pair (the row's 9600,N,8,1) takes
//         and queries the system as its router
//     PESA PERC2:         a scripted router on a free loopback port is registered with, read and
//                         switched
//     Evertz Symphony:    the remote role against a scripted router, the local role for a
//                         scripted client, each on a free loopback port
//     TEN-XL, Nova17, VikinX, P1N, SW-P-08x (Route6000), Kramer, Novotronik and ETL: scripted
//                         routers on socat pty pairs at the rows' settings
//     Apcon:              a scripted switch's command line on a free loopback port
//
// The communication service runs with its I/O threads; the test is the "Timer" thread (ticks of
// a fake clock's milliseconds) and the "Requests" thread (Manual mode).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "comm/dle_frame.h"
#include "comm/perc2_message.h"
#include "comm/soh_frame.h"
#include "comm/tcp_listener.h"
#include "comm/transport_test_support.h"
#include "core/test_support.h"
#include "drivers/routers/evertz_symphony.h"
#include "drivers/routers/gvg_native_inbound.h"
#include "drivers/routers/etl.h"
#include "drivers/routers/kramer_vs1604.h"
#include "drivers/routers/norv_nova17.h"
#include "drivers/routers/pesa_p1n.h"
#include "drivers/routers/pesa_perc2.h"
#include "drivers/routers/router_loopback_test_support.h"
#include "engine/engine_hooks.h"
#include "engine/queued_connect.h"
#include "model/layer.h"
#include "model/signal.h"
#include "studio_test_support.h"

namespace router_drivers_startup_test {

using studio_test::TcpPeer;
using studio_test::TcpServer;

class RouterDriversStartupTest : public router_loopback_test::LoopbackFixture
{
protected:
    void SetUp() override { StartPair("mv-router-drivers"); }
    void TearDown() override { StopPair(); }

    std::shared_ptr<CConnection> Start(const std::string& key)
    {
        auto connection = CConnection::Initialize_Entry(key);
        EXPECT_NE(connection, nullptr) << key;
        if (connection)
            EXPECT_TRUE(CSerial_Admin::ItemStart(connection)) << key;
        return connection;
    }
    std::string TraceTail()
    {
        const std::string text = m_Trace.Text();
        return "\n--- trace ---\n" + text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
    }

    test_support::TraceCapture m_Trace;
};

// ---- GVG Native inbound -----------------------------------------------------------------------

/// The scripted end of a pty, raw at `speed`.
int OpenController(const std::string& device, speed_t speed = B9600)
{
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fd;
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, speed);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

/// A scripted device on a descriptor (a pty end or a socket): what arrives is kept in Heard()
/// and appended to the pending bytes, from which `answer` takes what it understands and returns
/// the reply to write.
class ScriptedDevice
{
public:
    using Answer = std::function<std::string(std::string& pending)>;
    ScriptedDevice(int fd, Answer answer) : m_Fd(fd), m_Answer(std::move(answer))
    {
        int type = 0;
        socklen_t length = sizeof type;
        m_bSocket = ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
    }

    /// Reads what came, writes the answers; true so that it can stand in a Pump condition.
    void Serve()
    {
        char buffer[512];
        for (ssize_t n; (n = m_bSocket ? ::recv(m_Fd, buffer, sizeof buffer, MSG_DONTWAIT)
                                       : ::read(m_Fd, buffer, sizeof buffer)) > 0;)
        {
            m_Heard.append(buffer, static_cast<size_t>(n));
            m_Pending.append(buffer, static_cast<size_t>(n));
        }
        Say(m_Answer(m_Pending));
    }
    void Say(const std::string& bytes)
    {
        if (!bytes.empty())
            EXPECT_EQ(::write(m_Fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    bool HasHeard(const std::string& bytes)
    {
        Serve();
        return m_Heard.find(bytes) != std::string::npos;
    }

private:
    int m_Fd;
    bool m_bSocket = false;
    Answer m_Answer;
    std::string m_Heard;
    std::string m_Pending;
};

TEST_F(RouterDriversStartupTest, GvgNativeControllerTakesAndQueriesOverAPtyPair)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    transport_test::SocatPair pty;
    ASSERT_TRUE(pty.Ready());
    SetModelSource(houseTargets[2], houseSources[7]);
    WriteConnection("X-Switch-SMS7000NPi controller", pty.Device(0), house);
    auto connection = Start("X-Switch-SMS7000NPi controller");
    ASSERT_TRUE(connection);
    const int controller = OpenController(pty.Device(1));
    ASSERT_GE(controller, 0);
    auto driver = [&] { return dynamic_cast<CSerial_XSwitch_GVG_BasicNative_Inbound*>(connection->GetItem()); };
    ASSERT_TRUE(Pump([&] { return driver() && driver()->GetLayer(0); }, 10)) << TraceTail();

    // What the controller hears: the ACKs and the texts of the frames.
    soh_frame::Decoder decoder;
    std::vector<std::string> heard;
    auto listen = [&] {
        uint8_t buffer[256];
        for (ssize_t n; (n = ::read(controller, buffer, sizeof buffer)) > 0;)
            for (ssize_t i = 0; i < n; ++i)
                switch (decoder.Push(buffer[i]))
                {
                case soh_frame::Decoder::Event::Ack: heard.push_back("ACK"); break;
                case soh_frame::Decoder::Event::Frame:  // the text less its TAB separator
                    heard.emplace_back(decoder.Text().substr(0, decoder.Text().size() - 1));
                    break;
                default: break;
                }
    };
    auto say = [&](std::string_view text) {
        const std::string frame = soh_frame::Encode(text);
        ASSERT_EQ(::write(controller, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    };

    say("TI\t5\t3");
    ASSERT_TRUE(Pump([&] { return houseTargets[5]->GetSource() == houseSources[3]; }, 10)) << TraceTail();
    say("QJ\t5");
    const std::string status = "JQ\t0005\t1\tN\tN\t0003\t00000001\t\t";
    ASSERT_TRUE(Pump([&] {
        listen();
        return std::find(heard.begin(), heard.end(), status) != heard.end();
    }, 10)) << TraceTail();
    EXPECT_EQ(heard.front(), "ACK");
    heard.clear();
    say("QJ");
    ASSERT_TRUE(Pump([&] {
        listen();
        return !heard.empty() && heard.back() == "ER\t00";
    }, 10)) << TraceTail();
    EXPECT_EQ(heard, (std::vector<std::string>{"ACK", "JQ\t0002\t1\tN\tN\t0007\t00000001\t\t", status, "ER\t00"}));
    ::close(controller);
}

// Over TCP a level is served only to the address its filter names: level 0 names the loopback
// address the client comes from, level 1 another one.
TEST_F(RouterDriversStartupTest, GvgNativeOverTcpServesALevelOnlyToItsFilteredAddress)
{
    auto* listener = new CSerial_SocketServer(0);
    const std::string port = std::to_string(listener->GetPort());
    WriteConnection("X-Switch-SMS7000NPi network", ":" + port + " (TCP)", house,
                    {{"Layer-00/Local IP Filter", "127.0.0.1"},
                     {"Layer-01/Associated", router->GetRsn().Format()},
                     {"Layer-01/Local IP Filter", "10.1.2.3"}});
    auto connection = CConnection::Initialize_Entry("X-Switch-SMS7000NPi network");
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(connection->Start());  // registered on the listener
    ASSERT_TRUE(CSerial_Admin::ItemActivate(listener, "Listener: gvg"));
    SetModelSource(houseTargets[1], houseSources[4]);
    SetModelSource(routerTargets[1], routerSources[6]);
    auto client = TcpPeer::Connect(static_cast<uint16_t>(std::stoi(port)));
    ASSERT_TRUE(client->IsConnected());
    // The item for the accepted socket may come a moment after the connect: ask until answered.
    const std::string status = "JQ\t0001\t1\tN\tN\t0004\t00000001\t\t\t";
    bool answered = false;
    for (int attempt = 0; attempt < 20 && !answered; ++attempt)
    {
        ASSERT_TRUE(client->Send(soh_frame::Encode("QJ\t1")));
        answered = Pump([&] {
            client->Poll();
            return client->Received().find(status) != std::string::npos;
        }, 10, std::chrono::seconds(1));
    }
    ASSERT_TRUE(answered) << TraceTail();
    ASSERT_TRUE(client->Send(soh_frame::Encode("TI\t5\t3")));
    ASSERT_TRUE(Pump([&] { return houseTargets[5]->GetSource() == houseSources[3]; }, 10)) << TraceTail();
    EXPECT_EQ(routerTargets[5]->GetSource(), nullptr) << "level 1 is not served to this client";
}

// ---- PESA PERC2 -------------------------------------------------------------------------------

/// The PERC2 messages in `bytes` from `from`: (command, payload).
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Perc2Messages(const std::string& bytes)
{
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> messages;
    perc2::Reader reader;
    for (const char c : bytes)
        if (reader.Push(static_cast<uint8_t>(c)) == perc2::Reader::EEvent::Message)
            messages.emplace_back(reader.Command(), std::vector<uint8_t>(reader.Payload().begin(), reader.Payload().end()));
    return messages;
}

TEST_F(RouterDriversStartupTest, Perc2RegistersReadsAndSwitchesAScriptedRouter)
{
    TcpServer server;
    ASSERT_NE(server.Port(), 0);
    WriteConnection("X-Switch-Pesa-Perc2 router", "127.0.0.1:" + std::to_string(server.Port()) + " (TCP)", router);
    auto connection = Start("X-Switch-Pesa-Perc2 router");
    std::unique_ptr<TcpPeer> peer;
    ASSERT_TRUE(Pump([&] { return (peer = server.Accept(std::chrono::milliseconds(20))) != nullptr; }, 10));
    auto commands = [&] {
        peer->Poll();
        std::vector<uint32_t> list;
        for (const auto& [command, payload] : Perc2Messages(peer->Received()))
            list.push_back(command);
        return list;
    };
    ASSERT_TRUE(Pump([&] {
        const auto list = commands();
        return std::count(list.begin(), list.end(), 140u) >= 1 && std::count(list.begin(), list.end(), 236u) == 1;
    }, 10)) << TraceTail();

    // The router's answer: target 3 from source 7 on level 0.
    std::vector<uint8_t> record;
    perc2::AppendU16(record, 3);
    for (int level = 0; level < 17; ++level)
        perc2::AppendU16(record, level == 0 ? 7 : 0);
    const std::vector<uint8_t> answer = perc2::Encode(229, record);
    ASSERT_TRUE(peer->Send(std::string(answer.begin(), answer.end())));
    ASSERT_TRUE(Pump([&] { return routerTargets[2]->GetSource() == routerSources[6]; }, 10)) << TraceTail();

    QueueConnectRequest(nullptr, routerTargets[4], routerSources[9], nullptr);
    const std::vector<uint8_t> connect = CSerial_XSwitch_Pesa_Perc2::EncodeConnect(4, 9, 0);
    ASSERT_TRUE(Pump([&] {
        peer->Poll();
        return peer->Received().find(std::string(connect.begin(), connect.end())) != std::string::npos;
    }, 10)) << TraceTail();
}

// ---- Evertz Symphony --------------------------------------------------------------------------

/// Tag and text of every frame in `bytes` ("0001DI() {...}").
std::vector<std::string> SymphonyFrames(const std::string& bytes)
{
    std::vector<std::string> frames;
    symphony::Reader reader;
    for (const char c : bytes)
        if (auto text = reader.Push(static_cast<uint8_t>(c)))
            frames.push_back(text->substr(2));
    return frames;
}

TEST_F(RouterDriversStartupTest, SymphonyRemoteRoleSweepsAndRoutesAScriptedRouter)
{
    TcpServer server;
    WriteConnection("X-Switch-EvertzSymphony router", "127.0.0.1:" + std::to_string(server.Port()) + " (TCP)", router);
    auto connection = Start("X-Switch-EvertzSymphony router");
    std::unique_ptr<TcpPeer> peer;
    ASSERT_TRUE(Pump([&] { return (peer = server.Accept(std::chrono::milliseconds(20))) != nullptr; }, 10));
    // The first poll tick asks for the first destination; the answer names another one.
    size_t seen = 0;
    auto next = [&](const std::string& start) -> std::string {
        std::string found;
        Pump([&] {
            peer->Poll();
            const auto frames = SymphonyFrames(peer->Received());
            for (size_t i = seen; i < frames.size(); ++i)
                if (frames[i].compare(4, start.size(), start) == 0)
                {
                    found = frames[i];
                    seen = i + 1;
                    return true;
                }
            return false;
        }, 50);
        return found;
    };
    const std::string inquiry = next("DI()");
    ASSERT_EQ(inquiry, inquiry.substr(0, 4) + "DI() { dst = \"DST-0000\" }") << TraceTail();
    ASSERT_TRUE(peer->Send(symphony::Encode(inquiry.substr(0, 4), "OK() { dst = \"DST-0002\" src = \"SRC-0005\" }")));
    ASSERT_TRUE(Pump([&] { return routerTargets[2]->GetSource() == routerSources[5]; }, 10)) << TraceTail();

    QueueConnectRequest(nullptr, routerTargets[7], routerSources[1], nullptr);
    const std::string route = next("RT()");
    ASSERT_EQ(route.substr(4), "RT() { dst = \"DST-0007\" src = \"SRC-0001\" }") << TraceTail();
    ASSERT_TRUE(peer->Send(symphony::Encode(route.substr(0, 4), "OK() {}")));
    ASSERT_TRUE(Pump([&] { return routerTargets[7]->GetSource() == routerSources[1]; }, 10)) << TraceTail();
}

TEST_F(RouterDriversStartupTest, SymphonyLocalRoleAnswersAScriptedClient)
{
    auto* listener = new CSerial_SocketServer(0);
    const std::string port = std::to_string(listener->GetPort());
    WriteConnection("X-Switch-EvertzSymphony house", ":" + port + " (TCP)", house, {{"Local", "true"}});
    auto connection = CConnection::Initialize_Entry("X-Switch-EvertzSymphony house");
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(connection->Start());  // registered on the listener
    ASSERT_TRUE(CSerial_Admin::ItemActivate(listener, "Listener: symphony"));
    auto client = TcpPeer::Connect(static_cast<uint16_t>(std::stoi(port)));
    ASSERT_TRUE(client->IsConnected());
    SetModelSource(houseTargets[4], houseSources[8]);

    size_t seen = 0;
    auto answer = [&](const std::string& tag) -> std::string {
        std::string found;
        Pump([&] {
            client->Poll();
            const auto frames = SymphonyFrames(client->Received());
            for (size_t i = seen; i < frames.size(); ++i)
                if (frames[i].compare(0, tag.size(), tag) == 0)
                {
                    found = frames[i].substr(4);
                    seen = i + 1;
                    return true;
                }
            return false;
        }, 10);
        return found;
    };
    // The item for the accepted socket may come a moment after the connect: ask until answered.
    std::string reply;
    for (int attempt = 0; attempt < 20 && reply.empty(); ++attempt)
    {
        ASSERT_TRUE(client->Send(symphony::Encode("0042", "DI() { dst = \"dst-0004\" }")));
        reply = answer("0042");
    }
    EXPECT_EQ(reply, "OK() { dst = \"DST-0004\" src = \"SRC-0008\" }") << TraceTail();
    ASSERT_TRUE(client->Send(symphony::Encode("0043", "RT() { dst = \"DST-0003\" src = \"SRC-0011\" }")));
    EXPECT_EQ(answer("0043"), "OK() {}");
    ASSERT_TRUE(Pump([&] { return houseTargets[3]->GetSource() == houseSources[11]; }, 10)) << TraceTail();
    // A change in the model is announced to the client.
    SetModelSource(houseTargets[6], houseSources[2]);
    PostTargetChanged(houseTargets[6]);
    ASSERT_TRUE(Pump([&] {
        client->Poll();
        return client->Received().find("NT(RN) { dst = \"DST-0006\" src = \"SRC-0002\" }") != std::string::npos;
    }, 10)) << TraceTail();
}

// ---- serial routers on pty pairs --------------------------------------------------------------

class SerialRouterTest : public RouterDriversStartupTest
{
protected:
    /// The connection of `key` on one end of a pty pair at its row's settings; the device on the
    /// other end.
    void StartOnPty(const std::string& key, speed_t speed, ScriptedDevice::Answer answer)
    {
        ASSERT_TRUE(m_Pty.Ready());
        WriteConnection(key, m_Pty.Device(0), router);
        m_Connection = Start(key);
        m_Fd = OpenController(m_Pty.Device(1), speed);
        ASSERT_GE(m_Fd, 0);
        device.emplace(m_Fd, std::move(answer));
    }
    void TearDown() override
    {
        RouterDriversStartupTest::TearDown();
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    bool Until(const std::function<bool()>& done, uint32_t stepMs = 10)
    {
        return Pump([&] {
            device->Serve();
            return done();
        }, stepMs);
    }

    transport_test::SocatPair m_Pty;
    std::shared_ptr<CConnection> m_Connection;
    int m_Fd = -1;
    std::optional<ScriptedDevice> device;
};

TEST_F(SerialRouterTest, TenXlIsPolledAndSwitched)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    // Output 2 shows source 5, every other output source 0; a take answers with its source.
    StartOnPty("X-Switch-GVG-TenXL-ASCII tenxl", B38400, [](std::string& pending) {
        std::string reply;
        while (pending.size() >= 4 && pending[0] == '\x02')
        {
            const bool query = pending[3] == '\x05';
            if (!query && pending.size() < 5)
                break;
            const int output = std::stoi(pending.substr(1, 2), nullptr, 16);
            reply += query ? (output == 2 ? "5.." : "0..") : pending.substr(3, 1) + "..";
            pending.erase(0, query ? 4 : 5);
        }
        return reply;
    });
    ASSERT_TRUE(Until([&] { return routerTargets[2]->GetSource() == routerSources[5]; })) << TraceTail();
    QueueConnectRequest(nullptr, routerTargets[4], routerSources[9], nullptr);
    ASSERT_TRUE(Until([&] { return device->HasHeard("\x02" "0499"); })) << TraceTail();
    ASSERT_TRUE(Until([&] { return routerTargets[4]->GetSource() == routerSources[9]; })) << TraceTail();
}

TEST_F(SerialRouterTest, Nova17LogsInReportsAndSwitches)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    using ECommand = CSerial_XSwitch_Norv_Nova17p1::ECommand;
    auto frame = [](ECommand command, std::vector<uint8_t> data) {
        const std::vector<uint8_t> bytes = CSerial_XSwitch_Norv_Nova17p1::Encode(command, data);
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string login = frame(ECommand::LogIn, {0, 0});
    StartOnPty("X-Switch-NorvNove17p1 nova", B38400, [&](std::string& pending) {
        // The log-in is accepted and answered with a crosspoint: target 3 from source 6.
        const size_t at = pending.find(login);
        if (at == std::string::npos)
            return std::string();
        pending.erase(0, at + login.size());
        return frame(ECommand::LogInAccepted, {}) + frame(static_cast<ECommand>(0xC0C30000), {0, 3, 0, 6});
    });
    ASSERT_TRUE(Until([&] { return routerTargets[3]->GetSource() == routerSources[6]; })) << TraceTail();
    QueueConnectRequest(nullptr, routerTargets[5], routerSources[11], nullptr);
    ASSERT_TRUE(Until([&] { return device->HasHeard(frame(ECommand::SetCrosspoint, {0, 5, 0, 11, 0, 0, 0, 0})); }))
        << TraceTail();
}

TEST_F(SerialRouterTest, VikinXStartsReportsAndSwitches)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    StartOnPty("X-Switch-NetworkVikinX vikinx", B19200, [](std::string& pending) {
        // Every command is answered by a line; the status request by target 2's source 6.
        std::string reply;
        for (size_t end; (end = pending.find("\n\n")) != std::string::npos; pending.erase(0, end + 2))
            reply += pending.compare(0, 5, "s l1 ") == 0 ? "x l1 6 2\n" : "ok\n";
        return reply;
    });
    ASSERT_TRUE(Until([&] { return routerTargets[2]->GetSource() == routerSources[6]; }, 100)) << TraceTail();
    QueueConnectRequest(nullptr, routerTargets[4], routerSources[9], nullptr);
    ASSERT_TRUE(Until([&] { return device->HasHeard("x l1 9 4\n\n"); }, 100)) << TraceTail();
}

TEST_F(SerialRouterTest, P1NPollsAndSwitches)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    const std::string poll = p1n::Encode("UD1");
    StartOnPty("X-Switch-Pesa-P1N p1n", B38400, [&](std::string& pending) {
        // Each poll is answered: destination 3 from source 7 on the first level.
        std::string reply;
        for (size_t at; (at = pending.find(poll)) != std::string::npos; pending.erase(0, at + poll.size()))
            reply += p1n::Encode("UD1,(3,0,7,0)");
        return reply;
    });
    ASSERT_TRUE(Until([&] { return routerTargets[2]->GetSource() == routerSources[6]; }, 100)) << TraceTail();
    QueueConnectRequest(nullptr, routerTargets[4], routerSources[9], nullptr);
    ASSERT_TRUE(Until([&] { return device->HasHeard(p1n::Encode("IS1,(5,10)")); }, 100)) << TraceTail();
}

TEST_F(SerialRouterTest, KramerIsDiscoveredPolledSwitchedAndLostWhenSilent)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    // 4 outputs on each layer, output 2 showing source 5; a switch is answered with its report.
    bool answering = true;
    StartOnPty("X-Switch-Kramer-VS1604 kramer", B9600, [&](std::string& pending) {
        std::string reply;
        for (; pending.size() >= 4; pending.erase(0, 4))
        {
            const auto byte = [&](size_t i) { return static_cast<uint8_t>(pending[i]); };
            if (!answering)
                continue;
            switch (byte(0))
            {
            case 0x3E: reply += std::string{'\x7E', '\x82', '\x84', '\x81'}; break;
            case 0x08: reply += std::string{'\x48', '\x80', '\x81', '\x81'}; break;
            case 0x01:
            case 0x02: reply += std::string{static_cast<char>(byte(0) + 0x40), pending[1], pending[2], '\x81'}; break;
            case 0x05:
            case 0x06:
                reply += std::string{static_cast<char>(byte(0) + 0x40), '\x80', byte(2) == 0x82 ? '\x85' : '\x80', '\x81'};
                break;
            default: break;
            }
        }
        return reply;
    });
    auto driver = [&] { return dynamic_cast<CSerial_XSwitch_Kramer_VS1604*>(m_Connection->GetItem()); };
    ASSERT_TRUE(Until([&] { return routerTargets[2]->GetSource() == routerSources[5]; }, 100)) << TraceTail();
    ASSERT_TRUE(driver());
    EXPECT_TRUE(driver()->IsItemOnline());
    QueueConnectRequest(nullptr, routerTargets[3], routerSources[6], nullptr);
    ASSERT_TRUE(Until([&] { return device->HasHeard(std::string{'\x01', '\x86', '\x83', '\x81'}); }, 100)) << TraceTail();
    ASSERT_TRUE(Until([&] { return routerTargets[3]->GetSource() == routerSources[6]; }, 100)) << TraceTail();
    answering = false;
    ASSERT_TRUE(Until([&] { return driver()->HasCommProblem(); }, 100)) << TraceTail();
}

TEST_F(SerialRouterTest, NovotronikReportsAndSwitches)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    // Output 3 from input 6; a switch is confirmed with its own text.
    StartOnPty("X-Switch-Novotronik novotronik", B9600, [](std::string& pending) {
        std::string reply;
        for (size_t end; (end = pending.find('\x03')) != std::string::npos; pending.erase(0, end + 1))
        {
            const std::string text = pending.substr(1, end - 1);
            reply += "\x02" + (text == "ST" ? std::string("STSO03I06") : text) + "\x03";
        }
        return reply;
    });
    ASSERT_TRUE(Until([&] { return routerTargets[2]->GetSource() == routerSources[5]; }, 100)) << TraceTail();
    QueueConnectRequest(nullptr, routerTargets[4], routerSources[9], nullptr);
    ASSERT_TRUE(Until([&] { return device->HasHeard("\x02SEO05I10\x03"); }, 100)) << TraceTail();
    ASSERT_TRUE(Until([&] { return routerTargets[4]->GetSource() == routerSources[9]; }, 100)) << TraceTail();
}

TEST_F(SerialRouterTest, EtlReportsAndSwitches)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    // The router's table: output 3 from input 6 at first; switches change it.
    std::vector<int> table(6, 0);
    table[2] = 6;
    StartOnPty("X-Switch-ETL etl", B9600, [&](std::string& pending) {
        std::string reply;
        for (size_t end; (end = pending.find('}')) != std::string::npos && end + 1 < pending.size();
             pending.erase(0, end + 2))
        {
            const std::string text = pending.substr(1, end - 1);
            if (text.rfind("B^S,", 0) == 0 && text.size() == 11)
                table.at(static_cast<size_t>(std::stoi(text.substr(4, 3)) - 1)) = std::stoi(text.substr(8, 3));
            std::string status = "01STATUS:";
            for (size_t i = 0; i < table.size(); ++i)
                status += (i ? "," : "") + std::to_string(table[i]);
            reply += CSerial_XSwitch_ETL::Frame(status);
        }
        return reply;
    });
    ASSERT_TRUE(Until([&] { return routerTargets[2]->GetSource() == routerSources[5]; }, 100)) << TraceTail();
    QueueConnectRequest(nullptr, routerTargets[4], routerSources[9], nullptr);
    ASSERT_TRUE(Until([&] { return device->HasHeard(CSerial_XSwitch_ETL::Frame("B^S,005,010")); }, 100)) << TraceTail();
    ASSERT_TRUE(Until([&] { return routerTargets[4]->GetSource() == routerSources[9]; }, 100)) << TraceTail();
}

TEST_F(SerialRouterTest, P08xAsksForTalliesReportsAndSwitches)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    auto frame = [](std::vector<uint8_t> data) {
        const std::vector<uint8_t> bytes = dle_frame::Encode(data);
        return std::string(bytes.begin(), bytes.end());
    };
    // The router acknowledges every frame; the tally dump request of matrix 0 is answered by
    // target 2 from source 6, a connect by the connected message of the same crosspoint.
    dle_frame::Decoder decoder;
    StartOnPty("X-Switch-probel-P08x route6000", B38400, [&](std::string& pending) {
        std::string reply;
        for (const char c : pending)
        {
            if (decoder.Push(static_cast<uint8_t>(c)) != dle_frame::Decoder::Event::Frame)
                continue;
            const std::vector<uint8_t> data(decoder.Data().begin(), decoder.Data().end());
            reply += "\x10\x06";
            if (data == std::vector<uint8_t>{0x15, 0x00})
                reply += frame({0x03, 0x00, 0x00, 2, 6});
            else if (data.size() == 5 && data[0] == 0x02)
                reply += frame({0x04, data[1], data[2], data[3], data[4]});
        }
        pending.clear();
        return reply;
    });
    ASSERT_TRUE(Until([&] { return routerTargets[2]->GetSource() == routerSources[6]; })) << TraceTail();
    QueueConnectRequest(nullptr, routerTargets[4], routerSources[9], nullptr);
    ASSERT_TRUE(Until([&] { return device->HasHeard(frame({0x02, 0x00, 0x00, 4, 9})); })) << TraceTail();
    ASSERT_TRUE(Until([&] { return routerTargets[4]->GetSource() == routerSources[9]; })) << TraceTail();
}

// ---- Apcon --------------------------------------------------------------------------------------

TEST_F(RouterDriversStartupTest, ApconLogsInReadsConnectionsAndSwitchesAScriptedSwitch)
{
    TcpServer server;
    WriteConnection("X-Switch-Apcon switch", "127.0.0.1:" + std::to_string(server.Port()) + " (TCP)", router,
                    {{"User", "operator"}, {"Password", "Tr0ub4dor"}});
    auto connection = Start("X-Switch-Apcon switch");
    std::unique_ptr<TcpPeer> peer;
    ASSERT_TRUE(Pump([&] { return (peer = server.Accept(std::chrono::milliseconds(20))) != nullptr; }, 10));
    // The switch: login, password, then a prompt after every command; its connections list
    // holds A03:A07 (target 2 from source 7).
    ScriptedDevice device(peer->Fd(), [](std::string& pending) {
        std::string reply;
        for (size_t end; (end = pending.find('\r')) != std::string::npos; pending.erase(0, end + 1))
        {
            const std::string line = pending.substr(0, end);
            if (line.find("show connections raw") != std::string::npos)
                reply += "A03:A07\r\n";
            reply += "apcon> ";
        }
        return reply;
    });
    device.Say("\r\nlogin: ");
    ASSERT_TRUE(Pump([&] { return device.HasHeard("operator\r\n"); }, 10)) << TraceTail();
    device.Say("password: ");
    ASSERT_TRUE(Pump([&] { return device.HasHeard("Tr0ub4dor\r\n"); }, 10)) << TraceTail();
    ASSERT_TRUE(Pump([&] {
        device.Serve();
        return routerTargets[2]->GetSource() == routerSources[7];
    }, 100)) << TraceTail();
    QueueConnectRequest(nullptr, routerTargets[9], routerSources[5], nullptr);
    ASSERT_TRUE(Pump([&] { return device.HasHeard("connect simplex A05A10\r"); }, 50)) << TraceTail();
    EXPECT_EQ(m_Trace.Text().find("Tr0ub4dor"), std::string::npos) << "the password is never traced";
}

}  // namespace router_drivers_startup_test
