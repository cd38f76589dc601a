// The serial gadget drivers through the real start-up: a configured connection of the protocol
// on one end of a socat pty pair, a scripted device on the other, and a gadget client on
// "Listener: Gadgets". The device's reports reach the client, and the client's sets reach the
// device.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/item_lifecycle.h"
#include "comm/system_listeners.h"
#include "comm/transport_test_support.h"
#include "gadgets/fom_control_box.h"
#include "gadgets/mccurdy_rg500.h"
#include "model/gpi_seam.h"
#include "document/matrix_document.h"
#include "gadgets/reflect_hub.h"
#include "gadgets/ross_rap.h"
#include "gadget_client_test_support.h"
#include "scripted_device_test_support.h"
#include "studio_test_support.h"

namespace gadget_drivers_startup_test {

using gadget_client_test::CClient;
using gadget_client_test::Context;
using gadget_client_test::Value;
using gadget_client_test::EncodeFrame;
using gadget_client_test::GadgetListenerPort;
using gadget_client_test::kListRoots;
using scripted_device_test::CScriptedDevice;

/// Starts the program with one connection of `protocol` on the pty pair's first device.
class CDriverRun
{
public:
    using MoreSettings = std::function<void(platform::SettingsStore& store, const std::string& key)>;

    // The listener ports are exchanged for zeros before m_Run is constructed, and the former ones
    // are kept for the destructor. Without a ready pty pair the constructor leaves m_Written
    // false, so the failure shows up as a null pointer from Start().
    CDriverRun(const std::string& protocol, const std::string& portSettings, const MoreSettings& more = {})
        : m_Ports(SetSystemListenerPorts({0, 0, 0})), m_Key(protocol + " on Scenario Device")
    {
        if (!m_Pair.Ready())
            return;
        // The key's name ties three things together: the protocol, the device name "Scenario
        // Device" and the lookup in Start(). For the first test it is "FOM-ControlBox on Scenario
        // Device". The protocol is passed on in this name alone, so a changed prefix would ask for
        // another driver.
        m_Written = m_Run.Write([](CMatrix&) {}, [&](platform::SettingsStore& store, CMatrix&) {
            const std::string key = ConnectionKeyPath(m_Key);
            example_studio::WriteConnection(store, key, "Scenario Device", m_Pair.Device(0),
                                            platform::ToString(platform::NewGuid(), true), false);
            store.SetString(key, "Port Settings", portSettings);
            // The extra settings come last, so they can add to the connection's key or replace
            // what was written above. An empty std::function would throw if called, hence the
            // test.
            if (more)
                more(store, key);
        });
    }
    // Runs also when an ASSERT ends a test early, so the zero ports do not leak into later tests
    // of the same process.
    ~CDriverRun() { SetSystemListenerPorts(m_Ports); }

    /// Runs the program; the driver item made for the connection once it runs.
    CSerial_AdminItem* Start()
    {
        if (!m_Written || !m_Run.Start())
            return nullptr;
        CSerial_AdminItem* item = nullptr;
        // The connection and its item appear some time after the start, so both are looked up
        // again on each poll. The item is handed out as a plain pointer that the caller does not
        // own; the tests use it only before Stop().
        studio_test::WaitFor([&] {
            std::shared_ptr<CConnection> connection = CConnection::FindConnection(m_Key);
            item = connection ? connection->GetItem() : nullptr;
            return item && CSerial_Admin::IsItemRunning(item);
        });
        return item;
    }
    int Stop() { return m_Run.Stop(); }
    studio_test::StudioRun& Run() { return m_Run; }
    const std::string& PtyName() { return m_Pair.Device(0); }
    const std::string& DeviceName() { return m_Pair.Device(1); }

private:
    // The order of these members matters: m_Ports is set before m_Run exists, and since
    // destruction runs backwards, m_Run goes before m_Pair, so the program does not outlive the
    // pty it has open.
    SSystemListenerPorts m_Ports;
    std::string m_Key;
    transport_test::SocatPair m_Pair;
    studio_test::StudioRun m_Run;
    bool m_Written = false;
};

TEST(GadgetDriversStartup, FomControlBoxLevelsReachClientsAndClientSetsReachTheBox)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    CDriverRun run("FOM-ControlBox", "38400,N,8,1");
    CSerial_AdminItem* item = run.Start();
    // A dynamic_cast of null gives null, so the assertion below catches both a start that failed
    // and a connection that got another driver.
    auto* box = dynamic_cast<CSerial_Gadget_FomControlBox*>(item);
    ASSERT_NE(box, nullptr) << "the connection's protocol row did not make the driver";
    CScriptedDevice device(run.DeviceName());
    ASSERT_TRUE(device.IsOpen());
    // The connection's port names the default identifier, also at the first settings load.
    ASSERT_EQ(box->GetReflectPath(), "FomControlBox " + run.PtyName());
    const uint32_t root = box->GetReflectNodeNumber();

