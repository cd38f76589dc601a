// Router drivers through the communication service's own start-up, against scripted peers:
//
//     GVG Native inbound: a scripted controller on a socat pty pair (the row's 9600,N,8,1) takes
//         and queries the system as its router
//     PESA PERC2:         a scripted router on a free loopback port is registered with, read and
//                         switched; so is the direct audio control, whose boards are published
//     Evertz Symphony:    the remote role against a scripted router, the local role for a
//                         scripted client, each on a free loopback port
//     StageTec Matrix5:   a scripted router on a free loopback UDP port: a lost datagram's
//                         blocks carried again, repeated blocks taken once, takes confirmed
//     TEN-XL, Nova17 (kpf and lines), Sony V6464, Sandar, StageTec Matrix4, Thomson ACOS and MPK, VikinX, P1N, SW-P-08x (Route6000), Kramer, Novotronik, ETL, Network,
//                         NTI, Studer ARMI (plain and framed) and TDM-56: scripted routers on
//                         socat pty pairs at the rows' settings
//     Apcon:              a scripted switch's command line on a free loopback port
//     Kramer, PESA video and NTI in one configuration: a switcher on a pty pair, a router and a
//                         switch on free loopback ports
//
// The communication service runs with its I/O threads; the test is the "Timer" thread (ticks of
// a fake clock's milliseconds) and the "Requests" thread (Manual mode).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "comm/dle_frame.h"
#include "comm/fe_escaped_frame.h"
#include "comm/perc2_message.h"
#include "comm/soh_frame.h"
#include "comm/tcp_listener.h"
#include "comm/transport_test_support.h"
#include "core/test_support.h"
#include "drivers/routers/evertz_symphony.h"
#include "drivers/routers/gvg_native_inbound.h"
#include "drivers/routers/etl.h"
#include "drivers/routers/kramer_vs1604.h"
#include "drivers/routers/network_nevion.h"
#include "drivers/routers/nti.h"
#include "drivers/routers/norv_nova17.h"
#include "drivers/routers/norv_nova17_line.h"
#include "drivers/routers/pesa_p1n.h"
#include "drivers/routers/pesa_perc2.h"
#include "drivers/routers/pesa_perc2_physical.h"
#include "drivers/routers/pesa_perc2_video.h"
#include "drivers/routers/sandar.h"
#include "drivers/routers/sony_v6464.h"
#include "drivers/routers/stagetec_matrix4.h"
#include "drivers/routers/stagetec_matrix5.h"
#include "drivers/routers/thomson_acos.h"
#include "drivers/routers/router_loopback_test_support.h"
#include "drivers/routers/studer_armi.h"
#include "drivers/routers/studer_tdm56.h"
#include "engine/engine_hooks.h"
#include "gadgets/reflect_test_support.h"
#include "engine/queued_connect.h"
#include "model/layer.h"
#include "model/signal.h"
#include "answering_device_test_support.h"
#include "matrix5_scripted_router_test_support.h"
#include "studio_test_support.h"

namespace router_drivers_startup_test {

using studio_test::TcpPeer;
using studio_test::TcpServer;
using answering_device_test::OpenController;
using answering_device_test::ScriptedDevice;

// Fixture shared by the tests below. A test writes a connection row into the store, starts the
// driver from it, plays the device at the other end and pumps until the model or the bytes the
// device received show the expected result. The target and source arrays count from 0 while
// several protocols count from 1, so routerTargets[2] is device output 3 in some tests and 2 in
// others. Check the driver's numbering before changing an index.
class RouterDriversStartupTest : public router_loopback_test::LoopbackFixture
{
protected:
    void SetUp() override { StartPair("mv-router-drivers"); }
    void TearDown() override { StopPair(); }

    // Builds the connection from the row stored under `key`, so WriteConnection and any
    // WriteNumber come first. The checks are EXPECT because gtest's ASSERT macros return without a
    // value and do not compile in a function that returns one. A failed creation is therefore
    // reported here and handed on as null. Connections served by a listener don't go through this
    // helper, because it expects ItemStart to succeed.
    std::shared_ptr<CConnection> Start(const std::string& key)
    {
        auto connection = CConnection::Initialize_Entry(key);
        EXPECT_NE(connection, nullptr) << key;
        if (connection)
            EXPECT_TRUE(CSerial_Admin::ItemStart(connection)) << key;
        return connection;
    }
    // Streamed behind assertions, and gtest evaluates streamed operands only on failure, so a
    // passing check costs nothing here.
    std::string TraceTail()
    {
        // At most the last 6000 characters are kept. The comparison comes before the subtraction
        // because size_t would wrap on a shorter text: 6500 characters start at 500, while 200
        // characters start at 0.
        const std::string text = m_Trace.Text();
        return "\n--- trace ---\n" + text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
    }
    /// A number setting of the connection, "Sub/Name" for a subkey value.
    void WriteNumber(const std::string& keyName, const std::string& name, uint32_t value)
    {
        // Only the first slash splits the name. "Layer-00/Identifier" is stored as value
        // "Identifier" under the connection's key with "\Layer-00" appended, while a name without
        // a slash goes directly under the connection's key.
        const size_t slash = name.find('/');
        const std::string key = ConnectionKeyPath(keyName);
        if (slash == std::string::npos)
            Store().SetDword(key, name, value);
        else
            Store().SetDword(key + "\\" + name.substr(0, slash), name.substr(slash + 1), value);
    }

