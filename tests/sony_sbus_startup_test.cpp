// The Sony S-Bus driver through the program's real start-up: a configuration with a "Vision"
// layer and GPI input 100, and an S-Bus connection on a socat pty pair (the row's 76800,N,8,1)
// to a scripted switcher. The switcher starts the link, writes a crosspoint word and a tally
// block into the memory image (a crosspoint and GPI 100 in the model), and announces "Queue
// Empty" until the engine's take arrives; it then writes the take back as the image's word.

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
#include "drivers/routers/sony_sbus.h"
#include "engine/queued_connect.h"
#include "model/layer.h"
#include "model/signal.h"
#include "platform/guid.h"
#include "sbus_scripted_peer_test_support.h"
#include "studio_test_support.h"
#include "timing/gpi.h"

namespace sony_sbus_startup_test {

using Bytes = std::vector<uint8_t>;
using EType = CSerial_XSwitch_Sony_sBus::EType;
constexpr char kConnection[] = "Sony-S-Bus on Vision Mixer";

using ScriptedSwitcher = sbus_scripted::ScriptedPeer;

TEST(SonySbusStartup, ImageCrosspointsTalliesAndTakesWithAScriptedSwitcher)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    transport_test::SocatPair pair;
    ASSERT_TRUE(pair.Ready());
    studio_test::StudioRun run;
    ASSERT_TRUE(run.Write(
        [](CMatrix& root) {
            example_studio::AddPhysicalLayer(root, "Vision", 8);
            auto* camera = new CGpi(&root.GetCommissioner());
            camera->SetNumberAndDirection(100, CGpi::kInput);
            camera->SetName("Camera 1 On Air");
            root.GetGpis().AddTail(camera);
        },
        [&](platform::SettingsStore& store, CMatrix& root) {
            const std::string key = ConnectionKeyPath(kConnection);
            example_studio::WriteConnection(store, key, "Vision Mixer", pair.Device(0),
                                            platform::ToString(platform::NewGuid(), true), false);
            example_studio::SetItemString(store, key, layer_binding::AssociatedName(0, 0),
                                          studio_test::LayerNamed(root, "Vision")->GetRsn().Format());
            example_studio::SetItemString(store, key, "Map G1 Signal", "#100");
        }));
    ScriptedSwitcher switcher(pair.Device(1));
    ASSERT_TRUE(switcher.IsOpen());
    ASSERT_TRUE(run.Start()) << run.StatusText();
    auto driver = [] {
        std::shared_ptr<CConnection> connection = CConnection::FindConnection(kConnection);
        return connection ? dynamic_cast<CSerial_XSwitch_Sony_sBus*>(connection->GetItem()) : nullptr;
    };
    ASSERT_TRUE(studio_test::WaitFor([&] { return driver() && CSerial_Admin::IsItemRunning(driver()); }))
        << "the S-Bus driver did not start" << run.StatusText();

    // Primary start: acknowledged, and the driver announces itself (24, 26).
    switcher.Send(EType::PrimaryStart);
    ASSERT_TRUE(studio_test::WaitFor([&] { return driver()->IsItemOnline(); }, std::chrono::seconds(10),
                                     [&] { switcher.Read(); }));
    ASSERT_TRUE(studio_test::WaitFor([&] { return switcher.FrameCount() >= 2; }, std::chrono::seconds(10),
                                     [&] { switcher.Read(); }));

    // Target 2 shows source 6 (word 0x0006 at 0x2004); block 0 turns group 1 point 0 green.
    CmSignal* out3 = run.Signal("Vision Out 03");
    CmSignal* in6 = run.Signal("Vision In 06");
    ASSERT_TRUE(out3 && in6);
    switcher.WriteImage(0x2004, {0x00, 0x06});
    Bytes block(16, 0);
    block[0] = 0x01;
    block.push_back(0x01);
    switcher.WriteImage(0x17C0, block);
    CMatrix_Document* document = run.Shell().Document();
    ASSERT_TRUE(studio_test::WaitFor(
        [&] { return out3->GetSource() == in6 && document->LookupGpiState(CGpi::kInput, 100)->IsSet() != 0; },
        std::chrono::seconds(10), [&] { switcher.Read(); }))
        << "the image's crosspoint and tally did not reach the model";

    // An engine take waits for "Queue Empty": Vision In 04 to Vision Out 05 is
    // address 1, 01, station 9, FF, target 5, 00, source 4.
    CmSignal* out5 = run.Signal("Vision Out 05");
    CmSignal* in4 = run.Signal("Vision In 04");
    ASSERT_TRUE(out5 && in4);
    QueueConnectRequest(nullptr, out5, in4, nullptr);
    const Bytes take{0x01, 0x01, 0x09, 0xFF, 0x05, 0x00, 0x04};
    ASSERT_TRUE(studio_test::WaitFor([&] { return switcher.HasMessage(take); }, std::chrono::seconds(10), [&] {
        switcher.Send(EType::QueueEmpty);
        switcher.Read();
    })) << "the take did not leave";
    // The switcher switches and writes the result into the image.
    switcher.WriteImage(0x2008, {0x00, 0x04});
    ASSERT_TRUE(studio_test::WaitFor([&] { return out5->GetSource() == in4; }, std::chrono::seconds(10),
                                     [&] { switcher.Read(); }));
    EXPECT_EQ(run.Stop(), kExitClean);
}

}  // namespace sony_sbus_startup_test