    // The configured port is 0, so the port really in use has to be asked for once the program
    // runs.
    const uint16_t port = GadgetListenerPort();
    ASSERT_NE(port, 0);
    CClient client(port);
    ASSERT_TRUE(client.IsConnected());
    ASSERT_TRUE(client.Send(kListRoots));
    EXPECT_GE(client.WaitFrameWith("FomControlBox " + run.PtyName()), 0) << "the box's root is listed";

    // The Timer thread's ticks poll unit 1 first; the box answers -1 dB and is acknowledged.
    ASSERT_TRUE(device.Expect("10 02 60 FA 1E 01 04 83 10 03"));
    // The leading 10 06 acknowledges the poll, then the report follows. Its level is E0 FF, low
    // byte first: FFE0 is -32, or -1 dB in steps of 1/32 dB. The byte before 10 03 brings the sum
    // from 60 on to zero modulo 256: 60+FA+1F+01+E0+FF+06 ends in 5F, and 5F+A1 is 100 hex.
    device.Send("10 06 10 02 60 FA 1F 01 E0 FF 06 A1 10 03");
    ASSERT_TRUE(device.Expect("10 06"));
    EXPECT_GE(client.WaitFrameWith("<A-3 type=\"Integer\">-32</A-3>"), 0) << "the level is published";
    EXPECT_TRUE(studio_test::WaitFor([&] { return box->IsItemOnline(); }));

    // A client sets unit 2 to -128 dB.
    ASSERT_TRUE(client.Send(EncodeFrame(Context(root, {Context(3, {Value(1, -4096)})}))));
    // Node 3 in the client's path is unit 2, as node numbers lie one above the unit's. The value
    // -4096 is -128 x 32, hex F000, sent as 00 F0.
    ASSERT_TRUE(device.Expect("10 02 60 FA 20 02 00 F0 06 8E 10 03"));
    // A client asks for the units: the answer comes from the driver's strand.
    const size_t before = client.Frames().size();
    // The frame count was taken before this request, so the search below skips older frames and
    // cannot miss a quick answer.
    ASSERT_TRUE(client.Send(EncodeFrame(Context(root, {new CGlow_Special(eeEmberField_GetDirectory)}))));
    EXPECT_GE(client.WaitFrameWith("Microphone Level", before), 0);

    // The hub is checked only after the stop, because the driver stays registered as a target
    // while the program runs.
    EXPECT_EQ(run.Stop(), kExitClean);
    EXPECT_EQ(CReflectHub::GetLiveRequestCount(), 0);
    EXPECT_EQ(CReflectHub::GetTargetCount(), 0u) << "the driver left the hub";
}

TEST(GadgetDriversStartup, RossConsoleReportsReachClientsAndClientSetsReachTheConsole)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    CDriverRun run("Ross-RAP", "115200,O,8,1");
    CSerial_AdminItem* item = run.Start();
    auto* console = dynamic_cast<CSerial_Gadget_RossRAP*>(item);
    ASSERT_NE(console, nullptr) << "the connection's protocol row did not make the driver";
    CScriptedDevice device(run.DeviceName());
    ASSERT_TRUE(device.IsOpen());
    ASSERT_EQ(console->GetReflectPath(), "RAP " + run.PtyName());
    const uint32_t root = console->GetReflectNodeNumber();
    const uint16_t port = GadgetListenerPort();
    ASSERT_NE(port, 0);
    CClient client(port);
    ASSERT_TRUE(client.IsConnected());
    // A TCP connect can succeed before the server has taken the client in. This test lists no
    // roots first, so it waits for the client count; otherwise the level below could be broadcast
    // before the client is served.
    ASSERT_TRUE(studio_test::WaitFor([] { return CSerial_GadgetServer_Inbound::GetClientCount() == 1; }));

    // The console asks who is there, then reports fader 1 fully open.
    device.Send("F1 02 FF 00 07 F9");
    // In these frames the second byte counts the bytes between FF and the checksum, here 0A for
    // ten. The checksum is the inverted low byte of the sum from FF on: in the query above
    // FF+00+07 ends in 06, which gives F9.
    ASSERT_TRUE(device.Expect("F1 0A FF 80 07 4E 4F 52 56 2F 54 51 5A 06"));
    // The position is sent high byte first: 03 FF is 1023, which the driver publishes as level
    // 386.
    device.Send("F1 06 FF 80 00 00 01 03 FF 7D");
    EXPECT_GE(client.WaitFrameWith("<A-3 type=\"Integer\">386</A-3>"), 0) << "the level is published";
    EXPECT_TRUE(studio_test::WaitFor([&] { return console->IsItemOnline(); }));

    // A client sets fader 5 to 0 dB: the console gets position 689, and its next query the same.
    ASSERT_TRUE(client.Send(EncodeFrame(Context(root, {Context(1, {Context(6, {Value(1, 0)})})}))));
    // Node 6 is fader 5, again one above the device's own number. Position 689 is hex 02B1, the
    // two bytes before the checksum.
    ASSERT_TRUE(device.Expect("F1 06 FF 80 00 00 05 02 B1 C8"));
    // The device has not confirmed the set, so this query shows that the driver remembers the
    // position a client gave it and answers from that.
    device.Send("F1 04 FF 00 00 00 05 FB");
    ASSERT_TRUE(device.Expect("F1 06 FF 80 00 00 05 02 B1 C8"));

    EXPECT_EQ(run.Stop(), kExitClean);
    EXPECT_EQ(CReflectHub::GetLiveRequestCount(), 0);
    EXPECT_EQ(CReflectHub::GetTargetCount(), 0u) << "the driver left the hub";
}