    // A member, so it exists before SetUp runs and outlives TearDown. Tests use its text for
    // failure messages and also assert on it, both for lines that must appear and for lines that
    // must not.
    test_support::TraceCapture m_Trace;
};

// ---- GVG Native inbound -----------------------------------------------------------------------

TEST_F(RouterDriversStartupTest, GvgNativeControllerTakesAndQueriesOverAPtyPair)
{
    // Without socat there is no pty pair to run on, so the test is skipped rather than failed. The
    // check stands ahead of the rest because GTEST_SKIP returns from the function it is written
    // in.
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    transport_test::SocatPair pty;
    ASSERT_TRUE(pty.Ready());
    // Gives target 2 a source before the controller connects. The query without a target near the
    // end of the test must report this crosspoint as well as the one the controller takes itself.
    SetModelSource(houseTargets[2], houseSources[7]);
    WriteConnection("X-Switch-SMS7000NPi controller", pty.Device(0), house);
    auto connection = Start("X-Switch-SMS7000NPi controller");
    ASSERT_TRUE(connection);
    const int controller = OpenController(pty.Device(1));
    ASSERT_GE(controller, 0);
    // Looks the driver up afresh at each call, since the connection may not have its item yet when
    // the test first asks. The wait below also requires layer 0, because a take that arrives
    // before the layer is resolved would have no targets to act on.
    auto driver = [&] { return dynamic_cast<CSerial_XSwitch_GVG_BasicNative_Inbound*>(connection->GetItem()); };
    ASSERT_TRUE(Pump([&] { return driver() && driver()->GetLayer(0); }, 10)) << TraceTail();

    // What the controller hears: the ACKs and the texts of the frames.
    soh_frame::Decoder decoder;
    // Collects the decoded answers in order of arrival across pump steps. It is cleared between
    // the two queries so that the second one can be compared as a complete list.
    std::vector<std::string> heard;
    auto listen = [&] {
        uint8_t buffer[256];
        // Reads until nothing more is returned, which relies on the descriptor from OpenController
        // not waiting for data. The decoder lives outside the lambda, so a frame split over two
        // reads is still put together.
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
    // The ASSERT inside returns from this lambda alone. A short write marks the test as failed,
    // but the test body carries on to its next wait.
    auto say = [&](std::string_view text) {
        const std::string frame = soh_frame::Encode(text);
        ASSERT_EQ(::write(controller, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    };

    // Take of target 5 from source 3. The numbers are the model's own indices, counted from 0, and
    // need no padding here, whereas the status answer pads them to four digits as 0005 and 0003.
    say("TI\t5\t3");
    ASSERT_TRUE(Pump([&] { return houseTargets[5]->GetSource() == houseSources[3]; }, 10)) << TraceTail();
    say("QJ\t5");
    const std::string status = "JQ\t0005\t1\tN\tN\t0003\t00000001\t\t";
    // The line is searched for in the whole list rather than expected at the end, because the
    // acknowledgement comes first and other frames may follow. Listening inside the condition
    // reads the pty at each step of the pump.
    ASSERT_TRUE(Pump([&] {
        listen();
        return std::find(heard.begin(), heard.end(), status) != heard.end();
    }, 10)) << TraceTail();
    EXPECT_EQ(heard.front(), "ACK");
    heard.clear();
    // A query without a target lists the crosspoints and closes with "ER\t00", which is what the
    // wait looks for. Waiting for that last frame makes the exact comparison below possible.
    say("QJ");
    ASSERT_TRUE(Pump([&] {
        listen();
        return !heard.empty() && heard.back() == "ER\t00";
    }, 10)) << TraceTail();
    // Two status lines are expected, in target order: target 2 from source 7, set in the model at
    // the start, and target 5 from source 3, taken by the controller. Targets without a source do
    // not appear, so giving another house target a source would change this list.
    EXPECT_EQ(heard, (std::vector<std::string>{"ACK", "JQ\t0002\t1\tN\tN\t0007\t00000001\t\t", status, "ER\t00"}));
    ::close(controller);
}

// Over TCP a level is served only to the address its filter names: level 0 names the loopback
// address the client comes from, level 1 another one.
TEST_F(RouterDriversStartupTest, GvgNativeOverTcpServesALevelOnlyToItsFilteredAddress)
{
    // Asked for port 0, the listener ends up on a free port and reports it through GetPort. It has
    // to be created before the row is written, because the row names that port.
    auto* listener = new CSerial_SocketServer(0);
    const std::string port = std::to_string(listener->GetPort());
    WriteConnection("X-Switch-SMS7000NPi network", ":" + port + " (TCP)", house,
                    {{"Layer-00/Local IP Filter", "127.0.0.1"},
                     {"Layer-01/Associated", router->GetRsn().Format()},
                     {"Layer-01/Local IP Filter", "10.1.2.3"}});
    // Done by hand instead of through the fixture's Start. Here Start is expected to return false,
    // since the connection waits for the listener to accept a client rather than opening a
    // transport itself.
    auto connection = CConnection::Initialize_Entry("X-Switch-SMS7000NPi network");
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(connection->Start());  // registered on the listener
    ASSERT_TRUE(CSerial_Admin::ItemActivate(listener, "Listener: gvg"));
    // Target 1 gets a source on both layers, but a different one on each: 4 on house and 6 on
    // router. An answer naming source 4 therefore shows that it was level 0 that replied.
    SetModelSource(houseTargets[1], houseSources[4]);
    SetModelSource(routerTargets[1], routerSources[6]);
    auto client = TcpPeer::Connect(static_cast<uint16_t>(std::stoi(port)));
    ASSERT_TRUE(client->IsConnected());
    // The item for the accepted socket may come a moment after the connect: ask until answered.
    const std::string status = "JQ\t0001\t1\tN\tN\t0004\t00000001\t\t\t";
    // Up to 20 queries are sent, with one second of waiting for each. Several of them may be
    // answered in the end, which does no harm because the test looks for the status text and does
    // not count answers.
    bool answered = false;
    for (int attempt = 0; attempt < 20 && !answered; ++attempt)
    {
        ASSERT_TRUE(client->Send(soh_frame::Encode("QJ\t1")));
        answered = Pump([&] {
            client->Poll();
            // The raw stream is searched here, so the expected text ends in three tabs. In the pty
            // test the same kind of status ends in two, because its listener cuts off the tab that
            // separates the text from the end of the frame.
            return client->Received().find(status) != std::string::npos;
        }, 10, std::chrono::seconds(1));
    }
    ASSERT_TRUE(answered) << TraceTail();
    ASSERT_TRUE(client->Send(soh_frame::Encode("TI\t5\t3")));
    // The house take is awaited first and the router target checked afterwards. Checked before the
    // take had been carried out, an empty router target would prove nothing about the filter.
    ASSERT_TRUE(Pump([&] { return houseTargets[5]->GetSource() == houseSources[3]; }, 10)) << TraceTail();
    EXPECT_EQ(routerTargets[5]->GetSource(), nullptr) << "level 1 is not served to this client";
}

// ---- PESA PERC2 -------------------------------------------------------------------------------

/// The PERC2 messages in `bytes` from `from`: (command, payload).
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Perc2Messages(const std::string& bytes)
{
    // Decodes from the first byte with a new reader at each call, so callers pass everything
    // received so far and not just the latest bytes. A message that is still incomplete is left
    // out and shows up in a later call, once its remaining bytes are there.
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
    // Accept waits 20 ms at most and is repeated inside the pump, so the driver's own clock and
    // requests keep running while it connects. One long blocking accept would stop the very thread
    // that has to move the driver forward.
    ASSERT_TRUE(Pump([&] { return (peer = server.Accept(std::chrono::milliseconds(20))) != nullptr; }, 10));
    // The list is rebuilt from the full history at each call, which is why the counts below are
    // totals since the connection was made and not counts per step.
    auto commands = [&] {
        peer->Poll();
        std::vector<uint32_t> list;
        for (const auto& [command, payload] : Perc2Messages(peer->Received()))
            list.push_back(command);
        return list;
    };
    // Both commands must have arrived before the router speaks. Command 140 may be repeated, so
    // one or more is accepted, while 236 has to have been sent exactly once at that moment.
    ASSERT_TRUE(Pump([&] {
        const auto list = commands();
        return std::count(list.begin(), list.end(), 140u) >= 1 && std::count(list.begin(), list.end(), 236u) == 1;
    }, 10)) << TraceTail();

    // The router's answer: target 3 from source 7 on level 0.
    std::vector<uint8_t> record;
    // A record is the target number followed by one source number for each of 17 levels, 36 bytes
    // in all. Both count from 1, so target 3 from source 7 appears in the model as
    // routerTargets[2] on routerSources[6]. The other 16 levels carry 0.
    perc2::AppendU16(record, 3);
    for (int level = 0; level < 17; ++level)
        perc2::AppendU16(record, level == 0 ? 7 : 0);
    const std::vector<uint8_t> answer = perc2::Encode(229, record);
    ASSERT_TRUE(peer->Send(std::string(answer.begin(), answer.end())));
    ASSERT_TRUE(Pump([&] { return routerTargets[2]->GetSource() == routerSources[6]; }, 10)) << TraceTail();

    QueueConnectRequest(nullptr, routerTargets[4], routerSources[9], nullptr);
    // EncodeConnect takes the model's indices counted from 0, as its arguments 4 and 9 match
    // routerTargets[4] and routerSources[9]. The test stops at the sent frame, since the scripted
    // router does not confirm the take.
    const std::vector<uint8_t> connect = CSerial_XSwitch_Pesa_Perc2::EncodeConnect(4, 9, 0);
    ASSERT_TRUE(Pump([&] {
        peer->Poll();
        return peer->Received().find(std::string(connect.begin(), connect.end())) != std::string::npos;
    }, 10)) << TraceTail();
}

// The direct audio control: registered, read and switched, and the router's audio boards reach
// the published tree through the board controller.
TEST_F(RouterDriversStartupTest, Perc2PhysicalReadsSwitchesAndPublishesTheBoards)
{
    TcpServer server;
    ASSERT_NE(server.Port(), 0);
    WriteConnection("X-Switch-Pesa-Perc2-Physical audio", "127.0.0.1:" + std::to_string(server.Port()) + " (TCP)", router);
    auto connection = Start("X-Switch-Pesa-Perc2-Physical audio");
    std::unique_ptr<TcpPeer> peer;
    ASSERT_TRUE(Pump([&] { return (peer = server.Accept(std::chrono::milliseconds(20))) != nullptr; }, 10));
    // The board data is sent only after the driver has registered and made at least 16 requests
    // with command 276. The registration count is a minimum too, because the command may be
    // repeated while the test is still collecting.
    ASSERT_TRUE(Pump([&] {
        peer->Poll();
        std::vector<uint32_t> list;
        for (const auto& [command, payload] : Perc2Messages(peer->Received()))
            list.push_back(command);
        return std::count(list.begin(), list.end(), 140u) >= 1 && std::count(list.begin(), list.end(), 276u) >= 16;
    }, 10)) << "registration and the board data requests" << TraceTail();

    std::vector<uint8_t> board(20 + 2048, 0);
    board[1] = 3;   // board 3
    board[5] = 28;  // AES Input Board
    board[11] = 8;  // 8 inputs
    // Layout of the list: a zero byte, the number of entries, then target and source for each
    // entry. With one entry, target 3 from source 7 lands on routerTargets[2] and
    // routerSources[6].
    std::vector<uint8_t> list = {0};
    perc2::AppendU16(list, 1);
    perc2::AppendU16(list, 3);  // target 3
    perc2::AppendU16(list, 7);  // from source 7
    std::string bytes;
    // The board goes ahead of the crosspoint in one stream. Once the crosspoint has reached the
    // model, the board message before it has been read as well, so the checks on the published
    // tree below need no wait of their own. Swapping the two would lose that guarantee.
    for (const auto& message : {perc2::Encode(277, board), perc2::Encode(227, list)})
        bytes.append(message.begin(), message.end());
    ASSERT_TRUE(peer->Send(bytes));
    ASSERT_TRUE(Pump([&] { return routerTargets[2]->GetSource() == routerSources[6]; }, 10)) << TraceTail();
    auto* driver = dynamic_cast<CSerial_XSwitch_Pesa_Perc2Physical*>(connection->GetItem());
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->GetReflectPath(), "PERC2 127.0.0.1:" + std::to_string(server.Port()) + " (TCP)")
        << "the default waits for the item's name";
    // The published tree holds one child, numbered 3 after the board number in the message, and
    // its attribute 1 is the name belonging to board type 28.
    EXPECT_EQ(reflect_test::Answer(*driver, {reflect_test::Directory()}), "C3{A1='AES Input Board'}");

    QueueConnectRequest(nullptr, routerTargets[4], routerSources[9], nullptr);
    // The last four bytes are the target and the source as two-byte numbers counted from 1:
    // routerTargets[4] is sent as 0, 5 and routerSources[9] as 0, 10. The other PERC2 test gets
    // its expected frame from the driver's encoder, while this one spells the payload out.
    const std::vector<uint8_t> connectPayload = {0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 0, 0, 5, 0, 10};
    const std::vector<uint8_t> connect = perc2::Encode(125, connectPayload);
    ASSERT_TRUE(Pump([&] {
        peer->Poll();
        return peer->Received().find(std::string(connect.begin(), connect.end())) != std::string::npos;
    }, 10)) << TraceTail();
}

// ---- Evertz Symphony --------------------------------------------------------------------------

/// Tag and text of every frame in `bytes` ("0001DI() {...}").
std::vector<std::string> SymphonyFrames(const std::string& bytes)
{
    // A new reader runs over the complete history at each call, so positions in the result stay
    // the same as more bytes arrive. The callers' `seen` cursors depend on that. The first two
    // characters of the text are dropped so that the four-character tag starts at position 0.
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
    // Waits for the next frame whose text after the tag begins with `start`. `seen` moves behind
    // the match, so a frame is returned once and those skipped on the way are not looked at again.
    // A timeout gives an empty string.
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
    // The driver chooses the tag, so the expected text is built from the first four characters of
    // the frame itself. The rest must match exactly: the sweep begins at destination 0.
    ASSERT_EQ(inquiry, inquiry.substr(0, 4) + "DI() { dst = \"DST-0000\" }") << TraceTail();
    // The tag is sent back so that the driver can pair the answer with its inquiry. The inquiry
    // was for destination 0 and the answer names destination 2, and the model must follow the
    // answer. Names count from 0, so DST-0002 is routerTargets[2].
    ASSERT_TRUE(peer->Send(symphony::Encode(inquiry.substr(0, 4), "OK() { dst = \"DST-0002\" src = \"SRC-0005\" }")));
    ASSERT_TRUE(Pump([&] { return routerTargets[2]->GetSource() == routerSources[5]; }, 10)) << TraceTail();

    QueueConnectRequest(nullptr, routerTargets[7], routerSources[1], nullptr);
    const std::string route = next("RT()");
    ASSERT_EQ(route.substr(4), "RT() { dst = \"DST-0007\" src = \"SRC-0001\" }") << TraceTail();
    // This OK names neither destination nor source. Its tag is the one link to the route request,
    // so the driver has to remember which take it sent under that tag to be able to set
    // routerTargets[7].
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
    // The listener is activated after the connection has registered with it, so a client accepted
    // from then on finds a row to be served by.
    EXPECT_FALSE(connection->Start());  // registered on the listener
    ASSERT_TRUE(CSerial_Admin::ItemActivate(listener, "Listener: symphony"));
    auto client = TcpPeer::Connect(static_cast<uint16_t>(std::stoi(port)));
    ASSERT_TRUE(client->IsConnected());
    SetModelSource(houseTargets[4], houseSources[8]);

    size_t seen = 0;
    // Counterpart of `next` in the remote test. Here the client chooses the tags, so frames are
    // matched by tag, and the tag is cut from the result. Frames with another tag, such as late
    // answers to repeated inquiries or announcements, are passed over.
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
        // The inquiry writes the name in lower case and the answer below is expected in upper
        // case, so the driver has to match names regardless of case and reply with its own
        // spelling. Repeats use the same tag, and any surplus answers are skipped when 0043 is
        // looked for.
        ASSERT_TRUE(client->Send(symphony::Encode("0042", "DI() { dst = \"dst-0004\" }")));
        reply = answer("0042");
    }
    EXPECT_EQ(reply, "OK() { dst = \"DST-0004\" src = \"SRC-0008\" }") << TraceTail();
    ASSERT_TRUE(client->Send(symphony::Encode("0043", "RT() { dst = \"DST-0003\" src = \"SRC-0011\" }")));
    // The reply and the model are checked separately. OK tells that the request was accepted, and
    // the wait after it allows for the crosspoint being set a little later.
    EXPECT_EQ(answer("0043"), "OK() {}");
    ASSERT_TRUE(Pump([&] { return houseTargets[3]->GetSource() == houseSources[11]; }, 10)) << TraceTail();
    // A change in the model is announced to the client.
    SetModelSource(houseTargets[6], houseSources[2]);
    // The test sets the source directly in the model and then posts the change itself, which is
    // what leads to the announcement. The received text is searched without regard to a tag,
    // because the client has asked for nothing here.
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
    /// `numbers`: number settings by name, "Sub/Name" for a subkey value.
    void StartOnPty(const std::string& key, speed_t speed, ScriptedDevice::Answer answer,
                    const std::map<std::string, uint32_t>& numbers = {})
    {
        // The order matters. The number settings are written after the row and before Start, so
        // the driver comes up with them, and the device can be created only when its end of the
        // pair has been opened at the row's speed. `device` is optional for that reason.
        ASSERT_TRUE(m_Pty.Ready());
        WriteConnection(key, m_Pty.Device(0), router);
        for (const auto& [name, value] : numbers)
            WriteNumber(key, name, value);
        m_Connection = Start(key);
        m_Fd = OpenController(m_Pty.Device(1), speed);
        ASSERT_GE(m_Fd, 0);
        device.emplace(m_Fd, std::move(answer));
    }
    void TearDown() override
    {
        // The driver side is taken down first, while the device's end of the pair is still open. A
        // skipped test never opened the descriptor, so m_Fd is still -1 and nothing is closed.
        RouterDriversStartupTest::TearDown();
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    // The scripted device reads and answers only while the test waits here, once per pump step and
    // ahead of the condition. Code between two waits therefore gets no answers. A larger `stepMs`
    // moves the fake clock further per step, which suits drivers that poll slowly or have to run
    // into a timeout.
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
        // A query is four bytes: 0x02, the output as two hex digits, 0x05. A take has the source
        // character in place of 0x05 and one more byte behind it, so it is five bytes long.
        while (pending.size() >= 4 && pending[0] == '\x02')
        {
            // The fourth byte decides the length. If it is not a query and the fifth byte has yet
            // to come, the loop stops and leaves the bytes in `pending` for the next call.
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
    // The literal is written in two parts because a hex escape takes in all hex digits that follow
    // it, and "\x0204" would not be the byte 0x02. The fake router answers this take with "9..",
    // which sets the model in the next wait.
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
        // An incomplete log-in stays in `pending` and is completed by later bytes. When it is
        // found, everything up to its end is removed, so the acceptance and the crosspoint go out
        // once for each log-in. Later commands get no answer, hence the test ends at the sent
        // take.
        if (at == std::string::npos)
            return std::string();
        pending.erase(0, at + login.size());
        return frame(ECommand::LogInAccepted, {}) + frame(static_cast<ECommand>(0xC0C30000), {0, 3, 0, 6});
    });
    ASSERT_TRUE(Until([&] { return routerTargets[3]->GetSource() == routerSources[6]; })) << TraceTail();
    // Numbers count from 0 in this protocol: the expected data holds 5 for routerTargets[5] and 11
    // for routerSources[11], in the same order of target and source as the crosspoint above.
    QueueConnectRequest(nullptr, routerTargets[5], routerSources[11], nullptr);
    ASSERT_TRUE(Until([&] { return device->HasHeard(frame(ECommand::SetCrosspoint, {0, 5, 0, 11, 0, 0, 0, 0})); }))
        << TraceTail();
}

TEST_F(SerialRouterTest, SonyV6464PollsConfirmsAndAsksAgain)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    auto text = [](const std::vector<uint8_t>& data) {
        const std::vector<uint8_t> frame = CSerial_XSwitch_Sony_V6464::Encode(data);
        return std::string(frame.begin(), frame.end());
    };
    // Status requests are answered with destination 3 on source 7 (pairs, 1-based), every other
    // frame (a take) with ACK.
    StartOnPty("X-Switch-Sony-V6464 dvs", B38400, [&](std::string& pending) {
        std::string reply;
        // The second byte gives the length of the payload, and three more bytes frame it. It is
        // cast to unsigned because char may be signed, and a length above 127 would otherwise turn
        // negative. An incomplete frame is left for the next call.
        while (pending.size() >= 2 && pending[0] == '\x02' && pending.size() >= static_cast<uint8_t>(pending[1]) + 3u)
        {
            const size_t length = static_cast<uint8_t>(pending[1]) + 3u;
            // The command sits at index 5, behind the bytes Encode puts ahead of the data. The
            // status answer carries the source before the destination: 0x07, 0x03 is source 7 on
            // destination 3, which the model holds as routerSources[6] on routerTargets[2].
            reply += pending[5] == '\x62' ? text({0x72, 0x07, 0x03}) : std::string("\x04");
            pending.erase(0, length);
        }
        return reply;
    });
    ASSERT_TRUE(Until([&] { return routerTargets[2]->GetSource() == routerSources[6]; })) << TraceTail();
    QueueConnectRequest(nullptr, routerTargets[5], routerSources[20], nullptr);
    ASSERT_TRUE(Until([&] { return device->HasHeard(text({0x22, 21, 6})); })) << TraceTail();
    // The fake router's status names destination 3 whatever was asked, so destination 6 can get
    // its source in the model only through the acknowledgement of the take. The last wait then
    // checks that the driver asks for the status of that destination too.
    ASSERT_TRUE(Until([&] { return routerTargets[5]->GetSource() == routerSources[20]; })) << TraceTail();
    ASSERT_TRUE(Until([&] { return device->HasHeard(text({0x62, 6})); })) << "the take's late status" << TraceTail();
}

TEST_F(SerialRouterTest, SandarConnectsReportsAndSwitches)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    // Every frame is acknowledged; the poll is answered with target 3 on source 6, a take with
    // the router's confirmation of it.
    StartOnPty("X-Switch-Sandar sandar", B9600, [&](std::string& pending) {
        std::string reply;
        // The message lies between 0x02 and the two characters ahead of 0x03. For "M006:012" the
        // end byte is at index 11 with the start at 0, so 11 - 3 = 8 characters are taken. If the
        // start is missing or the frame too short, the message is empty and just gets its
        // acknowledgement.
        for (size_t end; (end = pending.find('\x03')) != std::string::npos;)
        {
            const size_t start = pending.find('\x02');
            const std::string message =
                start < end && end >= start + 3 ? pending.substr(start + 1, end - start - 3) : std::string();
            pending.erase(0, end + 1);
            reply += '\x06';
            if (message == "Q")
                reply += CSerial_XSwitch_Sandar::Encode("M003:006");
            else if (message.size() > 1 && message[0] == 'M')
                reply += CSerial_XSwitch_Sandar::Encode(message);
        }
        // Bytes ahead of the next start byte, such as the driver's own acknowledgements, are
        // dropped, and without a start byte everything is. A frame that has begun is kept until
        // its end arrives.
        pending.erase(0, pending.find('\x02') == std::string::npos ? pending.size() : pending.find('\x02'));
        return reply;
    });
    ASSERT_TRUE(Until([&] { return routerTargets[2]->GetSource() == routerSources[5]; })) << TraceTail();
    // The take is queued once the driver reports itself connected. The first crosspoint in the
    // model is not enough to show that, so the state is awaited separately. The item is looked up
    // at each step and may still be null.
    ASSERT_TRUE(Until([&] {
        auto* driver = dynamic_cast<CSerial_XSwitch_Sandar*>(m_Connection->GetItem());
        return driver && driver->IsConnected();
    })) << TraceTail();
    QueueConnectRequest(nullptr, routerTargets[5], routerSources[11], nullptr);
    ASSERT_TRUE(Until([&] { return device->HasHeard(CSerial_XSwitch_Sandar::Encode("M006:012")); })) << TraceTail();
    ASSERT_TRUE(Until([&] { return routerTargets[5]->GetSource() == routerSources[11]; })) << TraceTail();
}

