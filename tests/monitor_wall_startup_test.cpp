// Monitor walls and displays with the S101 bus slaves that drive them, through the program's own
// start-up: a configuration with a video layer, a wall (a two-picture frame above a display
// position) and a display of its own, and two "ConsoleBus" connections to Ethernet gateways of the
// test. Behind one an MX2 crosspoint device (bound to the video layer), behind the other a UMD
// proxy. A take on the layer reaches the MX2 as register writes, a crosspoint the device reports
// comes back as an inbound connect, and the proxy sends the clock label, the displays' layouts
// and the label of a signal the wall's display shows.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/startup.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/s101/s101_mx2.h"
#include "comm/s101/s101_proxy_umd.h"
#include "comm/s101/s101_test_support.h"
#include "model/monitor_display.h"
#include "model/monitor_wall.h"
#include "platform/guid.h"
#include "platform/settings_store.h"
#include "studio_test_support.h"

namespace monitor_wall_startup_test {

using s101_test::Bytes;

constexpr uint8_t kMx2Address = 5;
constexpr uint8_t kProxyAddress = 0xCD;  // the proxy's frames all start with its address
constexpr char kDevicesKey[] = "Stalmerund\\Morvantis\\Registered Devices\\";

bool WaitFor(const std::function<bool()>& done) { return studio_test::WaitFor(done, std::chrono::seconds(20)); }

/// An MX2 as its firmware answers: the full state on a state request, each register write
/// confirmed as a change report.
s101_test::ScriptedDevice::CommandHandler Mx2Answers()
{
    return [](const Bytes& message, Bytes& out) {
        Bytes reply;
        if (message.size() >= 2 && message[1] == CSerial_S101_Slave_MX2::eeStateRequest)
        {
            reply = {message[0], CSerial_S101_Slave_MX2::eeState, 0x00};
            reply.resize(3 + 3 * CSerial_S101_Slave_MX2::kTargets, 0);
        }
        else if (message.size() >= 3 && message[1] == CSerial_S101_Slave_MX2::eeWrite)
        {
            reply = {message[0], CSerial_S101_Slave_MX2::eeChanges, 0x00};
            reply.insert(reply.end(), message.begin() + 3, message.end());
        }
        if (!reply.empty())
        {
            const Bytes frame = s101_test::Frame(reply);
            out.insert(out.end(), frame.begin(), frame.end());
        }
    };
}

void WriteBus(platform::SettingsStore& store, const std::string& port, const std::string& name)
{
    const std::string key = ConnectionKeyPath("ConsoleBus on " + port);
    store.SetString(key, "Name", name);
    store.SetString(key, "Port", port);
    store.SetString(key, "GUID", platform::ToString(platform::NewGuid(), true));
    store.SetString(key, "Enabled", "true");
}

bool Received(const s101_test::ScriptedDevice& device, const Bytes& message)
{
    for (const Bytes& m : device.Messages())
        if (m == message)
            return true;
    return false;
}

/// A frame the device received that starts with `head`.
bool ReceivedStarting(const s101_test::ScriptedDevice& device, const Bytes& head)
{
    for (const Bytes& m : device.Messages())
        if (m.size() >= head.size() && std::equal(head.begin(), head.end(), m.begin()))
            return true;
    return false;
}

TEST(MonitorWallStartup, WallsDisplaysAndTheBusSlavesRunInTheProgram)
{
    s101_test::Gateway mx2Gateway;
    s101_test::Gateway proxyGateway;
    ASSERT_NE(mx2Gateway.Port(), 0);
    ASSERT_NE(proxyGateway.Port(), 0);
    const std::string mx2Port = "127.0.0.1:" + std::to_string(mx2Gateway.Port());
    const std::string proxyPort = "127.0.0.1:" + std::to_string(proxyGateway.Port());

    studio_test::StudioRun run;
    ASSERT_TRUE(run.Write(
        [](CMatrix& root) {
            const example_studio::SPhysicalLayer video = example_studio::AddPhysicalLayer(root, "Video", 8);
            auto* wall = new CMonitorWall(&root.GetCommissioner());
            wall->SetName("Gallery");
            root.GetMonitorWalls().AddTail(wall);
            auto* frame = static_cast<CMonitorWall_Frame*>(wall->AddItem(CMonitorWall_Frame::GetThisClass()));
            frame->SetPlacement({0, 0, 124, 48}, CMonitorWall_Frame::eeFrame_Two);
            frame->GetPictures().SetAt(0, video.targets[0]);
            frame->GetPictures().SetAt(1, video.targets[1]);
            auto* position = static_cast<CMonitorWall_Display*>(wall->AddItem(CMonitorWall_Display::GetThisClass()));
            position->SetPlacement({0, 48, 124, 60}, 0);
            position->UpdateLinks(true);
            auto* studio = new CMonitorDisplay(&root.GetCommissioner());
            studio->SetNumber(0x20);
            studio->CreateItems(0, 1);
            (*studio->GetLine(0))[0]->SetText("Studio");
            root.GetMonitorDisplays().AddTail(studio);
        },
        [&](platform::SettingsStore& store, CMatrix&) {
            WriteBus(store, mx2Port, "Router Bus");
            WriteBus(store, proxyPort, "Display Bus");
            store.SetDword(std::string(kDevicesKey) + "01-02-03-04-05-05 [12345]", "Layer-00", 0);
        }));

    s101_test::ScriptedDevice::SConfig mx2Config;
    mx2Config.address = kMx2Address;
    mx2Config.deviceType = CSerial_S101_Slave_MX2::kDeviceType;
    mx2Config.hardwareAddress = {0x01, 0x02, 0x03, 0x04, 0x05, 0x05};
    s101_test::ScriptedDevice mx2(mx2Config);
    mx2.SetCommandHandler(Mx2Answers());
    s101_test::ScriptedDevice::SConfig proxyConfig;
    proxyConfig.address = kProxyAddress;
    proxyConfig.deviceType = CSerial_S101_Slave_ProxyUMD::kDeviceType;
    proxyConfig.hardwareAddress = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    s101_test::ScriptedDevice proxy(proxyConfig);

    ASSERT_TRUE(run.Start()) << run.StatusText();
    ASSERT_TRUE(WaitFor([&] { return mx2Gateway.Accept() >= 0 && proxyGateway.Accept() >= 0; }));
    s101_test::DeviceOnDescriptor servedMx2(mx2, mx2Gateway.Accept());
    s101_test::DeviceOnDescriptor servedProxy(proxy, proxyGateway.Accept());

    CmLayer* video = run.Layer("Video");
    ASSERT_NE(video, nullptr);
    CmSignal* target = video->GetTarget(3);
    CmSignal* source = video->GetSource(7);
    ASSERT_TRUE(target && source);
    ASSERT_TRUE(WaitFor([&] { return Received(mx2, {kMx2Address, CSerial_S101_Slave_MX2::eeStateRequest, 0xCC}); }))
        << "the MX2 was not asked for its state";

    // The take: the engine hands it to the MX2, which writes bit 6 of register 3.
    ASSERT_TRUE(WaitFor([&] {
        target->RequestConnect(nullptr, source);
        return Received(mx2, {kMx2Address, CSerial_S101_Slave_MX2::eeWrite, 0xCC, 0x03, 0x40});
    })) << "the take did not reach the MX2";
    EXPECT_TRUE(WaitFor([&] { return target->GetSource() == source; }));

    // A crosspoint the device reports of its own: target 5 takes source 2.
    CmSignal* reported = video->GetTarget(5);
    CmSignal* reportedSource = video->GetSource(2);
    ASSERT_TRUE(reported && reportedSource);
    mx2.QueueUnasked({kMx2Address, CSerial_S101_Slave_MX2::eeChanges, 0x00, 0x05, 0x02});
    EXPECT_TRUE(WaitFor([&] { return reported->GetSource() == reportedSource; })) << "no inbound connect";

    // The proxy: the clock label, the vBit chunks and both displays' layouts.
    EXPECT_TRUE(WaitFor([&] { return ReceivedStarting(proxy, {0xCD, 0xFF, 0x0D, 0x01, 0xF0}); })) << "no clock label";
    EXPECT_TRUE(WaitFor([&] { return ReceivedStarting(proxy, {0xCD, 0xFF, 0x02}); }));
    Bytes studioText = {0xCD, 0x20, 0x05, 0x00};
    studioText.insert(studioText.end(), {'S', 't', 'u', 'd', 'i', 'o', 0x00});
    EXPECT_TRUE(WaitFor([&] { return Received(proxy, studioText); })) << "no text of the studio display";
    EXPECT_TRUE(WaitFor([&] { return Received(proxy, {0xCD, 0x20, 0x32, 0x00, 0x01}); }));
    EXPECT_TRUE(WaitFor([&] { return Received(proxy, {0xCD, 0x01, 0x01, 0x02}); }))
        << "the wall's display (number 1) has the two windows of the frame above it";

    // The label of a signal the wall's display shows (a 0D frame of a number other than the
    // clock's), once its layout bound the window to it.
    EXPECT_TRUE(WaitFor([&] {
        for (const Bytes& m : proxy.Messages())
            if (m.size() > 5 && m[0] == 0xCD && m[1] == 0xFF && m[2] == 0x0D && !(m[3] == 0x01 && m[4] == 0xF0))
                return true;
        return false;
    })) << "no label of a shown signal";

    EXPECT_EQ(run.Stop(), kExitClean);
}

}  // namespace monitor_wall_startup_test
