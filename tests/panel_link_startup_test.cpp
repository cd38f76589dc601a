// The panel link through the program's own start-up on the example studio: a simulated panel
// (device type 1416, panel id 1) reaches the program once over loopback TCP through "Listener:
// Panels" on a free port, once through the example's own panel bus (a "ConsoleBus" listening on a
// free loopback port) and once over a socat pty pair as a configured "ConsoleBus" connection at
// "115200,N,8,1". The program identifies it, initialises it, sends it the blank tree, binds it
// to "Studio A" and renders the panel; key presses on the panel (target, source, TAKE) switch the
// simulated router.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "app/example_studio.h"
#include "comm/connection_attributes.h"
#include "comm/system_listeners.h"
#include "comm/transport_test_support.h"
#include "drivers/routers/xswitch_dummy.h"
#include "model/layer.h"
#include "model/signal.h"
#include "panels/link/panel_link_test_support.h"
#include "panels/model/panel.h"
#include "platform/guid.h"
#include "platform/settings_store.h"
#include "studio_test_support.h"

namespace panel_link_startup_test {

using panel_link_test::SimulatedPanel;
using studio_test::WaitFor;

using studio_test::ConnectLoopback;

// Drives one simulated panel through three different transports against a freshly started example
// studio. Each test starts the program through StartStudio, obtains a connected descriptor in its
// own way, serves the panel's device on it and then runs the shared BindAndSwitch checks. The
// program has to be running before the descriptor is opened, and it is stopped while the device is
// still being served. The listener ports are set outside the fixture's own state, so StartStudio
// keeps the previous ones and TearDown puts them back.
class PanelLinkStartup : public ::testing::Test
{
protected:
    void TearDown() override { SetSystemListenerPorts(m_PreviousPorts); }

    /// Writes the example studio (plus `connect`'s settings) and starts the program with the
    /// panels' listener on `panelsPort`.
    void StartStudio(uint16_t panelsPort, const std::function<void(platform::SettingsStore&)>& connect = {},
                     uint16_t panelBusPort = 0)
    {
        example_studio::SOptions options;
        options.quartzPort = studio_test::FreeLoopbackPort();
        options.swp08Port = studio_test::FreeLoopbackPort();
        options.tslPort = studio_test::FreeLoopbackPort();
        options.panelBusPort = panelBusPort;
        example_studio::SResult generated;
        ASSERT_TRUE(m_Run.WriteExample(options, generated));
        // The extra settings go in after the example is written and before Start, so the program
        // finds them during its normal start-up. The inner scope ends the store's life before the
        // program opens the same file.
        if (connect)
        {
            platform::SettingsStore store(m_Run.DataRoot() / CApplication::kSettingsFileName);
            connect(store);
            ASSERT_FALSE(store.Flush());
        }
        SSystemListenerPorts ports;
        ports.panels = panelsPort;
        ports.interconnect = 0;
        ports.gadgets = 0;
        ports.bindAddress = INADDR_LOOPBACK;
        // This has to precede Start, because the listeners are opened during start-up.
        m_PreviousPorts = SetSystemListenerPorts(ports);
        ASSERT_TRUE(m_Run.Start());
    }

    /// The panel bound and rendered, then a target, a source and the TAKE key pressed on it: the
    /// simulated router switches "Video Out 03" to "Video In 07".
    void BindAndSwitch(SimulatedPanel& panel)
    {
        // Handed to WaitFor so that work posted to the program's dispatcher keeps running on this
        // thread while the test waits for its effects.
        const auto pump = [&] { m_Run.Shell().Dispatcher().RunPending(); };
        CPanel* studio = FindPanelOwningNumber(m_Run.Root(), example_studio::kPanelNumber);
        ASSERT_NE(studio, nullptr);
        const uint64_t studioRsn = studio->GetRsn().GetValue();
        // A render counts only when its 0x1000 node carries Studio A's own number; the blank tree
        // sent earlier therefore does not end the wait.
        const auto boundRender = [&] {
            for (const panel_link_test::SRender& render : panel.Renders())
                if (const panel_link_test::SElement* node = render.Find(0x1000))
                    if (node->NodeValue() == studioRsn)
                        return true;
            return false;
        };
        ASSERT_TRUE(WaitFor(boundRender, std::chrono::seconds(20), pump))
            << "no render of Studio A; renders " << panel.RenderCount() << ", status requests "
            << panel.StatusRequests() << ", polls " << panel.Device().Polls();
        // One copy is taken and kept, because `full` and `take` below point into it while the
        // panel may go on receiving renders.
        const std::vector<panel_link_test::SRender> renders = panel.Renders();
        ASSERT_FALSE(renders.empty());
        const panel_link_test::SRender* full = nullptr;
        for (const panel_link_test::SRender& render : renders)
            if (const panel_link_test::SElement* node = render.Find(0x1000); node && node->NodeValue() == studioRsn)
                full = full ? full : &render;
        ASSERT_NE(full, nullptr);
        const panel_link_test::SElement* take = full->KeyNode(example_studio::kPanelTakeSlot);
        ASSERT_NE(take, nullptr) << "the first render of Studio A sends its keys";
        ASSERT_NE(full->Find(0x2115, take), nullptr);
        EXPECT_EQ(full->Find(0x2115, take)->Text(), "dim") << "TAKE without a target";
        // Position matters here: the blank tree must be the very first render, with exactly two
        // elements, the second holding sixteen zero bytes.
        ASSERT_EQ(renders[0].elements.size(), 2u) << "the blank tree comes first";
        EXPECT_EQ(renders[0].elements[1].tag, 0x2001);
        EXPECT_EQ(renders[0].elements[1].payload, panel_link_test::Bytes(16, 0));

        auto* video = dynamic_cast<CmLayer*>(m_Run.Root().GetLayerAt(0));
        ASSERT_NE(video, nullptr);
        // Indexes count from zero, so target 2 is "Video Out 03" and source 6 is "Video In 07".
        CmSignal* out03 = video->GetTarget(2);
        CmSignal* in07 = video->GetSource(6);
        // The router has to be there before a key is pressed, and its layer 0 must be the same
        // object as the matrix's video layer, or the switch would be looked for in the wrong
        // place.
        CSerial_XSwitch_Dummy* router = m_Run.WaitForRouterOf(example_studio::DummyConnectionName());
        ASSERT_TRUE(router && router->GetLayer(0) == video);

        // The order is target, source, TAKE. Target keys follow the source keys, so
        // kPanelSourceKeys + 2 is the third target, while slot 6 is the seventh source.
        for (uint8_t slot : {uint8_t(example_studio::kPanelSourceKeys + 2), uint8_t(6),
                             uint8_t(example_studio::kPanelTakeSlot)})
        {
            panel.Press(slot);
            panel.Release(slot);
            // Waits until the program has collected both the press and the release before the next
            // key goes out, so the three keys cannot overtake one another.
            ASSERT_TRUE(WaitFor([&] { return panel.Device().UnaskedPending() == 0; }, std::chrono::seconds(10), pump))
                << "the program did not serve the panel's keys";
        }
        // Serving the TAKE key does not yet mean the router has switched, so the result gets a
        // wait of its own.
        EXPECT_TRUE(WaitFor([&] { return out03->GetSource() == in07; }, std::chrono::seconds(20), pump))
            << "the panel's keys did not switch the router";
        const std::filesystem::path log = studio_test::TodaysLog(m_Run.DataRoot());
        // The log is read again on each attempt, since the entry for TAKE's release may be written
        // after the switch is visible.
        EXPECT_TRUE(WaitFor([&] {
            return studio_test::ReadText(log).find("/001 - {PanelButton: 1:\"Studio A\", Page 1, #16; Take} - Release") !=
                   std::string::npos;
        }, std::chrono::seconds(10), pump)) << studio_test::ReadText(log);
    }

