// The Sony S-Bus driver through the program's real start-up: a configuration with a "Vision"
// layer and GPI input 100, and an S-Bus connection on a socat pty pair (the row's 76800,N,8,1)
// to a scripted switcher. The switcher starts the link, writes a crosspoint word and a tally
// block into the memory image (a crosspoint and GPI 100 in the model), and announces "Queue
// Empty" until the engine's take arrives; it then writes the take back as the image's word.
//
// A second configuration holds the switchers together: the S-Bus connection as above, a StageTec
// Matrix5 router on a free loopback UDP port ("Audio" layer) and a Thomson ACOS switcher on a
// second pty pair ("Aux" layer, red tallies from GPI 100). Each one's report reaches the model,
// an engine take reaches each, and the ACOS tallies come back as GPI inputs.

#include <gtest/gtest.h>

#include <unistd.h>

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
#include "drivers/routers/thomson_acos.h"
#include "engine/queued_connect.h"
#include "model/layer.h"
#include "model/signal.h"
#include "platform/guid.h"
#include "matrix5_scripted_router_test_support.h"
#include "sbus_scripted_peer_test_support.h"
#include "scripted_device_test_support.h"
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

/// The ACOS switcher's end of its pty: acknowledges every message, answers the query of bus 0
/// index 2 with source byte 3 (Aux Out 03 on Aux In 03) and reports each take back.
class ScriptedAcos
{
public:
    explicit ScriptedAcos(const std::string& device) : m_Device(device) {}
    bool IsOpen() const { return m_Device.IsOpen(); }
    void Send(const Bytes& payload)
    {
        const Bytes frame = CSerial_XSwitch_Thomson_ACOS::Frame(payload);
        ASSERT_EQ(::write(m_Device.Fd(), frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }
    void Serve()
    {
        for (const uint8_t byte : transport_test::ReadSome(m_Device.Fd(), 4096, std::chrono::milliseconds(2)))
            m_Pending.push_back(byte);
        while (!m_Pending.empty() && m_Pending[0] != 0x02)
            m_Pending.erase(m_Pending.begin());
        while (m_Pending.size() >= 2 && m_Pending.size() >= size_t{m_Pending[1]} + 3)
        {
            const Bytes payload(m_Pending.begin() + 2, m_Pending.begin() + 2 + m_Pending[1]);
            m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<ptrdiff_t>(payload.size() + 3));
            const uint8_t ack = 0x06;
            ASSERT_EQ(::write(m_Device.Fd(), &ack, 1), 1);
            m_Heard.push_back(payload);
            if (payload == Bytes{0x01, 0x03, 0x00, 0x02, 0x01})
                Send({0x01, 0x02, 0x00, 0x02, 0x03});
            else if (payload.size() == 5 && payload[0] == 0x01 && payload[1] == 0x01)
                Send({0x01, 0x02, payload[2], payload[3], payload[4]});
        }
    }
    bool Heard(const Bytes& payload) const { return std::find(m_Heard.begin(), m_Heard.end(), payload) != m_Heard.end(); }

private:
    scripted_device_test::CScriptedDevice m_Device;
    Bytes m_Pending;
    std::vector<Bytes> m_Heard;
};

TEST(SwitchersStartup, SbusMatrix5AndAcosInOneConfiguration)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    transport_test::SocatPair sbusPair, acosPair;
    ASSERT_TRUE(sbusPair.Ready() && acosPair.Ready());
    matrix5_test::ScriptedMatrix5Router nexus({{1, 4}});  // Audio Out 02 on Audio In 05
    ASSERT_NE(nexus.Port(), 0);
    constexpr char kNexus[] = "X-Switch-StageTec-Matrix5 on Audio";
    constexpr char kAcos[] = "X-Switch-Thomson-DD35 on Aux";
    studio_test::StudioRun run;
    ASSERT_TRUE(run.Write(
        [](CMatrix& root) {
            example_studio::AddPhysicalLayer(root, "Vision", 8);
            example_studio::AddPhysicalLayer(root, "Audio", 8);
            example_studio::AddPhysicalLayer(root, "Aux", 8);
            for (int number : {100, 102})
            {
                auto* tally = new CGpi(&root.GetCommissioner());
                tally->SetNumberAndDirection(number, CGpi::kInput);
                tally->SetName("Kayak Red " + std::to_string(number));
                root.GetGpis().AddTail(tally);
            }
        },
        [&](platform::SettingsStore& store, CMatrix& root) {
            const auto connect = [&](const char* name, const std::string& port, const char* layer) {
                const std::string key = ConnectionKeyPath(name);
                example_studio::WriteConnection(store, key, name, port, platform::ToString(platform::NewGuid(), true),
                                                false);
                example_studio::SetItemString(store, key, layer_binding::AssociatedName(0, 0),
                                              studio_test::LayerNamed(root, layer)->GetRsn().Format());
                return key;
            };
            connect(kConnection, sbusPair.Device(0), "Vision");
            connect(kNexus, "127.0.0.1:" + std::to_string(nexus.Port()) + " (UDP)", "Audio");
            example_studio::SetItemString(store, connect(kAcos, acosPair.Device(0), "Aux"), "Map R1 Signal", "#100");
        }));
    ScriptedSwitcher sbus(sbusPair.Device(1));
    ScriptedAcos acos(acosPair.Device(1));
    ASSERT_TRUE(sbus.IsOpen() && acos.IsOpen());
    ASSERT_TRUE(run.Start()) << run.StatusText();
    const auto item = [](const char* name) {
        std::shared_ptr<CConnection> connection = CConnection::FindConnection(name);
        return connection ? connection->GetItem() : nullptr;
    };
    const auto serve = [&] {
        sbus.Read();
        nexus.Serve();
        acos.Serve();
    };
    ASSERT_TRUE(studio_test::WaitFor(
        [&] { return item(kConnection) && item(kNexus) && item(kAcos) && CSerial_Admin::IsItemRunning(item(kAcos)); },
        std::chrono::seconds(10), serve))
        << "the switchers did not start" << run.StatusText();