TEST_F(SerialRouterTest, Nova17LinesInterrogateAndSwitch)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    // Target 3 shows source 6; the others are absent until a take names them. Takes are
    // answered ".OK".
    std::map<int, int> shown{{3, 6}};
    StartOnPty("X-Switch-NorvNova17 nova17", B38400, [&](std::string& pending) {
        std::string reply;
        // Lines end in a carriage return. ".IA3" is answered ".AA3,6" from the table, and a target
        // missing from it, such as 1, gets ".NA1,0". The table is changed by takes, so a later
        // interrogation shows the new source.
        for (size_t end; (end = pending.find('\r')) != std::string::npos;)
        {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.rfind(".IA", 0) == 0)
            {
                const int target = std::stoi(line.substr(3));
                reply += shown.count(target) ? ".AA" + std::to_string(target) + "," + std::to_string(shown[target]) + "\r"
                                             : ".NA" + std::to_string(target) + ",0\r";
            }
            else if (line.rfind(".CA", 0) == 0)
            {
                const size_t comma = line.find(',');
                shown[std::stoi(line.substr(3, comma - 3))] = std::stoi(line.substr(comma + 1));
                reply += ".OK\r";
            }
        }
        return reply;
    });
    // Targets count from 1 here but sources from 0: target 3 on source 6 is routerTargets[2] on
    // routerSources[6]. In the same way the take of routerTargets[5] from routerSources[11] is
    // sent as ".CA6,11".
    ASSERT_TRUE(Until([&] { return routerTargets[2]->GetSource() == routerSources[6]; })) << TraceTail();
    QueueConnectRequest(nullptr, routerTargets[5], routerSources[11], nullptr);
    ASSERT_TRUE(Until([&] { return device->HasHeard(".CA6,11\r"); })) << TraceTail();
    ASSERT_TRUE(Until([&] { return routerTargets[5]->GetSource() == routerSources[11]; }, 50)) << TraceTail();
}

