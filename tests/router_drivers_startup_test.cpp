// Router drivers through the communication service's own start-up, against scripted peers:
//
//     GVG Native inbound: a scripted controller on a socat pty pair (the row's 9600,N,8,1) takes
//         and queries the system as its router
//     PESA PERC2:         a scripted router on a free loopback port is registered with, read and
//                         switched
//     Evertz Symphony:    the remote role against a scripted router, the local role for a
//                         scripted client, each on a free loopback port
//
// The communication service runs with its I/O threads; the test is the "Timer" thread (ticks of
// a fake clock's milliseconds) and the "Requests" thread (Manual mode).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "comm/perc2_message.h"
#include "comm/soh_frame.h"
#include "comm/tcp_listener.h"
#include "comm/transport_test_support.h"
#include "core/test_support.h"
#include "drivers/routers/evertz_symphony.h"
#include "drivers/routers/gvg_native_inbound.h"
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

/// The controller's end of the pty, raw at 9600 baud.
int OpenController(const std::string& device)
{
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fd;
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B9600);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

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

}  // namespace router_drivers_startup_test