    studio_test::StudioRun m_Run;
    SSystemListenerPorts m_PreviousPorts;
};

TEST_F(PanelLinkStartup, APanelOnTheListenerOverLoopbackTcpIsBoundAndItsKeysSwitchTheRouter)
{
    const uint16_t port = studio_test::FreeLoopbackPort();
    StartStudio(port);
    SimulatedPanel panel;
    int fd = -1;
    // The condition itself connects and leaves the descriptor in `fd`; a failed attempt gives a
    // negative value and is tried again until the listener is up.
    ASSERT_TRUE(WaitFor([&] { return (fd = ConnectLoopback(port)) >= 0; })) << "no listener on " << port;
    {
        s101_test::DeviceOnDescriptor served(panel.Device(), fd);
        BindAndSwitch(panel);
        // Stopping inside the scope makes the program shut down with the panel still connected,
        // and a clean exit code is required even then.
        EXPECT_EQ(m_Run.Stop(), kExitClean);
    }
}

TEST_F(PanelLinkStartup, APanelOnTheExamplesPanelBusIsBoundAndItsKeysSwitchTheRouter)
{
    const uint16_t busPort = studio_test::FreeLoopbackPort();
    uint16_t listenerPort = studio_test::FreeLoopbackPort();
    // A free port is only looked up, not held, so two lookups may give the same number; the loop
    // repeats until the bus and the listener differ.
    while (listenerPort == busPort)
        listenerPort = studio_test::FreeLoopbackPort();
    StartStudio(listenerPort, {}, busPort);
    SimulatedPanel panel;
    int fd = -1;
    // The panel connects to the bus port, not to the listener, so binding here proves the path
    // through the configured connection.
    ASSERT_TRUE(WaitFor([&] { return (fd = ConnectLoopback(busPort)) >= 0; }, std::chrono::seconds(20)))
        << "the example's panel bus does not listen on " << busPort;
    {
        s101_test::DeviceOnDescriptor served(panel.Device(), fd);
        BindAndSwitch(panel);
        EXPECT_EQ(m_Run.Stop(), kExitClean);
    }
}

TEST_F(PanelLinkStartup, APanelOnAConsoleBusOverASocatPtyIsBoundAndItsKeysSwitchTheRouter)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    transport_test::SocatPair pair;
    // The pair must exist before the studio starts, because the name of its first end is written
    // into the configuration.
    ASSERT_TRUE(pair.Ready());
    StartStudio(studio_test::FreeLoopbackPort(), [&](platform::SettingsStore& store) {
        // The key path is built from the device name, and both the connection and its port
        // settings are written under it, so they describe one connection.
        const std::string key = ConnectionKeyPath("ConsoleBus on " + pair.Device(0));
        example_studio::WriteConnection(store, key, "Panel Bus", pair.Device(0),
                                        platform::ToString(platform::NewGuid(), true), false);
        example_studio::SetItemString(store, key, "Port Settings", "115200,N,8,1");
    });
    // The program has the first end and the test opens the second. O_NOCTTY keeps the pty from
    // becoming the test's controlling terminal, and O_NONBLOCK keeps reads from blocking when no
    // data is waiting.
    const int fd = ::open(pair.Device(1).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    SimulatedPanel panel;
    {
        s101_test::DeviceOnDescriptor served(panel.Device(), fd);
        BindAndSwitch(panel);
        EXPECT_EQ(m_Run.Stop(), kExitClean);
    }
}

}  // namespace panel_link_startup_test