TEST_F(SerialRouterTest, Matrix4AnnouncesListsAndSwitches)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    using fe_escaped_frame::ECheck;
    auto frame = [](const std::vector<uint8_t>& message) {
        const std::vector<uint8_t> bytes = fe_escaped_frame::Encode(message, ECheck::Sum);
        return std::string(bytes.begin(), bytes.end());
    };
    // The router announces matrix 3 at the first keep-alive; asked for its crosspoints it lists
    // target 2 on source 5; a take it confirms with the same list.
    const std::string ask = frame({0x00, 0x57, 0x03, 0x00});
    bool announced = false;
    StartOnPty("X-Switch-StageTec nexus", B38400, [&](std::string& pending) {
        std::string reply;
        // A frame without content is the driver's keep-alive. The flag makes the router announce
        // itself once, since the keep-alive is not removed from `pending` and would otherwise be
        // found again at the next call.
        if (!announced && pending.find(frame({})) != std::string::npos)
        {
            announced = true;
            reply += frame({0x00, 0x02, 0x00, 0x03});
        }
        // The crosspoint message carries the source ahead of the target, both counted from 0:
        // 0x05, 0x02 is source 5 on target 2, and the take below with 0x0B, 0x05 is source 11 on
        // target 5.
        if (const size_t at = pending.find(ask); at != std::string::npos)
        {
            reply += frame({0x00, 0x0A, 0x03, 0x00, 0x00, 0x05, 0x02});
            pending.erase(0, at + ask.size());
        }
        const std::string take = frame({0x00, 0x0A, 0x03, 0x00, 0x00, 0x0B, 0x05});
        if (const size_t at = pending.find(take); at != std::string::npos)
        {
            reply += take;
            pending.erase(0, at + take.size());
        }
        // Keep-alives and other messages that nobody removes pile up in `pending`. Beyond 256
        // bytes all but the last 64 are dropped, which leaves room for a request that has arrived
        // in part to be completed.
        if (pending.size() > 256)
            pending.erase(0, pending.size() - 64);
        return reply;
    });
    ASSERT_TRUE(Until([&] { return routerTargets[2]->GetSource() == routerSources[5]; })) << TraceTail();
    QueueConnectRequest(nullptr, routerTargets[5], routerSources[11], nullptr);
    ASSERT_TRUE(Until([&] { return routerTargets[5]->GetSource() == routerSources[11]; })) << TraceTail();
}

