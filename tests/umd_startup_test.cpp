// The display drivers through the program's own start-up, on the example studio:
//
// - its TSL 5.0 connection sends the Video targets over UDP to a loopback port, and a Quartz
//   take shows on the display of the switched target;
// - two TSL 3.1 connections of the program talk over a socat pty pair at "38400,E,8,1": the
//   sender shows a Video target, the receiver writes the text into label 8 of its inbound signal
//   and the tally into its GPIs;
// - the tsl-umd-v5 package (tests/interop, installed with `npm ci`) decodes the program's TSL 5.0
//   packets on its UDP and TCP listeners, and its sendTallyUDP and sendTallyTCP set label 8 of
//   the program's inbound signals.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/example_studio.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/network_transport.h"
#include "comm/tcp_listener.h"
#include "comm/transport_test_support.h"
#include "core/test_support.h"
#include "document/matrix_document.h"
#include "drivers/displays/tsl_umd.h"
#include "model/gpi_seam.h"
#include "platform/guid.h"
#include "platform/settings_store.h"
#include "studio_test_support.h"

namespace umd_startup_test {

using Clock = std::chrono::steady_clock;
using studio_test::WaitFor;

/// A UDP socket on a free loopback port that collects the TSL 5.0 packets sent to it.
class UdpReceiver
{
public:
    uint16_t Port() const { return m_Socket.Port(); }
    /// Waits until a packet for display `index` carries `text`.
    bool WaitForDisplay(uint16_t index, const std::string& text)
    {
        return WaitFor([&] {
            uint8_t packet[600];
            const ssize_t n = m_Socket.Receive(packet, sizeof packet);
            if (n < 12)
                return false;
            const auto word = [&](int at) { return static_cast<uint16_t>(packet[at] | (packet[at + 1] << 8)); };
            const size_t length = word(10);
            return word(6) == index && 12 + length <= static_cast<size_t>(n) &&
                   std::string(reinterpret_cast<char*>(packet + 12), length) == text;
        });
    }

private:
    studio_test::UdpSocket m_Socket;
};

/// The RSNs of the example configuration's signals by name.
std::map<std::string, std::string> SignalIds(const std::filesystem::path& dataRoot, const std::filesystem::path& file)
{
    CMatrix_Document::SOptions options;
    options.dataRoot = dataRoot;
    CMatrix_Document document(options);
    std::map<std::string, std::string> ids;
    if (!document.OnOpenDocument(file))
        return ids;
    for (CMatrix_Component* element : document.GetMatrix().GetSignals())
        if (auto* signal = static_cast<CmSignal*>(element))
            ids[signal->GetName()] = signal->GetRsn().Format();
    document.OnCloseDocument();
    return ids;
}

/// Writes a connection of the example's settings: its name, port and settings (numbers as "#n").
void WriteConnection(const std::filesystem::path& settingsFile, const std::string& name, const std::string& port,
                     const std::map<std::string, std::string>& settings)
{
    platform::SettingsStore store(settingsFile);
    const std::string key = ConnectionKeyPath(name);
    example_studio::WriteConnection(store, key, name, port, platform::ToString(platform::NewGuid(), true), false);
    for (const auto& [setting, value] : settings)
    {
        if (!value.empty() && value[0] == '#')
            store.SetDword(key, setting, static_cast<uint32_t>(std::stol(value.substr(1))));
        else
            store.SetString(key, setting, value);
    }
    EXPECT_FALSE(store.Flush());
}

/// Label 8 of a signal of the running configuration.
std::string Label8(studio_test::StudioRun& run, const std::string& name)
{
    CmSignal* signal = run.Signal(name);
    return signal ? signal->GetLabel(8, false) : std::string("<no signal>");
}

bool InputSet(studio_test::StudioRun& run, uint32_t number)
{
    return run.Shell().Document()->LookupGpiState(eeGpiTable_Inputs, number)->IsSet() != 0;
}

TEST(UmdStartup, Tsl31OverAPtyPairAndTheExampleTsl50DisplaysFollowATake)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    transport_test::SocatPair pair;
    ASSERT_TRUE(pair.Ready());
    UdpReceiver displays;
    ASSERT_NE(displays.Port(), 0);

