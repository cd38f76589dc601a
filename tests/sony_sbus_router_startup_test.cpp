// The Sony S-Bus router driver through the program's real start-up: a configuration with the
// layers "Router" (S-Bus level 0, a real router's) and "Studio" (level 1, ours) and GPI input
// 105, and an S-Bus router connection on a socat pty pair (the row's 38400,E,8,1) to a scripted
// bus master. The master starts the link; the real router's switching result and crosspoint page
// reach the Router layer, a tally the GPI; a crosspoint request on level 1 switches the Studio
// layer, and the driver announces that switch on the bus as its switching result.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/example_studio.h"
#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/transport_test_support.h"
#include "document/matrix_document.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/sony_sbus_router.h"
#include "model/layer.h"
#include "model/signal.h"
#include "platform/guid.h"
#include "sbus_scripted_peer_test_support.h"
#include "studio_test_support.h"
#include "timing/gpi.h"

namespace sony_sbus_router_startup_test {

using Bytes = std::vector<uint8_t>;
using EType = CSerial_XSwitch_Sony_sBus::EType;
constexpr char kConnection[] = "Sony-S-Bus-Router on Routers";

using ScriptedMaster = sbus_scripted::ScriptedPeer;

TEST(SonySbusRouterStartup, RemoteAndLocalLevelsWithAScriptedBusMaster)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    transport_test::SocatPair pair;
    ASSERT_TRUE(pair.Ready());
    studio_test::StudioRun run;
    ASSERT_TRUE(run.Write(
        [](CMatrix& root) {
            example_studio::AddPhysicalLayer(root, "Router", 8);
            example_studio::AddPhysicalLayer(root, "Studio", 8);
            auto* tally = new CGpi(&root.GetCommissioner());
            tally->SetNumberAndDirection(105, CGpi::kInput);
            tally->SetName("Camera 6 On Air");
            root.GetGpis().AddTail(tally);
        },
        [&](platform::SettingsStore& store, CMatrix& root) {
            const std::string key = ConnectionKeyPath(kConnection);
            example_studio::WriteConnection(store, key, "Routers", pair.Device(0),
                                            platform::ToString(platform::NewGuid(), true), false);
            example_studio::SetItemString(store, key, layer_binding::AssociatedName(0, 0),
                                          studio_test::LayerNamed(root, "Router")->GetRsn().Format());
            example_studio::SetItemString(store, key, layer_binding::AssociatedName(1, 0),
                                          studio_test::LayerNamed(root, "Studio")->GetRsn().Format());
            example_studio::SetItemString(store, key, layer_binding::LocalName(1), "true");
            example_studio::SetItemString(store, key, "Map G2 Signal", "#100");
        }));
    ScriptedMaster master(pair.Device(1));
    ASSERT_TRUE(master.IsOpen());
    ASSERT_TRUE(run.Start()) << run.StatusText();
    auto driver = [] {
        std::shared_ptr<CConnection> connection = CConnection::FindConnection(kConnection);
        return connection ? dynamic_cast<CSerial_XSwitch_Sony_sBus_Router*>(connection->GetItem()) : nullptr;
    };
    ASSERT_TRUE(studio_test::WaitFor([&] { return driver() && CSerial_Admin::IsItemRunning(driver()); }))
        << "the S-Bus router driver did not start" << run.StatusText();

    master.Send(EType::PrimaryStart);
    ASSERT_TRUE(studio_test::WaitFor([&] { return driver()->IsItemOnline() && master.FrameCount() >= 2; },
                                     std::chrono::seconds(10), [&] { master.Read(); }))
        << "no acknowledgement of the primary start";

    // Level 0 (remote): switching result target 5 from source 3; page 0 word 1 = source 7;
    // tally area 1, byte 1 = 0x04: green tally 5 of group 1 ("Map G2 Signal" 100) -> GPI 105.
    master.Master(9, {0x01, 0x05, 0x00, 0x03});
    master.Master(4, {0x20, 0x02, 0x00, 0x07});
    Bytes area{0x17, 0xE0, 0x02};
    area.resize(2 + 16, 0);
    area.push_back(0x04);
    master.Master(4, area);
    CmSignal* out5 = run.Signal("Router Out 05");
    CmSignal* out2 = run.Signal("Router Out 02");
    ASSERT_TRUE(out5 && out2);
    CMatrix_Document* document = run.Shell().Document();
    ASSERT_TRUE(studio_test::WaitFor(
        [&] {
            return out5->GetSource() == run.Signal("Router In 03") && out2->GetSource() == run.Signal("Router In 07") &&
                   document->LookupGpiState(CGpi::kInput, 105)->IsSet() != 0;
        },
        std::chrono::seconds(10), [&] { master.Read(); }))
        << "the remote level's crosspoints and the tally did not reach the model";

    // Level 1 (ours): another master's crosspoint request, target 4 from source 2, switches the
    // Studio layer; our switching result follows at a "Queue Empty":
    // peer 1, 09, station 9, mask 2, target 4, 00, source 2.
    master.Master(1, {0x02, 0x04, 0x00, 0x02});
    CmSignal* studio4 = run.Signal("Studio Out 04");
    ASSERT_NE(studio4, nullptr);
    ASSERT_TRUE(studio_test::WaitFor([&] { return studio4->GetSource() == run.Signal("Studio In 02"); },
                                     std::chrono::seconds(10), [&] { master.Read(); }))
        << "the crosspoint request did not switch the local level";
    const Bytes result{0x01, 0x09, 0x09, 0x02, 0x04, 0x00, 0x02};
    ASSERT_TRUE(studio_test::WaitFor([&] { return master.HasMessage(result); }, std::chrono::seconds(10), [&] {
        master.Send(EType::QueueEmpty);
        master.Read();
    })) << "the local switch was not announced";
    EXPECT_EQ(run.Stop(), kExitClean);
}

}  // namespace sony_sbus_router_startup_test