TEST_F(RouterDriversStartupTest, Matrix5PacketsRetransmitRepeatAndSwitchOnLoopbackUdp)
{
    // The router lists target 2 on source 5 when asked; a take it confirms with the same list.
    matrix5_test::ScriptedMatrix5Router nexus({{2, 5}});
    ASSERT_NE(nexus.Port(), 0);
    const std::string key = "X-Switch-StageTec-Matrix5 nexus";
    WriteConnection(key, "127.0.0.1:" + std::to_string(nexus.Port()) + " (UDP)", router);
    auto connection = Start(key);
    ASSERT_TRUE(connection);
    // Plays the same part as Until in the pty tests: the router handles its datagrams at each
    // step, ahead of the condition.
    auto until = [&](const std::function<bool()>& done) {
        return Pump([&] {
            nexus.Serve();
            return done();
        }, 10);
    };
    ASSERT_TRUE(until([&] { return routerTargets[2]->GetSource() == routerSources[5]; })) << TraceTail();
    // By the time the crosspoint is in the model the driver must have sent at least one block
    // again, which shows that the loss was really played through and the result did not come from
    // an undisturbed exchange.
    EXPECT_GE(nexus.Retransmits(), 1) << "the lost requests came again";
    auto* driver = dynamic_cast<CSerial_XSwitch_StageTec_Matrix5*>(connection->GetItem());
    ASSERT_TRUE(driver && driver->IsPacketMode());
    ASSERT_TRUE(until([&] { return driver->IsItemOnline(); })) << TraceTail();
    QueueConnectRequest(nullptr, routerTargets[5], routerSources[11], nullptr);
    ASSERT_TRUE(until([&] { return routerTargets[5]->GetSource() == routerSources[11]; })) << TraceTail();
    // Target 5 from source 11 has to appear exactly once, even though blocks are repeated on this
    // link. A repeated take that was counted twice would make the list longer.
    EXPECT_EQ(nexus.Taken(), (std::vector<std::pair<uint16_t, uint16_t>>{{5, 11}}));
    EXPECT_TRUE(until([&] { return driver->GetSentSequences().empty(); })) << "every block acknowledged";
}

TEST_F(SerialRouterTest, AcosSynchronisesReportsAndSwitches)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    // Every message is acknowledged; asked for bus 1 index 3 the switcher reports source byte 6
    // (target 23 on source 5), and a take it reports back as the bus's new state.
    std::vector<std::vector<uint8_t>> heard;
    StartOnPty("X-Switch-Thomson-DD35 kayak", B38400, [&](std::string& pending) {
        std::string reply;
        // The payload starts at index 2 and its length is the second byte, with three framing
        // bytes around it. Payloads are recorded in `heard` without their framing, so the test can
        // compare their contents directly.
        while (pending.size() >= 2 && pending[0] == '\x02' && pending.size() >= static_cast<uint8_t>(pending[1]) + 3u)
        {
            const std::vector<uint8_t> payload(pending.begin() + 2, pending.begin() + 2 + static_cast<uint8_t>(pending[1]));
            pending.erase(0, payload.size() + 3);
            heard.push_back(payload);
            reply += '\x06';
            std::vector<uint8_t> report;
            // The source byte counts from 1: 6 stands for routerSources[5], and the take of
            // routerSources[11] is expected further down with 0x0C. A take is reported back with
            // its own bus, index and source bytes, and other messages are just acknowledged.
            if (payload == std::vector<uint8_t>{0x01, 0x03, 0x01, 0x03, 0x01})
                report = {0x01, 0x02, 0x01, 0x03, 0x06};
            else if (payload.size() == 5 && payload[0] == 0x01 && payload[1] == 0x01)
                report = {0x01, 0x02, payload[2], payload[3], payload[4]};
            const std::vector<uint8_t> frame = CSerial_XSwitch_Thomson_ACOS::Frame(report);
            if (!report.empty())
                reply.append(frame.begin(), frame.end());
        }
        // Removes one stray byte per call when the buffer does not start with 0x02, which is how
        // the acknowledgements sent by the driver are cleared away over several steps.
        if (!pending.empty() && pending[0] != '\x02')
            pending.erase(0, 1);
        return reply;
    }, {{"Label", 0}});  // the names as labels
    ASSERT_TRUE(Until([&] { return routerTargets[23]->GetSource() == routerSources[5]; }, 50)) << TraceTail();
    QueueConnectRequest(nullptr, routerTargets[5], routerSources[11], nullptr);
    ASSERT_TRUE(Until([&] { return routerTargets[5]->GetSource() == routerSources[11]; }, 50)) << TraceTail();
    EXPECT_NE(std::find(heard.begin(), heard.end(), std::vector<uint8_t>{0x01, 0x01, 0x00, 0x05, 0x0C}), heard.end());
    // The source names go out as labels once the synchronisation is through.
    ASSERT_TRUE(Until([&] {
        return std::find_if(heard.begin(), heard.end(), [](const std::vector<uint8_t>& p) {
                   return p.size() > 4 && p[0] == 0x02 && p[1] == 0x04;
               }) != heard.end();
    }, 50)) << TraceTail();
}

TEST_F(SerialRouterTest, MpkPanelsAreAddressedKeyedAndConfirmedByLamps)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    // The switcher gives panel identifier 1 the address 0x20 and polls it, each frame after FE 00
    // (a pty carries no breaks), until the panel announces itself. Its lamps then show bus 0 on
    // source 3; a bus key lights that bus with source 0, a source key lights the source on the
    // selected bus.
    int bus = 0;
    std::map<int, int> sources{{0, 3}};
    int calls = 0;
    bool announced = false;
    bool lampsDue = false;
    // The last byte makes the sum of all bytes 0 modulo 256. The prefix is built with an explicit
    // length because it contains a zero byte, at which a plain C string would end.
    const auto frame = [](std::vector<uint8_t> bytes) {
        uint8_t sum = 0;
        for (const uint8_t b : bytes)
            sum = static_cast<uint8_t>(sum + b);
        bytes.push_back(static_cast<uint8_t>(-sum));
        return std::string("\xFE\x00", 2) + std::string(bytes.begin(), bytes.end());
    };
    StartOnPty("X-Switch-Thomson-MPK dd30", B38400, [&](std::string& pending) {
        // Once the panel has announced itself its lamps are lit.
        if (!announced && pending.find(std::string("\x02\x20\x02\x05", 4)) != std::string::npos)
            announced = lampsDue = true;
        // Key answers: 02 20 05 11 01 key down checksum.
        for (size_t at; (at = pending.find(std::string("\x02\x20\x05\x11\x01", 5))) != std::string::npos &&
                        pending.size() >= at + 8;)
        {
            const int key = static_cast<uint8_t>(pending[at + 5]);
            if (pending[at + 6] == '\x01')
            {
                if (key >= 24)
                    bus = key - 24;
                else
                    sources[bus] = key;
                // A bus that was not selected before starts with source 0, while a known one keeps
                // its source, because try_emplace does not overwrite. The lamps sent afterwards
                // then have a source to show in either case.
                sources.try_emplace(bus, 0);
                lampsDue = true;
            }
            pending.erase(0, at + 8);
        }
        // Answers that are neither an announcement nor a key remain in the buffer. Only the last
        // 16 bytes are kept, enough for an eight-byte key answer of which a part is still to come.
        if (pending.size() > 64)
            pending.erase(0, pending.size() - 16);
        // Assigned again every 50th call until the panel has announced itself.
        if (!announced && calls++ % 50 == 0)
            return frame({0xFF, 0x07, 0x00, 0x00, 0x00, 0x00, 0x01, 0x20});
        // The exchange clears the flag as it is read, so a change lights the lamps once and the
        // following calls go back to plain polls. The frame names the source's lamp and the lamp
        // of the selected bus, the latter again as 24 plus the bus number.
        if (std::exchange(lampsDue, false))
            return frame({0x20, 0x07, 0x22, 0x02, static_cast<uint8_t>(sources[bus]), 0x01, static_cast<uint8_t>(24 + bus), 0x01});
        return std::string("\xFE\x00\x20\xFF", 4);
    });
    ASSERT_TRUE(Until([&] { return routerTargets[0]->GetSource() == routerSources[3]; })) << TraceTail();
    ASSERT_TRUE(Until([&] { return m_Connection->GetItem()->IsItemOnline(); })) << TraceTail();
    QueueConnectRequest(nullptr, routerTargets[1], routerSources[6], nullptr);
    ASSERT_TRUE(Until([&] { return routerTargets[1]->GetSource() == routerSources[6]; })) << TraceTail();
}