    studio_test::StudioRun run;
    example_studio::SOptions options = app_test::FreePortExampleOptions();
    options.tslPort = displays.Port();
    example_studio::SResult example;
    ASSERT_TRUE(run.WriteExample(options, example));
    const auto ids = SignalIds(run.DataRoot(), example.configuration);
    ASSERT_FALSE(ids.empty());
    const std::string sender = "TSL-UMDs on Studio Sender";
    const std::string receiver = "TSL-UMDs on Studio Receiver";
    // The sender's idle tally word lights tallies 1 and 3; the receiver's tally GPIs start at 100.
    WriteConnection(example.settingsFile, sender, pair.Device(0),
                    {{"Port Settings", "38400,E,8,1"}, {"ID-02", ids.at("Video Out 03")}, {"TallyMap-Idle", "#5"}});
    WriteConnection(example.settingsFile, receiver, pair.Device(1),
                    {{"Port Settings", "38400,E,8,1"}, {"Inbound-ID-0002", ids.at("Audio Out 05")}, {"GPI-Tally-Base", "#100"}});

    ASSERT_TRUE(run.Start());
    EXPECT_TRUE(displays.WaitForDisplay(2, "Video Out 03")) << "the example's TSL 5.0 display of the third target";
    EXPECT_TRUE(WaitFor([&] { return Label8(run, "Audio Out 05") == "Video Out 03"; }))
        << "label 8 is " << Label8(run, "Audio Out 05");
    EXPECT_TRUE(WaitFor([&] { return InputSet(run, 108) && InputSet(run, 110); })) << "tallies 1 and 3 of display 2";
    EXPECT_FALSE(InputSet(run, 109));
    EXPECT_FALSE(InputSet(run, 111));

    ASSERT_TRUE(studio_test::TakeOverQuartz(options.quartzPort));
    EXPECT_TRUE(displays.WaitForDisplay(2, "Video In 07")) << "the display shows the new source";
    EXPECT_TRUE(WaitFor([&] { return Label8(run, "Audio Out 05") == "Video In 07"; }))
        << "label 8 is " << Label8(run, "Audio Out 05");
    EXPECT_EQ(run.Stop(), kExitClean);
}

// ---- tsl-umd-v5 -------------------------------------------------------------------------------

/// One decoded packet as the peer prints it.
struct SDecoded
{
    int index = -1;
    int rh = -1;
    int text = -1;
    int lh = -1;
    int brightness = -1;
    int controlData = -1;
    std::string label;
};

std::optional<SDecoded> ParseMessage(const std::string& line)
{
    std::istringstream in(line);
    std::string word;
    SDecoded decoded;
    if (!(in >> word) || word != "message" ||
        !(in >> decoded.index >> decoded.rh >> decoded.text >> decoded.lh >> decoded.brightness >> decoded.controlData))
        return std::nullopt;
    std::getline(in >> std::ws, decoded.label);
    return decoded;
}

/// Reads the peer's lines until a packet for `index` arrives.
std::optional<SDecoded> WaitForPacket(test_support::ChildProcess& peer, int index)
{
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline)
    {
        const std::optional<std::string> line = peer.ReadLine(std::chrono::seconds(1));
        if (!line)
            continue;
        if (std::optional<SDecoded> decoded = ParseMessage(*line); decoded && decoded->index == index)
            return decoded;
    }
    return std::nullopt;
}

/// Whether a TCP connect to the loopback port is taken, and what the connection's item is: why
/// a peer's tally sent over TCP may not have arrived.
std::string ListenerState(uint16_t port, const std::string& connectionName)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    std::shared_ptr<CConnection> connection = CConnection::FindConnection(connectionName);
    CSerial_AdminItem* item = connection ? connection->GetItem() : nullptr;
    return std::string("port ") + (taken ? "accepts" : "refuses") + ", connection " +
           (connection ? "found" : "missing") + ", item " + (item ? item->GetPortText() : "none");
}