    // Reports: an image word, a crosspoint list and a bus state.
    sbus.Send(EType::PrimaryStart);
    ASSERT_TRUE(studio_test::WaitFor([&] { return item(kConnection)->IsItemOnline(); }, std::chrono::seconds(10), serve));
    sbus.WriteImage(0x2004, {0x00, 0x06});
    const auto fed = [&](const char* target, const char* source) {
        return run.Signal(target) && run.Signal(target)->GetSource() == run.Signal(source);
    };
    ASSERT_TRUE(studio_test::WaitFor(
        [&] {
            return fed("Vision Out 03", "Vision In 06") && fed("Audio Out 02", "Audio In 05") &&
                   fed("Aux Out 03", "Aux In 03");
        },
        std::chrono::seconds(15), serve))
        << "the reports did not reach the model";
    EXPECT_GE(nexus.Retransmits(), 1);

    // Engine takes reach all three; their confirmations come back.
    ASSERT_TRUE(studio_test::WaitFor(
        [&] { return item(kNexus)->IsItemOnline() && item(kAcos)->IsItemOnline(); }, std::chrono::seconds(10), serve));
    QueueConnectRequest(nullptr, run.Signal("Vision Out 05"), run.Signal("Vision In 04"), nullptr);
    QueueConnectRequest(nullptr, run.Signal("Audio Out 06"), run.Signal("Audio In 07"), nullptr);
    QueueConnectRequest(nullptr, run.Signal("Aux Out 07"), run.Signal("Aux In 02"), nullptr);
    const Bytes sbusTake{0x01, 0x01, 0x09, 0xFF, 0x05, 0x00, 0x04};
    ASSERT_TRUE(studio_test::WaitFor(
        [&] {
            sbus.Send(EType::QueueEmpty);
            return sbus.HasMessage(sbusTake) && fed("Audio Out 06", "Audio In 07") && fed("Aux Out 07", "Aux In 02");
        },
        std::chrono::seconds(15), serve))
        << "the takes did not reach the switchers";
    EXPECT_TRUE(acos.Heard({0x01, 0x01, 0x00, 0x06, 0x02}));
    EXPECT_EQ(nexus.Taken(), (std::vector<std::pair<uint16_t, uint16_t>>{{5, 6}}));

    // Red tallies 0 and 2 of the switcher: GPI inputs 100 and 102.
    acos.Send({0x03, 0x02, 0x00, 0x00, 0x00, 0x05});
    CMatrix_Document* document = run.Shell().Document();
    ASSERT_TRUE(studio_test::WaitFor(
        [&] {
            return document->LookupGpiState(CGpi::kInput, 100)->IsSet() != 0 &&
                   document->LookupGpiState(CGpi::kInput, 102)->IsSet() != 0;
        },
        std::chrono::seconds(10), serve))
        << "the red tallies did not reach the GPIs";
    EXPECT_EQ(run.Stop(), kExitClean);
}

}  // namespace sony_sbus_startup_test