TEST(GadgetDriversStartup, Rg500AnswersPollsSetsGpisAndPublishesFadeTimes)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    // A base of 100 moves the driver's GPI inputs away from zero, so the check of input 152 below
    // also proves that the setting was read.
    CDriverRun run("McCurdy-RG500", "38400,N,8,1",
                   [](platform::SettingsStore& store, const std::string& key) { store.SetDword(key, "Base-Inputs", 100); });
    auto* rg500 = dynamic_cast<CSerial_Gadget_RG500*>(run.Start());
    ASSERT_NE(rg500, nullptr) << "the connection's protocol row did not make the driver";
    CScriptedDevice device(run.DeviceName());
    ASSERT_TRUE(device.IsOpen());
    ASSERT_EQ(rg500->GetReflectPath(), "RG-500 " + run.PtyName());
    CClient client(GadgetListenerPort());
    ASSERT_TRUE(client.IsConnected());
    ASSERT_TRUE(client.Send(kListRoots));
    EXPECT_GE(client.WaitFrameWith("RG-500 " + run.PtyName()), 0) << "the RG-500's root is listed";

    // The low digit of the byte is the unit: 85 polls unit 5, and the C5 that opens the report
    // further down names the same unit.
    device.Send("85");
    ASSERT_TRUE(device.Expect("00")) << "the poll of unit 5 answered with its status";
    EXPECT_TRUE(studio_test::WaitFor([&] { return rg500->IsItemOnline(); }));
    // Counted before the report is sent, so only a frame that follows it can satisfy the wait for
    // 2000.
    const size_t before = client.Frames().size();
    device.Send("C5 21 0A 0F");
    EXPECT_GE(client.WaitFrameWith("<A-3 type=\"Integer\">2000</A-3>", before), 0) << "the fade-in time is published";
    CMatrix_Document* document = run.Run().Shell().Document();
    ASSERT_NE(document, nullptr);
    // Polled, since the frame's arrival at the client does not prove that the GPI state has been
    // set as well.
    EXPECT_TRUE(studio_test::WaitFor([&] { return document->LookupGpiState(eeGpiTable_Inputs, 152)->IsSet() != 0; }))
        << "faded up: Base-Inputs + 10 x 5 + 2";
    // The same poll gave 00 before the report; now bit 2 is set (04), matching the offset of 2 in
    // the GPI number.
    device.Send("85");
    EXPECT_TRUE(device.Expect("04"));
    const size_t listed = client.Frames().size();
    ASSERT_TRUE(client.Send(EncodeFrame(Context(rg500->GetReflectNodeNumber(), {new CGlow_Special(eeEmberField_GetDirectory)}))));
    EXPECT_GE(client.WaitFrameWith("FadeOutTime", listed), 0) << "the units seen, from the driver's strand";

    // Stopping ends the driver, which must take its target out of the hub; a target left behind
    // would show in the count below.
    EXPECT_EQ(run.Stop(), kExitClean);
    EXPECT_EQ(CReflectHub::GetTargetCount(), 0u) << "the driver left the hub";
}

}  // namespace gadget_drivers_startup_test