TEST_F(SerialRouterTest, VikinXStartsReportsAndSwitches)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    StartOnPty("X-Switch-NetworkVikinX vikinx", B19200, [](std::string& pending) {
        // Every command is answered by a line; the status request by target 2's source 6.
        std::string reply;
        // A command ends with an empty line. The loop header removes each one after it was
        // answered, so the next begins at position 0 and the prefix can be compared there. In "x
        // l1 6 2" the source comes before the target, both counted from 0.
        for (size_t end; (end = pending.find("\n\n")) != std::string::npos; pending.erase(0, end + 2))
            reply += pending.compare(0, 5, "s l1 ") == 0 ? "x l1 6 2\n" : "ok\n";
        return reply;
    });
    ASSERT_TRUE(Until([&] { return routerTargets[2]->GetSource() == routerSources[6]; }, 100)) << TraceTail();
    QueueConnectRequest(nullptr, routerTargets[4], routerSources[9], nullptr);
    // The take is checked on the wire alone. The fake router replies "ok" and goes on reporting
    // target 2, so nothing it says would name target 4.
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
        // Searching for the complete poll leaves a partial one in place. Whatever stands ahead of
        // a poll, including a take, is removed along with it and gets no answer.
        for (size_t at; (at = pending.find(poll)) != std::string::npos; pending.erase(0, at + poll.size()))
            reply += p1n::Encode("UD1,(3,0,7,0)");
        return reply;
    });
    // Numbers count from 1: destination 3 from source 7 is routerTargets[2] on routerSources[6],
    // and the take of routerTargets[4] from routerSources[9] goes out as (5,10).
    ASSERT_TRUE(Until([&] { return routerTargets[2]->GetSource() == routerSources[6]; }, 100)) << TraceTail();
    QueueConnectRequest(nullptr, routerTargets[4], routerSources[9], nullptr);
    ASSERT_TRUE(Until([&] { return device->HasHeard(p1n::Encode("IS1,(5,10)")); }, 100)) << TraceTail();
}

