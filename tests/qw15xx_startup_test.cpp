// A QW15xx hardware panel through the program's own start-up on the example studio: a simulated
// panel of model 1433 (device number 1) on a socat pty pair, as a configured "ConsoleBus"
// connection at "115200,N,8,1". The program identifies and initialises it, draws the info screen
// into its picture slots, binds it to "Studio A" and sends its lamps; key presses on the panel
// (target, source, TAKE) switch the simulated router, and the lamp message after the take changes
// only the keys whose state changed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <string>

#include "app/example_studio.h"
#include "comm/connection_attributes.h"
#include "comm/s101/qw15xx_lamps.h"
#include "comm/s101/qw15xx_panel.h"
#include "comm/s101/qw15xx_test_support.h"
#include "comm/system_listeners.h"
#include "comm/transport_test_support.h"
#include "drivers/routers/xswitch_dummy.h"
#include "model/layer.h"
#include "model/signal.h"
#include "panels/model/panel.h"
#include "platform/guid.h"
#include "platform/settings_store.h"
#include "studio_test_support.h"

namespace qw15xx_startup_test {

using qw15xx_test::SimulatedQwPanel;
using s101_test::Bytes;
using studio_test::WaitFor;

/// (picture slot, colour) of each key of a 0x41 lamp message.
std::vector<std::pair<uint16_t, uint8_t>> LampEntries(const Bytes& m)
{
    std::vector<std::pair<uint16_t, uint8_t>> keys;
    for (size_t at = 2; at + 2 < m.size(); at += 3)
        keys.emplace_back(static_cast<uint16_t>(m[at] | m[at + 1] << 8), m[at + 2]);
    return keys;
}

class Qw15xxStartup : public ::testing::Test
{
protected:
    void TearDown() override { SetSystemListenerPorts(m_PreviousPorts); }

    void StartStudio(const std::function<void(platform::SettingsStore&)>& connect)
    {
        example_studio::SOptions options;
        options.quartzPort = studio_test::FreeLoopbackPort();
        options.swp08Port = studio_test::FreeLoopbackPort();
        options.tslPort = studio_test::FreeLoopbackPort();
        example_studio::SResult generated;
        ASSERT_TRUE(m_Run.WriteExample(options, generated));
        {
            platform::SettingsStore store(m_Run.DataRoot() / CApplication::kSettingsFileName);
            connect(store);
            ASSERT_FALSE(store.Flush());
        }
        SSystemListenerPorts ports;
        ports.panels = studio_test::FreeLoopbackPort();
        ports.interconnect = 0;
        ports.gadgets = 0;
        ports.bindAddress = INADDR_LOOPBACK;
        m_PreviousPorts = SetSystemListenerPorts(ports);
        ASSERT_TRUE(m_Run.Start());
    }

