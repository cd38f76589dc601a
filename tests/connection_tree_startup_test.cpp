// The connection setup through the program's own start-up: the setup writer makes a TSL 3.1
// connection on a socat pty and a TSL 5.0 connection to a UDP peer on a free loopback port, the
// program starts both from their keys, and the connection tree's model shows what the real items
// do: open, gone while the pty's peer is stopped, open again when it comes back, disabled and
// enabled from the tree.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <memory>
#include <set>
#include <string>

#include "app/example_studio.h"
#include "comm/admin_item.h"
#include "comm/configured_connections.h"
#include "comm/connection_setup.h"
#include "comm/connection_tree_model.h"
#include "comm/protocol_table.h"
#include "comm/transport_test_support.h"
#include "core/test_support.h"
#include "platform/settings_store.h"
#include "studio_test_support.h"

namespace connection_tree_startup_test {

using studio_test::WaitFor;

using app_test::LinkedPtyPair;

bool IsOpenImage(int image) { return image == eTreeImage_Online || image == eTreeImage_OpenNoReport; }

/// Ticks the model until the connection's image satisfies `wanted`.
bool WaitForImage(CConnectionTreeModel& model, const std::string& keyName, const std::function<bool(int)>& wanted,
                  int* last, std::chrono::seconds limit = std::chrono::seconds(20))
{
    return WaitFor(
        [&] {
            model.Tick();
            std::shared_ptr<CConnection> connection = CConnection::FindConnection(keyName);
            const SConnectionTreeNode* node = connection ? model.FindConnectionNode(connection.get()) : nullptr;
            *last = node ? node->shownImage : -100;
            return node && wanted(node->shownImage);
        },
        limit);
}

/// What the connection's item says about its transport (for a failure message).
std::string ItemState(const std::string& keyName)
{
    std::shared_ptr<CConnection> connection = CConnection::FindConnection(keyName);
    CSerial_AdminItem* item = connection ? connection->GetItem() : nullptr;
    if (!item)
        return "no item";
    return "retries left " + std::to_string(item->GetRetriesLeft()) + ", retry in " +
           std::to_string(item->GetRetryCountdown()) + " ms";
}

TEST(ConnectionTreeStartup, WrittenConnectionsStartAndTheTreeFollowsTheirItems)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    studio_test::StudioRun run;
    LinkedPtyPair pty(run.DataRoot(), [](const std::function<bool()>& done) { return WaitFor(done); });
    ASSERT_TRUE(pty.Start());
    studio_test::UdpSocket peer;
    ASSERT_NE(peer.Port(), 0);

    example_studio::SOptions options = app_test::FreePortExampleOptions();
    options.tslPort = app_test::FreeLoopbackPort();
    example_studio::SResult example;
    ASSERT_TRUE(run.WriteExample(options, example));
    std::string serialName, udpName;
    {
        platform::SettingsStore store(example.settingsFile);
        CConnectionSetupWriter serial(FindProtocol("TSL-UMDs"), pty.Device(), "TSL\rUMD Protocol V3.1");
        serial.SetSettingsStore(&store);
        serial.SetComment("Studio monitors");
        std::string message;
        ASSERT_TRUE(serial.Write(&message)) << message;
        serialName = serial.GetName();
        CConnectionSetupWriter udp(FindProtocol("TSL-50-UMDs"), "127.0.0.1:" + std::to_string(peer.Port()) + " (UDP)",
                                   "TSL\rUMD Protocol V5.0");
        udp.SetSettingsStore(&store);
        // Display 0 shows the signal the example's own TSL 5.0 connection shows there.
        const std::string firstTarget = store.GetString(example.tslKey, "ID-00", "");
        ASSERT_FALSE(firstTarget.empty());
        udp.SetAttribute("ID-00", firstTarget, false);
        ASSERT_TRUE(udp.Write(&message)) << message;
        udpName = udp.GetName();
        ASSERT_FALSE(store.Flush());
    }
    EXPECT_EQ(serialName, "TSL-UMDs on " + pty.Device());
    EXPECT_EQ(udpName, "TSL-50-UMDs on 127.0.0.1:" + std::to_string(peer.Port()) + " (UDP)");