/// A Kramer switcher of 4 outputs on each layer, output 2 showing source 5; a switch is answered
/// with its report. Silent while `answering` is false.
ScriptedDevice::Answer KramerSwitcher(const bool& answering)
{
    // The flag is captured by reference so that a test can silence the device while it runs. The
    // variable therefore has to live as long as the device is served.
    return [&answering](std::string& pending) {
        std::string reply;
        // Commands are four bytes each. The loop header removes them even when the device is
        // silent, so commands sent during the silence are lost and not answered later.
        for (; pending.size() >= 4; pending.erase(0, 4))
        {
            const auto byte = [&](size_t i) { return static_cast<uint8_t>(pending[i]); };
            if (!answering)
                continue;
            switch (byte(0))
            {
            // A reply starts with the command byte plus 0x40, and the numbers behind it have the
            // top bit set. A status request for output 2 arrives with 0x82 and is answered with
            // 0x85 for source 5, while other outputs show 0x80. A switch is returned with its own
            // source and output bytes.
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
    };
}

TEST_F(SerialRouterTest, KramerIsDiscoveredPolledSwitchedAndLostWhenSilent)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    bool answering = true;
    StartOnPty("X-Switch-Kramer-VS1604 kramer", B9600, KramerSwitcher(answering));
    auto driver = [&] { return dynamic_cast<CSerial_XSwitch_Kramer_VS1604*>(m_Connection->GetItem()); };
    ASSERT_TRUE(Until([&] { return routerTargets[2]->GetSource() == routerSources[5]; }, 100)) << TraceTail();
    ASSERT_TRUE(driver());
    // Checked before the device goes silent, so the communication problem awaited at the end is a
    // change of state and not how the driver started.
    EXPECT_TRUE(driver()->IsItemOnline());
    QueueConnectRequest(nullptr, routerTargets[3], routerSources[6], nullptr);
    // The source comes ahead of the output: 0x86 is source 6 and 0x83 is output 3, both with the
    // top bit set and counted from 0 like the model's indices.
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
        // The text lies between the start byte at index 0 and 0x03. "ST" gets the fixed report,
        // and any other text comes back unchanged, which for "SEO05I10" is the confirmation the
        // last wait needs. Output 5 and input 10 count from 1 for routerTargets[4] and
        // routerSources[9].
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
    // The table is indexed from 0 and holds input numbers counted from 1, with 0 for no input.
    // Output 3 on input 6 is therefore entry 2 with value 6, shown in the model as
    // routerSources[5].
    table[2] = 6;
    StartOnPty("X-Switch-ETL etl", B9600, [&](std::string& pending) {
        std::string reply;
        // One more byte follows the closing brace, so a frame is complete only when that byte is
        // there too, and both are removed with it.
        for (size_t end; (end = pending.find('}')) != std::string::npos && end + 1 < pending.size();
             pending.erase(0, end + 2))
        {
            const std::string text = pending.substr(1, end - 1);
            // "B^S,005,010" is 11 characters long, with the output at position 4 and the input at
            // position 8, so it sets entry 4 to 10. The whole table is then sent in reply to
            // whatever command came, starting as "01STATUS:0,0,6,0,0,0".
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
        // The decoder is kept outside the lambda and remembers a frame that has arrived in part.
        // That is why all bytes can be fed to it and `pending` emptied at the end of each call.
        for (const char c : pending)
        {
            if (decoder.Push(static_cast<uint8_t>(c)) != dle_frame::Decoder::Event::Frame)
                continue;
            const std::vector<uint8_t> data(decoder.Data().begin(), decoder.Data().end());
            reply += "\x10\x06";
            // The last two bytes are destination and source, counted from 0: 2, 6 is
            // routerTargets[2] on routerSources[6]. A connect is answered with the same four bytes
            // under command 0x04, so the model takes over what the router confirmed.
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

TEST_F(SerialRouterTest, NetworkReportsPollsAndSwitches)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    // Video level 3: the status request is answered by target 2 from source 6, a take by itself.
    StartOnPty("X-Switch-Network network", B19200, [](std::string& pending) {
        std::string reply;
        // With Identifier 3 the level's status request begins with 0xC3 and its take with 0xA3.
        // The first is two bytes long and the second three, so a take of which two bytes have come
        // waits for the third. Bytes of another kind are dropped singly until a known one leads.
        for (; pending.size() >= 2; )
        {
            const auto first = static_cast<uint8_t>(pending[0]);
            if (first == 0xC3)
            {
                reply += std::string{'\xA3', '\x02', '\x06'};
                pending.erase(0, 2);
            }
            else if (first == 0xA3 && pending.size() >= 3)
            {
                reply += pending.substr(0, 3);
                pending.erase(0, 3);
            }
            else if (first == 0xA3)
                break;
            else
                pending.erase(0, 1);
        }
        return reply;
    }, {{"Layer-00/Identifier", 3}, {"Layer-00/Type", 0}});
    ASSERT_TRUE(Until([&] { return routerTargets[2]->GetSource() == routerSources[6]; }, 100)) << TraceTail();
    QueueConnectRequest(nullptr, routerTargets[4], routerSources[9], nullptr);
    // Target 4 and source 9 follow the command byte directly, counted from 0. The fake router
    // returns these three bytes as its confirmation, which brings the take into the model.
    ASSERT_TRUE(Until([&] { return device->HasHeard(std::string{'\xA3', '\x04', '\x09'}); }, 100)) << TraceTail();
    ASSERT_TRUE(Until([&] { return routerTargets[4]->GetSource() == routerSources[9]; }, 100)) << TraceTail();
}

/// An NTI switch: the full status tells output 3 from input 7, a connect is confirmed by its
/// report, every other command answered "ok". Silent while `answering` is false.
ScriptedDevice::Answer NtiSwitch(const bool& answering)
{
    return [&answering](std::string& pending) {
        std::string reply;
        // Lines are removed from the buffer even while the switch is silent, so nothing sent in
        // that time is answered later. "CS 05,10" is eight characters long, with the output at
        // position 3 and the input at position 6, and comes back as "pc05:10".
        for (size_t end; (end = pending.find('\r')) != std::string::npos; pending.erase(0, end + 1))
        {
            const std::string line = pending.substr(0, end);
            if (!answering)
                continue;
            if (line == "SX")
                reply += "pc03:07\r\n";
            else if (line.rfind("CS ", 0) == 0 && line.size() == 8)
                reply += "pc" + line.substr(3, 2) + ":" + line.substr(6, 2) + "\r\n";
            else
                reply += "ok\r\n";
        }
        return reply;
    };
}

TEST_F(SerialRouterTest, NtiReportsSwitchesAndIsRestartedWhenSilent)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    bool answering = true;
    StartOnPty("X-Switch-NTI nti", B9600, NtiSwitch(answering));
    auto driver = [&] { return dynamic_cast<CSerial_XSwitch_NTI*>(m_Connection->GetItem()); };
    // Ports count from 1: "pc03:07" is routerTargets[2] on routerSources[6], and the take of
    // routerTargets[4] from routerSources[9] is sent as "CS 05,10".
    ASSERT_TRUE(Until([&] { return routerTargets[2]->GetSource() == routerSources[6]; }, 100)) << TraceTail();
    QueueConnectRequest(nullptr, routerTargets[4], routerSources[9], nullptr);
    ASSERT_TRUE(Until([&] { return device->HasHeard("CS 05,10\r"); }, 100)) << TraceTail();
    ASSERT_TRUE(Until([&] { return routerTargets[4]->GetSource() == routerSources[9]; }, 100)) << TraceTail();
    answering = false;
    // The driver is fetched again and checked for null at each step, because the item may be
    // replaced when the connection is restarted. The wait after this one uses steps of 500 ms so
    // that the fake clock reaches the timeout sooner.
    ASSERT_TRUE(Until([&] { return driver() && driver()->HasCommProblem(); }, 100)) << TraceTail();
    ASSERT_TRUE(Until([&] { return m_Trace.Text().find("*** NTI connection timeout...") != std::string::npos; }, 500))
        << TraceTail();
}

/// An ARMI router of 24 targets, target t from source (t + 1) % 24 at first: an interrogation is
/// answered with the target's source, a connect changes it and is answered with itself;
/// `framed` wraps and unwraps the messages.
ScriptedDevice::Answer ArmiRouter(bool framed)
{
    // Held by a shared pointer so that copies of the returned function work on one table and a
    // take stays in effect. The offset of one gives each target a source different from its own
    // number, and target 23 wraps round to source 0.
    auto table = std::make_shared<std::vector<uint8_t>>();
    for (int t = 0; t < router_loopback_test::kSlots; ++t)
        table->push_back(static_cast<uint8_t>((t + 1) % router_loopback_test::kSlots));
    return [framed, table](std::string& pending) {
        std::string reply;
        // Moves the next complete message out of `pending` and returns false when there is none.
        // Without framing, bytes below 0x90 are skipped until a command byte leads, and then five
        // bytes are needed.
        auto take = [&](std::vector<uint8_t>& message) {
            if (!framed)
            {
                while (!pending.empty() && static_cast<uint8_t>(pending[0]) < 0x90)
                    pending.erase(0, 1);
                if (pending.size() < 5)
                    return false;
                message.assign(pending.begin(), pending.begin() + 5);
                pending.erase(0, 5);
                return true;
            }
            const size_t end = pending.find('\x03');
            if (end == std::string::npos)
                return false;
            message.clear();
            // Starts at 1 to leave out the start byte. After 0x10 the next byte is taken with bit
            // 0x20 flipped back, and `i` moves past it. The checksum comes through as a last,
            // sixth byte that the router does not look at.
            for (size_t i = 1; i < end; ++i)
                message.push_back(pending[i] == '\x10' ? static_cast<uint8_t>(pending[++i] ^ 0x20) : static_cast<uint8_t>(pending[i]));
            pending.erase(0, end + 1);
            return true;
        };
        for (std::vector<uint8_t> m; take(m);)
        {
            if (m.size() < 5 || m[2] >= table->size())
                continue;
            // Only a message that begins with 0x90 changes the table. Either kind is then answered
            // with 0x90 and the target's current source, so a connect gets itself back and an
            // interrogation learns the state.
            if (m[0] == 0x90)
                (*table)[m[2]] = m[4];
            const CSerial_XSwitch_Studer_ARMI::Message answer{0x90, m[1], m[2], 0, (*table)[m[2]]};
            if (!framed)
            {
                reply.append(answer.begin(), answer.end());
                continue;
            }
            // The router's frames escape the control bytes as well as the framing bytes.
            uint8_t sum = 0;
            reply += '\x02';
            // The loop runs one step beyond the message to add the checksum, the negated sum of
            // the five bytes. For target 23 on source 0, with a second byte of 0, the sum is 0xA7
            // and the checksum 0x59.
            for (size_t i = 0; i <= answer.size(); ++i)
            {
                const uint8_t b = i < answer.size() ? answer[i] : static_cast<uint8_t>(-sum);
                sum = static_cast<uint8_t>(sum + b);
                // A byte with one of these values is sent as 0x10 and the value with bit 0x20
                // flipped, so source 3 goes out as 0x10, 0x23. Sent bare, 0x03 would end the frame
                // early. The checksum is escaped by the same rule.
                if (b == 0x02 || b == 0x03 || b == 0x05 || b == 0x06 || b == 0x10 || b == 0x15 || b == 0x16 || b == 0x1B)
                    reply += {'\x10', static_cast<char>(b ^ 0x20)};
                else
                    reply += static_cast<char>(b);
            }
            reply += '\x03';
        }
        return reply;
    };
}

class StuderArmiTest : public SerialRouterTest
{
protected:
    // Shared body of the plain and the framed test, which differ in the row's key and in the
    // router's framing. A skip returns from this method only, which is enough because the tests do
    // nothing after the call.
    void SweepAndSwitch(bool framed)
    {
        if (!transport_test::SocatPair::IsInstalled())
            GTEST_SKIP() << "socat is not installed";
        StartOnPty(framed ? "X-Switch-Studer-FramedARMI armi" : "X-Switch-Studer-ARMI armi", B115200, ArmiRouter(framed));
        // Target 23 is the last entry of the router's table, so its source is awaited as the sign
        // that the sweep is through. Target 2 is then checked without waiting and relies on having
        // been read before it.
        ASSERT_TRUE(Until([&] { return routerTargets[23]->GetSource() == routerSources[0]; })) << TraceTail();
        EXPECT_EQ(routerTargets[2]->GetSource(), routerSources[3]);
        QueueConnectRequest(nullptr, routerTargets[4], routerSources[9], nullptr);
        ASSERT_TRUE(Until([&] { return routerTargets[4]->GetSource() == routerSources[9]; })) << TraceTail();
    }
};

TEST_F(StuderArmiTest, PlainSweepsAndSwitches) { SweepAndSwitch(false); }
TEST_F(StuderArmiTest, FramedSweepsAndSwitches) { SweepAndSwitch(true); }

TEST_F(SerialRouterTest, StuderTdm56SweepsAndSwitches)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    // Every command is answered and acknowledged: target t shows router source t + 1 until
    // switched.
    std::vector<int> table(56);
    // The router has 56 targets, more than the test's layer has slots. Numbers count from 0, so
    // target 3 shows source 4, which is routerSources[4] in the model.
    for (int t = 0; t < 56; ++t)
        table[static_cast<size_t>(t)] = t + 1;
    StartOnPty("X-Switch-Studer-TDM56 tdm", B9600, [&](std::string& pending) {
        std::string reply;
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
        {
            const std::string text = pending.substr(0, end);
            unsigned target = 0, source = 0;
            // Numbers are hexadecimal both ways, so target 10 is answered with "<==  A,B". The
            // take is tried first. An interrogation fails this pattern at its question mark,
            // before any number is read, and so reaches the second one.
            if (std::sscanf(text.c_str(), "\rcnx %x,%x", &target, &source) == 2 && target < table.size())
                table[target] = static_cast<int>(source);
            else if (std::sscanf(text.c_str(), "\rcnx? %x", &target) == 1 && target < table.size())
            {
                char line[32];
                std::snprintf(line, sizeof line, "<==  %X,%X\n", target, static_cast<unsigned>(table[target]));
                reply += line;
            }
            // Sent after each line, whether it was a take, an interrogation or something else. A
            // take gets nothing besides this, so the new source reaches the model through the
            // acknowledgement or a later interrogation.
            reply += "ACK\n\r";
        }
        return reply;
    });
    ASSERT_TRUE(Until([&] { return routerTargets[3]->GetSource() == routerSources[4]; }, 50)) << TraceTail();
    QueueConnectRequest(nullptr, routerTargets[5], routerSources[9], nullptr);
    ASSERT_TRUE(Until([&] { return device->HasHeard("\rcnx 5,9\n"); }, 50)) << TraceTail();
    ASSERT_TRUE(Until([&] { return routerTargets[5]->GetSource() == routerSources[9]; }, 50)) << TraceTail();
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
            // Searched for within the line and not compared with it, because lines that end in
            // "\r\n" leave their line feed at the front of the next one.
            if (line.find("show connections raw") != std::string::npos)
                reply += "A03:A07\r\n";
            reply += "apcon> ";
        }
        return reply;
    });
    // The switch speaks first. The password prompt is sent only after the user name has been
    // heard, so the driver has to follow the dialogue step by step.
    device.Say("\r\nlogin: ");
    ASSERT_TRUE(Pump([&] { return device.HasHeard("operator\r\n"); }, 10)) << TraceTail();
    device.Say("password: ");
    ASSERT_TRUE(Pump([&] { return device.HasHeard("Tr0ub4dor\r\n"); }, 10)) << TraceTail();
    ASSERT_TRUE(Pump([&] {
        device.Serve();
        return routerTargets[2]->GetSource() == routerSources[7];
    }, 100)) << TraceTail();
    // Targets count from 1 and sources from 0: the listed A03:A07 is routerTargets[2] on
    // routerSources[7]. The command names the source first, so routerTargets[9] from
    // routerSources[5] is sent as A05A10.
    QueueConnectRequest(nullptr, routerTargets[9], routerSources[5], nullptr);
    ASSERT_TRUE(Pump([&] { return device.HasHeard("connect simplex A05A10\r"); }, 50)) << TraceTail();
    EXPECT_EQ(m_Trace.Text().find("Tr0ub4dor"), std::string::npos) << "the password is never traced";
}