TEST(UmdStartup, TslUmdV5DecodesOurPacketsAndItsTalliesSetOurLabels)
{
    // The peer binds its ports only after `npm ci`, and another process may take one of them in
    // between: a peer that ends before "ready" is started again on other ports.
    uint16_t udpPort = 0;
    uint16_t tcpPort = 0;
    std::unique_ptr<test_support::ChildProcess> peer;
    for (int attempt = 0; attempt < 3 && !peer; ++attempt)
    {
        udpPort = app_test::FreeLoopbackPort();  // the same number is free for UDP too
        tcpPort = app_test::FreeLoopbackPort();
        ASSERT_TRUE(udpPort && tcpPort);
        auto started = std::make_unique<test_support::ChildProcess>(
            std::vector<std::string>{"/bin/bash", test_support::SourceDir() + "/tests/interop/run-node.sh",
                                     "tsl5_peer.js", std::to_string(udpPort), std::to_string(tcpPort)});
        if (started->IsRunning() && started->ReadLine(std::chrono::seconds(120)).value_or("") == "ready")
            peer = std::move(started);
    }
    ASSERT_TRUE(peer) << "npm ci or node failed";
    const uint16_t listenPort = app_test::FreeLoopbackPort();
    ASSERT_NE(listenPort, 0);

    studio_test::StudioRun run;
    example_studio::SOptions options = app_test::FreePortExampleOptions();
    options.tslPort = udpPort;
    example_studio::SResult example;
    ASSERT_TRUE(run.WriteExample(options, example));
    const auto ids = SignalIds(run.DataRoot(), example.configuration);
    ASSERT_FALSE(ids.empty());
    {
        // The example's UDP displays: idle word 0xF9 (right 1, text 2, left 3, brightness 3), and
        // an inbound display 7.
        platform::SettingsStore store(example.settingsFile);
        store.SetDword(example.tslKey, "TallyMap-Idle", 0xF9);
        store.SetString(example.tslKey, "Inbound-ID-0007", ids.at("Video Out 08"));
        ASSERT_FALSE(store.Flush());
    }
    const std::string tcpName = "TSL-50-UMDs on 127.0.0.1:" + std::to_string(tcpPort);
    WriteConnection(example.settingsFile, tcpName, "127.0.0.1:" + std::to_string(tcpPort),
                    {{"ID-40", ids.at("Video Out 02")}, {"TallyMap-Idle", "#230"}});  // 0xE6: 2, 1, 2, 3
    const std::string listenName = "TSL-50-UMDs on :" + std::to_string(listenPort);
    WriteConnection(example.settingsFile, listenName, ":" + std::to_string(listenPort) + " (TCP) for 127.0.0.1",
                    {{"Inbound-ID-0003", ids.at("Audio Out 01")}});
    ASSERT_TRUE(run.Start());

    // Decoded by its UDP listener (one unframed packet per datagram) and its TCP listener (DLE/STX).
    const std::optional<SDecoded> udp = WaitForPacket(*peer, 0);
    ASSERT_TRUE(udp.has_value());
    EXPECT_EQ(udp->label, "Video Out 01");
    EXPECT_EQ((std::vector<int>{udp->rh, udp->text, udp->lh, udp->brightness, udp->controlData}),
              (std::vector<int>{1, 2, 3, 3, 0}));
    const std::optional<SDecoded> tcp = WaitForPacket(*peer, 40);  // the example has displays 0..15
    ASSERT_TRUE(tcp.has_value());
    EXPECT_EQ(tcp->label, "Video Out 02");
    EXPECT_EQ((std::vector<int>{tcp->rh, tcp->text, tcp->lh, tcp->brightness, tcp->controlData}),
              (std::vector<int>{2, 1, 2, 3, 0}));

    // Its tallies to our UDP socket (the port our first datagram came from) and our listener.
    uint16_t ourPort = 0;
    ASSERT_TRUE(WaitFor([&] {
        std::shared_ptr<CConnection> connection = CConnection::FindConnection(example_studio::TslConnectionName(udpPort));
        CSerial_AdminItem* item = connection ? connection->GetItem() : nullptr;
        auto* transport = item ? dynamic_cast<CSerial_Connection_UDP*>(item->GetTransport()) : nullptr;
        ourPort = transport ? transport->GetLocalPort() : 0;
        return ourPort != 0;
    }));
    ASSERT_TRUE(peer->WriteLine("udp " + std::to_string(ourPort) + " 7 From UDP"));
    EXPECT_TRUE(WaitFor([&] { return Label8(run, "Video Out 08") == "From UDP"; }))
        << "label 8 is " << Label8(run, "Video Out 08");
    // The listener of the inbound connection is made when that connection starts, which may
    // come after the other connections are up: the peer's one-shot connect is refused before.
    ASSERT_TRUE(WaitFor([&] {
        std::shared_ptr<CConnection> connection = CConnection::FindConnection(listenName);
        auto* listener = connection ? dynamic_cast<CSerial_SocketServer*>(connection->GetItem()) : nullptr;
        return listener && listener->IsListening();
    })) << ListenerState(listenPort, listenName);
    ASSERT_TRUE(peer->WriteLine("tcp " + std::to_string(listenPort) + " 3 From TCP"));
    EXPECT_TRUE(WaitFor([&] { return Label8(run, "Audio Out 01") == "From TCP"; }))
        << "label 8 is " << Label8(run, "Audio Out 01") << "; " << ListenerState(listenPort, listenName);

    EXPECT_EQ(run.Stop(), kExitClean);
    peer->Stop();
}

}  // namespace umd_startup_test