    ASSERT_TRUE(run.Start());
    CConnectionTreeModel::SSources sources;
    sources.confirm = [](const std::string&, bool) { return true; };
    CConnectionTreeModel model(sources);
    const SConnectionTreeNode* umds = model.GetCategory(eProtocolCategory_UMDs);
    ASSERT_NE(umds, nullptr);
    std::set<std::string> shown;
    for (const auto& child : umds->children)
        shown.insert(child->text);
    EXPECT_TRUE(shown.count(pty.Device() + " - Studio monitors")) << "the serial connection under its category";

    int image = 0;
    EXPECT_TRUE(WaitForImage(model, serialName, IsOpenImage, &image)) << "serial image " << image;
    EXPECT_TRUE(WaitForImage(model, udpName, IsOpenImage, &image)) << "UDP image " << image;
    EXPECT_TRUE(WaitFor([&] {
        uint8_t packet[600];
        return peer.Receive(packet, sizeof packet) > 0;
    })) << "the TSL 5.0 connection sends to its peer";

    // The pty's peer goes away: the item loses its port; back again, it opens it again.
    pty.Stop();
    EXPECT_TRUE(WaitForImage(model, serialName, [](int i) { return !IsOpenImage(i); }, &image))
        << "serial image " << image;
    ASSERT_TRUE(pty.Start());
    // The item tries the port again every second, ten times (a loaded machine may need several).
    EXPECT_TRUE(WaitForImage(model, serialName, IsOpenImage, &image, std::chrono::seconds(40)))
        << "serial image " << image << ", " << ItemState(serialName);

    // Disabled from the tree, the item goes; enabled, it comes back.
    model.Rebuild();
    std::shared_ptr<CConnection> udpConnection = CConnection::FindConnection(udpName);
    ASSERT_TRUE(udpConnection);
    model.Select(model.FindConnectionNode(udpConnection.get()));
    ASSERT_TRUE(model.ToggleEnabled());
    EXPECT_TRUE(WaitForImage(model, udpName, [](int i) { return i == eTreeImage_Disabled; }, &image))
        << "UDP image " << image;
    ASSERT_TRUE(model.ToggleEnabled());
    EXPECT_TRUE(WaitForImage(model, udpName, IsOpenImage, &image)) << "UDP image " << image;

    EXPECT_EQ(run.Stop(), kExitClean);
}

TEST(ConnectionTreeStartup, AWrittenTsl50ConnectionIsDecodedByTslUmdV5)
{
    uint16_t udpPort = 0;
    std::unique_ptr<test_support::ChildProcess> peer = app_test::StartTsl5Peer(udpPort);
    ASSERT_TRUE(peer) << "npm ci or node failed";
    studio_test::StudioRun run;
    example_studio::SOptions options = app_test::FreePortExampleOptions();
    options.tslPort = app_test::FreeLoopbackPort();  // the example's own displays go elsewhere
    example_studio::SResult example;
    ASSERT_TRUE(run.WriteExample(options, example));
    {
        platform::SettingsStore store(example.settingsFile);
        CConnectionSetupWriter udp(FindProtocol("TSL-50-UMDs"), "127.0.0.1:" + std::to_string(udpPort) + " (UDP)",
                                   "TSL\rUMD Protocol V5.0");
        udp.SetSettingsStore(&store);
        udp.SetAttribute("ID-05", store.GetString(example.tslKey, "ID-00", ""), false);  // "Video Out 01"
        udp.SetAttributeInt("TallyMap-Idle", 0xE6, false);  // right 2, text 1, left 2, brightness 3
        std::string message;
        ASSERT_TRUE(udp.Write(&message)) << message;
        ASSERT_FALSE(store.Flush());
    }
    ASSERT_TRUE(run.Start());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string decoded;
    while (std::chrono::steady_clock::now() < deadline)
    {
        const std::optional<std::string> line = peer->ReadLine(std::chrono::seconds(1));
        if (line && line->rfind("message 5 ", 0) == 0)
        {
            decoded = *line;
            break;
        }
    }
    // index, right, text, left, brightness, control byte, text
    EXPECT_EQ(decoded, "message 5 2 1 2 3 0 Video Out 01");
    EXPECT_EQ(run.Stop(), kExitClean);
    peer->Stop();
}

}  // namespace connection_tree_startup_test