// ---- Kramer, PESA video and NTI together -----------------------------------------------------

/// A PESA video router of 512 targets over PERC2: target number t shows source number t + 5 for
/// t up to 24 and none beyond until switched; a connect changes it, status requests are answered.
ScriptedDevice::Answer PesaVideoRouter()
{
    // The reader and the table sit behind shared pointers, so copies of the returned function
    // continue with the same half-read message and the same crosspoints.
    auto reader = std::make_shared<perc2::Reader>(CSerial_XSwitch_Pesa_Perc2PhysicalVideo::kBufferSize);
    // 513 entries because targets count from 1 and entry 0 stays unused. Target 3 starts on source
    // 8, which the model shows as videoTargets[2] on videoSources[7].
    auto table = std::make_shared<std::vector<uint16_t>>(513, 0);
    for (uint16_t t = 1; t <= router_loopback_test::kSlots; ++t)
        (*table)[t] = static_cast<uint16_t>(t + 5);
    return [reader, table](std::string& pending) {
        using EOpcode = CSerial_XSwitch_Pesa_Perc2PhysicalVideo::EOpcode;
        std::string reply;
        for (const char c : pending)
        {
            if (reader->Push(static_cast<uint8_t>(c)) != perc2::Reader::EEvent::Message)
                continue;
            const std::span<const uint8_t> payload = reader->Payload();
            const auto opcode = static_cast<EOpcode>(reader->Command());
            // The target is read at offset 8 and the source at offset 10, two bytes each, hence
            // the minimum of 12 bytes. A target number beyond the table is ignored. Nothing is
            // sent back here, and the change shows in the next status answer.
            if (opcode == EOpcode::SyncConnect && payload.size() >= 12 && perc2::ReadU16(payload, 8) < table->size())
                (*table)[perc2::ReadU16(payload, 8)] = perc2::ReadU16(payload, 10);
            if (opcode != EOpcode::RequestSources || payload.size() < 5)
                continue;
            const uint16_t first = perc2::ReadU16(payload, 3);
            std::vector<uint8_t> answer{0};
            std::vector<uint8_t> sources;
            uint16_t count = 0;
            // Stops at the requested count or at the end of the table, whichever comes first. A
            // request for 100 targets from 500 on yields the 13 targets 500 to 512.
            for (uint32_t t = first; t < table->size() && count < perc2::ReadU16(payload, 1); ++t, ++count)
                perc2::AppendU16(sources, (*table)[t]);
            // The header is put together after the loop because it carries the number of sources
            // really collected, which can be smaller than the number asked for.
            perc2::AppendU16(answer, count);
            perc2::AppendU16(answer, first);
            answer.insert(answer.end(), sources.begin(), sources.end());
            const std::vector<uint8_t> message = perc2::Encode(static_cast<uint32_t>(EOpcode::Sources), answer);
            reply.append(message.begin(), message.end());
        }
        pending.clear();
        return reply;
    };
}

// One configuration with a Kramer on a pty pair, an NTI and a PESA video router on loopback TCP:
// each reports its crosspoints into its layer, carries an engine take, and a silent device shows
// lost communication.
TEST_F(RouterDriversStartupTest, KramerPesaVideoAndNtiRunInOneConfiguration)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    // The third device needs a layer of its own, with targets and sources placed in the same slots
    // as those of the fixture's router and house layers. Separate layers let the test tell which
    // device a crosspoint came from.
    CmLayer* video = MakeLayer("Video");
    std::vector<CmSignal*> videoTargets, videoSources;
    for (int i = 0; i < router_loopback_test::kSlots; ++i)
    {
        videoTargets.push_back(Place(MakeSignal("VT" + std::to_string(i + 1)), video, i, true));
        videoSources.push_back(Place(MakeSignal("VS" + std::to_string(i + 1)), video, i, false));
    }
    transport_test::SocatPair pty;
    ASSERT_TRUE(pty.Ready());
    TcpServer ntiServer, pesaServer;
    WriteConnection("X-Switch-Kramer-VS1604 kramer", pty.Device(0), router);
    WriteConnection("X-Switch-NTI nti", "127.0.0.1:" + std::to_string(ntiServer.Port()) + " (TCP)", house);
    WriteConnection("X-Switch-Pesa-Perc2-Physical-Video pesa", "127.0.0.1:" + std::to_string(pesaServer.Port()) + " (TCP)",
                    video);
    WriteNumber("X-Switch-Pesa-Perc2-Physical-Video pesa", "Target Count", 0);
    auto kramer = Start("X-Switch-Kramer-VS1604 kramer");
    auto nti = Start("X-Switch-NTI nti");
    auto pesa = Start("X-Switch-Pesa-Perc2-Physical-Video pesa");
    ASSERT_TRUE(kramer && nti && pesa);
    const int kramerFd = OpenController(pty.Device(1));
    ASSERT_GE(kramerFd, 0);
    std::unique_ptr<TcpPeer> ntiPeer, pesaPeer;
    ASSERT_TRUE(Pump([&] {
        // A peer that has been accepted is left alone. Without the check, the next step would
        // replace it with the null result of an Accept that found no further connection.
        if (!ntiPeer)
            ntiPeer = ntiServer.Accept(std::chrono::milliseconds(20));
        if (!pesaPeer)
            pesaPeer = pesaServer.Accept(std::chrono::milliseconds(20));
        return ntiPeer && pesaPeer;
    }, 10)) << TraceTail();
    // These flags are captured by reference in the scripted devices, so they are declared ahead of
    // them and can be switched off later, one device at a time.
    bool kramerAnswering = true, ntiAnswering = true;
    ScriptedDevice kramerDevice(kramerFd, KramerSwitcher(kramerAnswering));
    ScriptedDevice ntiDevice(ntiPeer->Fd(), NtiSwitch(ntiAnswering));
    ScriptedDevice pesaDevice(pesaPeer->Fd(), PesaVideoRouter());
    // All three devices are served at each step, whatever is being waited for. Leaving one out
    // would make it look silent to its driver and bring up a communication problem the test did
    // not intend.
    auto until = [&](const std::function<bool()>& done) {
        return Pump([&] {
            kramerDevice.Serve();
            ntiDevice.Serve();
            pesaDevice.Serve();
            return done();
        }, 100);
    };

    // The devices' reports reach the model.
    ASSERT_TRUE(until([&] {
        // The three scripts start with different sources for target index 2, namely 5, 6 and 7, so
        // a report that went into the wrong layer would not satisfy this condition.
        return routerTargets[2]->GetSource() == routerSources[5] && houseTargets[2]->GetSource() == houseSources[6] &&
               videoTargets[2]->GetSource() == videoSources[7];
    })) << TraceTail();
    // Engine takes reach the devices, and their confirmations the model.
    QueueConnectRequest(nullptr, routerTargets[3], routerSources[6], nullptr);
    QueueConnectRequest(nullptr, houseTargets[4], houseSources[9], nullptr);
    QueueConnectRequest(nullptr, videoTargets[5], videoSources[10], nullptr);
    // The takes are queued together and awaited together, so the three drivers have to work on
    // their requests side by side. Target and source differ for each layer, as with the reports
    // above.
    ASSERT_TRUE(until([&] {
        return routerTargets[3]->GetSource() == routerSources[6] && houseTargets[4]->GetSource() == houseSources[9] &&
               videoTargets[5]->GetSource() == videoSources[10];
    })) << TraceTail();
    EXPECT_TRUE(kramerDevice.HasHeard(std::string{'\x01', '\x86', '\x83', '\x81'}));
    EXPECT_TRUE(ntiDevice.HasHeard("CS 05,10\r"));
    EXPECT_TRUE(pesa->GetItem()->IsItemOnline());
    // Silent devices show lost communication; the other one stays online.
    ntiAnswering = false;
    kramerAnswering = false;
    // The third device goes on answering during this wait, since `until` still serves it. That is
    // what gives the following check of its online state a meaning.
    ASSERT_TRUE(until([&] { return nti->GetItem()->HasCommProblem() && kramer->GetItem()->HasCommProblem(); })) << TraceTail();
    EXPECT_TRUE(pesa->GetItem()->IsItemOnline());
    // Looks through the trace captured over the whole test, so the text must not have appeared at
    // any earlier stage either.
    EXPECT_EQ(m_Trace.Text().find("is not available"), std::string::npos);
    ::close(kramerFd);
}

}  // namespace router_drivers_startup_test