    studio_test::StudioRun m_Run;
    SSystemListenerPorts m_PreviousPorts;
};

TEST_F(Qw15xxStartup, AQw15xxOnAConsoleBusPtyIsInitialisedBindsStudioAAndItsKeysTakeOnTheRouter)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    transport_test::SocatPair pair;
    ASSERT_TRUE(pair.Ready());
    StartStudio([&](platform::SettingsStore& store) {
        const std::string key = ConnectionKeyPath("ConsoleBus on " + pair.Device(0));
        example_studio::WriteConnection(store, key, "QW Bus", pair.Device(0),
                                        platform::ToString(platform::NewGuid(), true), false);
        example_studio::SetItemString(store, key, "Port Settings", "115200,N,8,1");
    });
    const int fd = ::open(pair.Device(1).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    SimulatedQwPanel::SConfig config;
    config.deviceNumber = example_studio::kPanelNumber;
    SimulatedQwPanel panel(config);
    const auto pump = [&] { m_Run.Shell().Dispatcher().RunPending(); };
    {
        s101_test::DeviceOnDescriptor served(panel.Device(), fd);
        // Initialised; the info screen in slots 1 to 12; bound (the start-up delay of 5 s runs).
        ASSERT_TRUE(WaitFor([&] { return panel.InitRequests() > 0; }, std::chrono::seconds(20), pump))
            << "no initialisation request; polls " << panel.Device().Polls();
        ASSERT_TRUE(WaitFor([&] { return panel.Count(0x40) >= 13; }, std::chrono::seconds(20), pump))
            << "no info screen";
        CPanel* studio = FindPanelOwningNumber(m_Run.Root(), example_studio::kPanelNumber);
        ASSERT_NE(studio, nullptr);
        const auto geometryOfStudio = [&] {
            for (const Bytes& m : panel.Received(0x45))
                if (m.size() >= 6 && (m[2] | m[3] << 8) == studio->GetWidth() && (m[4] | m[5] << 8) == studio->GetHeight())
                    return true;
            return false;
        };
        ASSERT_TRUE(WaitFor(geometryOfStudio, std::chrono::seconds(30), pump)) << "Studio A was not bound";
        ASSERT_TRUE(WaitFor([&] {
            const std::vector<Bytes> lamps = panel.Received(0x41);
            return !lamps.empty() && LampEntries(lamps.back()).size() >= 17 &&
                   LampEntries(lamps.back())[10].second == qw15xx::LampTableB(17);
        }, std::chrono::seconds(20), pump)) << "no lamps of Studio A";

        auto* video = dynamic_cast<CmLayer*>(m_Run.Root().GetLayerAt(0));
        ASSERT_NE(video, nullptr);
        CmSignal* out03 = video->GetTarget(2);
        CmSignal* in07 = video->GetSource(6);
        CSerial_XSwitch_Dummy* router = m_Run.WaitForRouterOf(example_studio::DummyConnectionName());
        ASSERT_TRUE(router && router->GetLayer(0) == video);

        const uint8_t targetKey = example_studio::kPanelSourceKeys + 2;
        for (uint8_t key : {targetKey, uint8_t(6)})
        {
            panel.Press(key);
            panel.Release(key);
            ASSERT_TRUE(WaitFor([&] { return panel.Device().UnaskedPending() == 0; }, std::chrono::seconds(10), pump));
        }
        ASSERT_TRUE(WaitFor([&] {
            const std::vector<Bytes> lamps = panel.Received(0x41);
            return !lamps.empty() && LampEntries(lamps.back())[targetKey].second == qw15xx::LampTableB(20);
        }, std::chrono::seconds(10), pump)) << "the selected target's lamp";
        const Bytes beforeTake = panel.Received(0x41).back();
        panel.Press(example_studio::kPanelTakeSlot);
        panel.Release(example_studio::kPanelTakeSlot);
        EXPECT_TRUE(WaitFor([&] { return out03->GetSource() == in07; }, std::chrono::seconds(20), pump))
            << "the panel's keys did not switch the router";
        // The lamp message after the take: the on-air source is lit as such; keys whose state
        // did not change keep their entries.
        ASSERT_TRUE(WaitFor([&] {
            return LampEntries(panel.Received(0x41).back())[6].second == qw15xx::LampTableB(11);
        }, std::chrono::seconds(10), pump)) << "the on-air source";
        const auto before = LampEntries(beforeTake);
        const auto after = LampEntries(panel.Received(0x41).back());
        ASSERT_EQ(before.size(), after.size());
        for (size_t i = 0; i < after.size(); ++i)
            if (i != 6 && i != example_studio::kPanelTakeSlot && i < static_cast<size_t>(example_studio::kPanelSourceKeys))
                EXPECT_EQ(before[i], after[i]) << "source key " << i << " changed without a cause";
        for (size_t i = example_studio::kPanelSourceKeys; i < 2u * example_studio::kPanelSourceKeys; ++i)
            EXPECT_EQ(before[i], after[i]) << "target key " << i;
        EXPECT_EQ(m_Run.Stop(), kExitClean);
    }
}

}  // namespace qw15xx_startup_test
