// The monitor drivers with published controls through the real start-up: a configured
// connection on one end of a socat pty pair, a display bound to a signal of the configuration, a
// scripted monitor on the other end and a gadget client on "Listener: Gadgets". The monitor
// receives the display; the client lists the monitor's parameters and its sets reach the monitor.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/app_test_support.h"
#include "app/example_studio.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/system_listeners.h"
#include "comm/transport_test_support.h"
#include "drivers/displays/barco_hydra.h"
#include "drivers/displays/image_video.h"
#include "drivers/displays/registry_state_item.h"
#include "drivers/displays/sony_bksi9100.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/displays/marshall_monitor.h"
#include "drivers/displays/trace_item.h"
#include "drivers/displays/tvlogic_umd.h"
#include "gadget_client_test_support.h"
#include "app/application.h"
#include "platform/guid.h"
#include "platform/settings_store.h"
#include "scripted_device_test_support.h"
#include "studio_test_support.h"

namespace monitor_drivers_startup_test {

using gadget_client_test::CClient;
using gadget_client_test::Context;
using gadget_client_test::Directory;
using gadget_client_test::EncodeFrame;
using gadget_client_test::Value;
using scripted_device_test::CScriptedDevice;

/// The program on a configuration with the signal "Camera 1" and one connection `key` on the
/// pair's first device, its display `display` bound to the signal (none for an empty name).
/// `more` writes further settings of the connection at `path`.
using MoreSettings = std::function<void(platform::SettingsStore& store, const std::string& path)>;

// The first callback builds the model and the second writes the settings, which need it: the
// display is bound through the RSN of the very "Camera 1" the first one added. The connection
// points at the pair's device 0; device 1 is left for the scripted monitor.
bool WriteMonitorRun(studio_test::StudioRun& run, transport_test::SocatPair& pair, const std::string& key,
                     const std::string& portSettings, const std::string& display, const MoreSettings& more = {})
{
    return run.Write([](CMatrix& root) { example_studio::AddSignal(root, "Camera 1"); },
                        [&](platform::SettingsStore& store, CMatrix& root) {
                            const std::string path = ConnectionKeyPath(key);
                            example_studio::WriteConnection(store, path, "Scenario Monitor", pair.Device(0),
                                                            platform::ToString(platform::NewGuid(), true), false);
                            store.SetString(path, "Port Settings", portSettings);
                            CmSignal* camera = studio_test::SignalNamed(root, "Camera 1");
                            // A fatal assertion leaves only this callback, not WriteMonitorRun:
                            // the failure is recorded, and the display setting and `more` are
                            // skipped.
                            ASSERT_NE(camera, nullptr);
                            // `display` is the name of the setting, such as "ID-00", and its value
                            // is the signal's formatted RSN. The trace and BKSI-9100 tests pass an
                            // empty name and so bind nothing.
                            if (!display.empty())
                                store.SetString(path, display, camera->GetRsn().Format());
                            // A default-constructed std::function tests false, so callers without
                            // further settings can leave the argument out.
                            if (more)
                                more(store, path);
                        });
}

/// One monitor connection through the real start-up: the pty pair, the program on
/// WriteMonitorRun's configuration and the scripted device on the pair's far end.
struct SMonitorScenario
{
    // Members are destroyed in reverse order: the scripted device closes first, then the program's
    // run goes, and the pty pair that both ends use goes last. Keep `pair` declared first.
    transport_test::SocatPair pair;
    studio_test::StudioRun run;
    std::unique_ptr<CScriptedDevice> device;

    // Returns false at the first step that fails, for the caller's ASSERT_TRUE. The pair has to be
    // ready before the configuration is written, because its device name goes into the
    // connection's settings.
    bool Start(const std::string& key, const std::string& portSettings, const std::string& display,
               const MoreSettings& more = {})
    {
        if (!pair.Ready() || !WriteMonitorRun(run, pair, key, portSettings, display, more))
            return false;
        // The far end is opened before the program starts, so that it is already there when the
        // driver sends its first command.
        device = std::make_unique<CScriptedDevice>(pair.Device(1));
        return device->IsOpen() && run.Start();
    }
};

/// The connection's driver once it is registered in the hub.
template <class Driver>
Driver* RegisteredDriver(const std::string& key)
{
    // Looks the connection up afresh on each poll, since neither it nor its item need exist yet. A
    // connection whose row made an item of another class gives null through the cast. The
    // shared_ptr is let go after each poll and only the raw pointer is returned, so use it before
    // run.Stop(), as the tests here do.
    Driver* driver = nullptr;
    studio_test::WaitFor([&] {
        std::shared_ptr<CConnection> connection = CConnection::FindConnection(key);
        driver = connection ? dynamic_cast<Driver*>(connection->GetItem()) : nullptr;
        return driver && driver->IsReflectAttached();
    });
    return driver;
}

// Follows one parameter set the whole way: the gadget client sends a value to the driver's node in
// the hub, and the driver turns it into text that the scripted monitor sees on the pty.
TEST(ImageVideoStartup, PentaShowsItsDisplayAndTakesClientParameterSets)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    // Declared before the scenario, so these listener ports hold from before the start until after
    // the run is destroyed. The client asks GadgetListenerPort() for the number and assumes none.
    const app_test::ScopedSystemListenerPorts listenerPorts({0, 0, 0});
    const std::string key = "ImageVideo-Penta on Scenario Monitor";
    SMonitorScenario scenario;
    ASSERT_TRUE(scenario.Start(key, "38400,N,8,1", "ID-00"));
    CScriptedDevice& monitor = *scenario.device;
    studio_test::StudioRun& run = scenario.run;

    CSerial_UMD_ImageVideo_Penta* penta = RegisteredDriver<CSerial_UMD_ImageVideo_Penta>(key);
    ASSERT_NE(penta, nullptr) << "the connection's row made the Penta driver, and its first reload registered it";
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // path is left open and appears in the message on failure.
    EXPECT_EQ(penta->GetReflectPath().rfind("Penta ", 0), 0u) << penta->GetReflectPath();

    // Display 0 with its three virtual GPIs (offset 20: 1, 22, 43), all off.
    EXPECT_TRUE(monitor.ExpectText("%0D%1S%1JCamera 1%16S1=0%16S22=0%16S43=0%Z"));

    CClient client(gadget_client_test::GadgetListenerPort());
    ASSERT_TRUE(client.IsConnected());
    ASSERT_TRUE(client.Send(gadget_client_test::kListRoots));
    EXPECT_GE(client.WaitFrameWith(penta->GetReflectPath()), 0) << "the monitor's root is listed";
    const uint32_t root = penta->GetReflectNodeNumber();
    // Only frames from this index on are searched for the answer below, so a text in a frame
    // received earlier cannot satisfy the wait.
    const size_t before = client.Frames().size();
    ASSERT_TRUE(client.Send(EncodeFrame(Context(root, {Directory()}))));
    EXPECT_GE(client.WaitFrameWith("Select Input", before), 0) << "answered from the driver's strand";

    // The Penta's parameters sit directly below its root, so the value's context is the root
    // alone; the TVLogic and Marshall tests need one more level for the monitor.
    ASSERT_TRUE(client.Send(EncodeFrame(Context(root, {Value(2, 5)}))));
    EXPECT_TRUE(monitor.ExpectText("%16S84%Z")) << "input SDI 1";
    // Both sets travel in one frame, which shows that a rejected value does not end the handling
    // of the frame. The S99 expected below comes from the second set, parameter 3 to 2, and has
    // nothing to do with the rejected value 99.
    ASSERT_TRUE(client.Send(EncodeFrame(Context(root, {Value(2, 99), Value(3, 2)}))));
    EXPECT_TRUE(monitor.ExpectText("%16S99=0%Z")) << "the value outside the enumeration is dropped, the next one sent";

    EXPECT_EQ(run.Stop(), kExitClean);
    // The hub is reached through static calls and outlasts the run, so a driver still registered
    // would show here. Count after Stop(): before it, the driver is still attached.
    EXPECT_EQ(CReflectHub::GetTargetCount(), 0u) << "the driver left the hub";
}

// The test plays the monitor by hand: it checks a command, then sends the reply to it. The order
// of the exchanges is therefore part of what is tested.
TEST(TvLogicStartup, TheMonitorShowsItsDisplayAndClientsReadAndSetItsParameters)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    const app_test::ScopedSystemListenerPorts listenerPorts({0, 0, 0});
    const std::string key = "TVLogic-UMDs on Scenario Monitor";
    SMonitorScenario scenario;
    ASSERT_TRUE(scenario.Start(key, "19200,N,8,1", "ID-01"));
    CScriptedDevice& monitor = *scenario.device;
    studio_test::StudioRun& run = scenario.run;
    auto* tvlogic = RegisteredDriver<CSerial_UMD_TVLogic>(key);
    ASSERT_NE(tvlogic, nullptr) << "the connection's row made the TVLogic driver and registered it";
    EXPECT_EQ(tvlogic->GetReflectPath().rfind("TVLogic ", 0), 0u) << tvlogic->GetReflectPath();

    // Monitor 1: its tally, then "Camer" a character at a time, each answered by the monitor.
    const auto exchange = [&](const std::string& command, const std::string& reply) {
        // The reply is sent only after the command was awaited, so each reply belongs to the
        // command just checked.
        EXPECT_TRUE(monitor.Expect(command));
        monitor.Send(reply);
    };
    // The octet after 03 is the sum of the octets between the leading 10 02 and that 03: here 01 +
    // 1C = 1D. The power reply further down carries one more 01 than its query, so its sum goes
    // from 82 to 83. Change a data octet in these frames and the last one must change with it.
    exchange("10 02 01 1C 00 00 00 03 1D", "10 02 01 1C 00 00 00 03 1D");
    // Positions 0 to 4 of "Camera 1" are checked, one message for each character.
    const std::string text = "Camer";
    for (size_t position = 0; position < text.size(); ++position)
    {
        // The second field is the monitor number, 1 to match the setting "ID-01"; the last two are
        // the position, counted from 0, and the character itself.
        const auto bytes = CSerial_UMD_TVLogic::BuildMessage(
            {0, 1, CSerial_UMD_TVLogic::kCharacter, 1, static_cast<uint8_t>(position), static_cast<uint8_t>(text[position])});
        const std::string hex = test_support::Hex(std::string(bytes.begin(), bytes.end()));
        exchange(hex, hex);
    }
    // The scripted replies above are what brings the item online, so this wait belongs after the
    // exchanges.
    EXPECT_TRUE(studio_test::WaitFor([&] { return tvlogic->IsItemOnline(); })) << "replies report the line good";

    CClient client(gadget_client_test::GadgetListenerPort());
    ASSERT_TRUE(client.IsConnected());
    ASSERT_TRUE(client.Send(gadget_client_test::kListRoots));
    EXPECT_GE(client.WaitFrameWith(tvlogic->GetReflectPath()), 0) << "the monitors' root is listed";
    const uint32_t root = tvlogic->GetReflectNodeNumber();
    size_t before = client.Frames().size();
    // The extra context addresses node 1 below the root, the monitor itself, whose parameters are
    // asked for.
    ASSERT_TRUE(client.Send(EncodeFrame(Context(root, {Context(1, {Directory()})}))));
    EXPECT_GE(client.WaitFrameWith("Source ID", before), 0) << "the monitor's parameters, from the driver's strand";
    // The directory queries the monitor: power on is published.
    before = client.Frames().size();
    // An echo of the query would report the power value 0. The reply sets that octet to 01, so the
    // value published next differs from a mere repeat.
    exchange("10 02 01 81 00 00 00 03 82", "10 02 01 81 00 01 00 03 83");
    EXPECT_GE(client.WaitFrameWith("<A-3 type=\"Integer\">1</A-3>", before), 0) << "Power is published";

    // The label query of position 0, the source ID and input queries follow; then the client's
    // input HDMI goes out after them.
    ASSERT_TRUE(client.Send(EncodeFrame(Context(root, {Context(1, {Value(2, 11)})}))));
    // Parameter 2 set to 11 goes out as the octets 02 08, and the sum is 01 + 03 + 02 + 08 = 0E.
    // The queries that precede it get no scripted reply here.
    EXPECT_TRUE(monitor.Expect("10 02 01 03 00 02 08 03 0E")) << "input HDMI";

    EXPECT_EQ(run.Stop(), kExitClean);
    EXPECT_EQ(CReflectHub::GetTargetCount(), 0u) << "the driver left the hub";
}

// Expect takes hex text while the drivers' frame builders return octets; this joins the two.
std::string HexOf(const std::vector<uint8_t>& bytes) { return test_support::Hex(std::string(bytes.begin(), bytes.end())); }

// The expected label, tally and parameter frames come from the driver's own static builders, so
// the test checks which frames are sent and when, not their layout. Only the poll and its reply
// are written out as octets.
TEST(MarshallStartup, TheMonitorShowsItsDisplayAnswersPollsAndTakesClientSets)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    const app_test::ScopedSystemListenerPorts listenerPorts({0, 0, 0});
    const std::string key = "Marshall-MCP12 on Scenario Monitor";
    SMonitorScenario scenario;
    ASSERT_TRUE(scenario.Start(key, "57600,N,8,1", "ID-00"));
    CScriptedDevice& monitor = *scenario.device;
    studio_test::StudioRun& run = scenario.run;
    auto* marshall = RegisteredDriver<CSerial_UMD_Marshall>(key);
    ASSERT_NE(marshall, nullptr) << "the connection's row made the Marshall driver and registered it";

    // Monitor 0: its label and both tally frames (no lamp), then the poll, which it answers.
    EXPECT_TRUE(monitor.Expect(HexOf(CSerial_UMD_Marshall::LabelFrame(0, "Camera 1"))));
    // Index 1 is the second of the two tally frames; the first is not compared on its own.
    EXPECT_TRUE(monitor.Expect(HexOf(CSerial_UMD_Marshall::TallyFrames(0, 0)[1])));
    EXPECT_TRUE(monitor.Expect("AA AA AA AA 01 00 01 00 00 22 3C"));
    monitor.Send("F1 01 00");
    EXPECT_TRUE(studio_test::WaitFor([&] { return marshall->IsItemOnline(); })) << "the reply reports the line good";

    CClient client(gadget_client_test::GadgetListenerPort());
    ASSERT_TRUE(client.IsConnected());
    ASSERT_TRUE(client.Send(gadget_client_test::kListRoots));
    EXPECT_GE(client.WaitFrameWith(marshall->GetReflectPath()), 0) << "the monitors' root is listed";
    const uint32_t root = marshall->GetReflectNodeNumber();
    size_t before = client.Frames().size();
    ASSERT_TRUE(client.Send(EncodeFrame(Context(root, {Directory()}))));
    EXPECT_GE(client.WaitFrameWith("M000 - Camera 1", before), 0) << "the bound monitor is listed";
    before = client.Frames().size();
    // Node 1 is the device's monitor 0, as ParameterFrame(0, 2, 2) below shows. The TVLogic's node
    // 1 stands for monitor 1, so do not carry the numbering from one driver to the other.
    ASSERT_TRUE(client.Send(EncodeFrame(Context(root, {Context(1, {Directory()})}))));
    EXPECT_GE(client.WaitFrameWith("Color Temperature", before), 0) << "its settings, from the driver's strand";

    ASSERT_TRUE(client.Send(EncodeFrame(Context(root, {Context(1, {Value(2, 2)})}))));
    EXPECT_TRUE(monitor.Expect(HexOf(CSerial_UMD_Marshall::ParameterFrame(0, 2, 2)))) << "markers 95%";

    EXPECT_EQ(run.Stop(), kExitClean);
    EXPECT_EQ(CReflectHub::GetTargetCount(), 0u) << "the driver left the hub";
}

// With an empty display name nothing is bound, and no gadget client is involved, so the listener
// ports are left alone and the hub is not consulted.
TEST(TraceItemStartup, ATracePortIsGoodAndNeverAnswers)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    const std::string key = "CommTrace on Scenario Monitor";
    SMonitorScenario scenario;
    ASSERT_TRUE(scenario.Start(key, "115200,N,8,1", ""));
    CScriptedDevice& device = *scenario.device;
    studio_test::StudioRun& run = scenario.run;
    CSerial_Trace* trace = nullptr;
    // Waits until the item runs and is online before the device has sent anything: unlike the
    // monitor drivers, it needs no reply to count as good.
    ASSERT_TRUE(studio_test::WaitFor([&] {
        std::shared_ptr<CConnection> connection = CConnection::FindConnection(key);
        trace = connection ? dynamic_cast<CSerial_Trace*>(connection->GetItem()) : nullptr;
        return trace && CSerial_Admin::IsItemRunning(trace) && trace->IsItemOnline();
    })) << "the row made the trace item, good from the start";
    // These octets are "hello" and a carriage return; the next three include FF and 00, so binary
    // input is covered as well as text.
    device.Send("68 65 6C 6C 6F 0D");
    device.Send("FF 00 0A");
    // Silence can only be shown by waiting, so the test listens for 200 ms and expects to have
    // collected nothing.
    EXPECT_EQ(device.Unexpected(std::chrono::milliseconds(200)), "") << "nothing is echoed";
    EXPECT_EQ(run.Stop(), kExitClean);
}

/// A TVLogic monitor on the far end of a pty pair that answers every 9-byte command by sending
/// it back (the power query with power on) and keeps what it received.
class CEchoingTvLogic
{
public:
    // The thread starts in the constructor's body, when all members it uses are initialised. Open
    // the device before the program starts, since the driver's commands are answered from then on
    // without help from the test.
    explicit CEchoingTvLogic(const std::string& device) : m_Device(device)
    {
        m_Thread = std::thread([this] { Serve(); });
    }
    ~CEchoingTvLogic()
    {
        // The flag is set before the join, or the join would not return. Serve looks at it between
        // reads that wait about 20 ms, and the members are destroyed only once the thread has
        // ended.
        m_bStop = true;
        m_Thread.join();
    }
    /// Waits until the octets (hex) were received.
    bool Received(const std::string& hex)
    {
        // Searches everything received since the start, so octets that came before the call count
        // too, and those split over two reads are found once both have arrived. It says nothing
        // about order. The lock is needed because Serve appends from its own thread.
        const std::string wanted = test_support::Bytes(hex);
        return studio_test::WaitFor([&] {
            std::lock_guard<std::mutex> hold(m_Lock);
            return m_Received.find(wanted) != std::string::npos;
        });
    }

private:
    void Serve()
    {
        // Holds octets not yet answered; only this thread touches it, so it needs no lock. After a
        // read of 14 octets one 9-octet frame is answered and 5 wait for the rest. Frames are cut
        // by length alone, so the stream has to begin on a frame boundary.
        std::string pending;
        while (!m_bStop)
        {
            const std::vector<uint8_t> more = transport_test::ReadSome(m_Device.Fd(), 64, std::chrono::milliseconds(20));
            pending.append(more.begin(), more.end());
            {
                // The lock covers just the append, so Received is not held up while replies are
                // written to the device.
                std::lock_guard<std::mutex> hold(m_Lock);
                m_Received.append(more.begin(), more.end());
            }
            while (pending.size() >= CSerial_UMD_TVLogic::kMessageSize)
            {
                std::string frame = pending.substr(0, CSerial_UMD_TVLogic::kMessageSize);
                pending.erase(0, CSerial_UMD_TVLogic::kMessageSize);
                // The query with its value octet at 00 would come back as power off; this reply
                // says 1, which the gadget client is later shown.
                if (frame == test_support::Bytes("10 02 01 81 00 00 00 03 82"))
                    frame = test_support::Bytes("10 02 01 81 00 01 00 03 83");
                m_Device.Send(test_support::Hex(frame));
            }
        }
    }

    CScriptedDevice m_Device;
    std::atomic<bool> m_bStop{false};
    std::mutex m_Lock;
    std::string m_Received;
    std::thread m_Thread;
};

// The same message the driver builds for one character of a label, as hex for
// CEchoingTvLogic::Received. Position counts from 0.
std::string TvLogicCharacter(uint8_t monitor, uint8_t position, char c)
{
    const auto bytes = CSerial_UMD_TVLogic::BuildMessage(
        {0, monitor, CSerial_UMD_TVLogic::kCharacter, 1, position, static_cast<uint8_t>(c)});
    return test_support::Hex(std::string(bytes.begin(), bytes.end()));
}

// Runs two drivers at once on one signal. The Marshall is scripted by the test's own thread, while
// the TVLogic needs a reply to each command in the meantime and so has a thread of its own.
TEST(MonitorPairStartup, MarshallAndTvLogicShowATakeAndServeAGadgetClient)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    const app_test::ScopedSystemListenerPorts listenerPorts({0, 0, 0});
    transport_test::SocatPair marshallPair;
    transport_test::SocatPair tvlogicPair;
    ASSERT_TRUE(marshallPair.Ready() && tvlogicPair.Ready());
    const std::string marshallKey = "Marshall-MCP12 on Scenario Marshall";
    const std::string tvlogicKey = "TVLogic-UMDs on Scenario TVLogic";
    studio_test::StudioRun run;
    ASSERT_TRUE(run.Write(
        [](CMatrix& root) {
            const example_studio::SPhysicalLayer video = example_studio::AddPhysicalLayer(root, "Video", 2);
            video.sources[0]->SetLabel(1, "Cam A");
            video.sources[1]->SetLabel(1, "Cam B");
        },
        [&](platform::SettingsStore& store, CMatrix& root) {
            CmLayer* video = studio_test::LayerNamed(root, "Video");
            ASSERT_NE(video, nullptr);
            // Both monitors are bound to the layer's first target, so a single take has to reach
            // both of them.
            const std::string monitor = video->GetTarget(0)->GetRsn().Format();
            const std::string router = ConnectionKeyPath(example_studio::DummyConnectionName());
            example_studio::WriteConnection(store, router, "Simulated Router", "Virtual",
                                            platform::ToString(platform::NewGuid(), true), false);
            // Binds the simulated router to the video layer, so that the connect requested below
            // has a router to carry it out.
            example_studio::SetItemString(store, router, layer_binding::AssociatedName(0, 0), video->GetRsn().Format());
            const auto monitorConnection = [&](const std::string& key, const std::string& device,
                                               const std::string& portSettings, const std::string& display) {
                // The display name passed below is what follows " on " in the key: "Marshall-MCP12
                // on Scenario Marshall" has it at index 14, so the name starts at 18 and is
                // "Scenario Marshall". The key has to contain " on ".
                const std::string path = ConnectionKeyPath(key);
                example_studio::WriteConnection(store, path, key.substr(key.find(" on ") + 4), device,
                                                platform::ToString(platform::NewGuid(), true), false);
                store.SetString(path, "Port Settings", portSettings);
                store.SetString(path, display, monitor);
            };
            monitorConnection(marshallKey, marshallPair.Device(0), "57600,N,8,1", "ID-00");
            monitorConnection(tvlogicKey, tvlogicPair.Device(0), "19200,N,8,1", "ID-01");
        }));
    CScriptedDevice marshallMonitor(marshallPair.Device(1));
    ASSERT_TRUE(marshallMonitor.IsOpen());
    CEchoingTvLogic tvlogicMonitor(tvlogicPair.Device(1));
    ASSERT_TRUE(run.Start());
    // The router has to be there before the take is requested.
    ASSERT_NE(run.WaitForRouterOf(example_studio::DummyConnectionName()), nullptr);
    auto* marshall = RegisteredDriver<CSerial_UMD_Marshall>(marshallKey);
    auto* tvlogic = RegisteredDriver<CSerial_UMD_TVLogic>(tvlogicKey);
    ASSERT_NE(marshall, nullptr);
    ASSERT_NE(tvlogic, nullptr);

    // The take: "Video Out 01" := "Video In 02"; its label reaches both monitors.
    CmSignal* target = run.Layer("Video")->GetTarget(0);
    CmSignal* source = run.Layer("Video")->GetSource(1);
    // The request is repeated on each poll while the target still has another source, so one that
    // had no effect does not fail the test. Once the source is right, no further request is made.
    ASSERT_TRUE(studio_test::WaitFor([&] {
        if (target->GetSource() != source)
            target->RequestConnect(nullptr, source);
        return target->GetSource() == source;
    })) << "the simulated router took the connect";
    EXPECT_TRUE(marshallMonitor.Expect(HexOf(CSerial_UMD_Marshall::LabelFrame(0, "Cam B"))));
    EXPECT_TRUE(marshallMonitor.Expect("AA AA AA AA 01 00 01 00 00 22 3C")) << "the poll";
    marshallMonitor.Send("F1 01 00");
    // "Cam A" and "Cam B" agree in positions 0 to 3, so position 4 is the character that tells the
    // new source from the other one.
    EXPECT_TRUE(tvlogicMonitor.Received(TvLogicCharacter(1, 4, 'B'))) << "the TVLogic's label, a character at a time";
    EXPECT_TRUE(studio_test::WaitFor([&] { return marshall->IsItemOnline() && tvlogic->IsItemOnline(); }))
        << "both monitors answered";

    // A gadget client lists both monitors' parameters and sets one of each.
    CClient client(gadget_client_test::GadgetListenerPort());
    ASSERT_TRUE(client.IsConnected());
    ASSERT_TRUE(client.Send(gadget_client_test::kListRoots));
    EXPECT_GE(client.WaitFrameWith(marshall->GetReflectPath()), 0);
    EXPECT_GE(client.WaitFrameWith(tvlogic->GetReflectPath()), 0);
    size_t before = client.Frames().size();
    ASSERT_TRUE(client.Send(EncodeFrame(Context(marshall->GetReflectNodeNumber(), {Context(1, {Directory()})}))));
    EXPECT_GE(client.WaitFrameWith("Color Temperature", before), 0) << "the Marshall's, from its strand";
    before = client.Frames().size();
    ASSERT_TRUE(client.Send(EncodeFrame(Context(tvlogic->GetReflectNodeNumber(), {Context(1, {Directory()})}))));
    EXPECT_GE(client.WaitFrameWith("Source ID", before), 0) << "the TVLogic's, from its strand";
    // Searches from the same index as the wait before it, because the power value may be published
    // before or after the frame with "Source ID".
    EXPECT_GE(client.WaitFrameWith("<A-3 type=\"Integer\">1</A-3>", before), 0) << "the TVLogic's power is published";

    ASSERT_TRUE(client.Send(EncodeFrame(Context(marshall->GetReflectNodeNumber(), {Context(1, {Value(2, 2)})}))));
    EXPECT_TRUE(marshallMonitor.Expect(HexOf(CSerial_UMD_Marshall::ParameterFrame(0, 2, 2)))) << "markers 95%";
    ASSERT_TRUE(client.Send(EncodeFrame(Context(tvlogic->GetReflectNodeNumber(), {Context(1, {Value(2, 11)})}))));
    EXPECT_TRUE(tvlogicMonitor.Received("10 02 01 03 00 02 08 03 0E")) << "input HDMI";

    EXPECT_EQ(run.Stop(), kExitClean);
    EXPECT_EQ(CReflectHub::GetTargetCount(), 0u) << "both drivers left the hub";
}

/// The connection's item once it runs.
template <class Driver>
Driver* RunningDriver(const std::string& key)
{
    // Like RegisteredDriver, but it waits for the item to run and does not ask whether it is
    // attached to the hub. Use the pointer before run.Stop() here too.
    Driver* driver = nullptr;
    studio_test::WaitFor([&] {
        std::shared_ptr<CConnection> connection = CConnection::FindConnection(key);
        driver = connection ? dynamic_cast<Driver*>(connection->GetItem()) : nullptr;
        return driver && CSerial_Admin::IsItemRunning(driver);
    });
    return driver;
}

TEST(BarcoHydraStartup, TheProcessorIsAskedForItsModuleThenGetsTheSource)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    const std::string key = "BarcoHydra on Scenario Monitor";
    SMonitorScenario scenario;
    ASSERT_TRUE(scenario.Start(key, "38400,N,8,1", "ID-05"));
    CScriptedDevice& processor = *scenario.device;
    studio_test::StudioRun& run = scenario.run;
    auto* hydra = RunningDriver<CSerial_UMD_BarcoHydra>(key);
    ASSERT_NE(hydra, nullptr) << "the connection's row made the Hydra driver";

    EXPECT_TRUE(processor.ExpectText(CSerial_UMD_BarcoHydra::BuildStatusRequest()));
    // Send takes hex, so the XML is converted first. The module number 3 in this reply has to
    // return in the next command, which shows that the driver uses the answer and not a fixed
    // number.
    processor.Send(test_support::Hex("<XML><PACKET><TRANSACTIONRESULT><R ID=\"getmodule\"><MODULE ID=\"3\"/></R>"
                                     "</TRANSACTIONRESULT></PACKET></XML>"));
    EXPECT_TRUE(processor.ExpectText("<MODULE ID=\"3\"> \r\n<SOURCE ID=\"5\"> \r\n<NAME/>\r\n"))
        << "source 5, bound to a signal fed by no source";
    // No wait is needed: the command just seen carries the module number from the reply, so the
    // reply has been handled.
    EXPECT_TRUE(hydra->IsItemOnline());
    EXPECT_EQ(run.Stop(), kExitClean);
}

TEST(SonyBksi9100Startup, AUnitAnsweringItsPollGetsItsLayoutInputsAndTexts)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    const std::string key = "Sony-BKSI-9100 on Scenario Monitor";
    SMonitorScenario scenario;
    // No display is bound; the unit's settings are written through `more` instead, and both values
    // turn up in the window texts expected at the end.
    ASSERT_TRUE(scenario.Start(key, "38400,O,8,1", "", [](platform::SettingsStore& store, const std::string& path) {
        example_studio::SetItemString(store, path, "Unit 3/Identifer", "1");
        example_studio::SetItemString(store, path, "Unit 3/PiP-01 Text", "Studio");
    }));
    CScriptedDevice& splitter = *scenario.device;
    studio_test::StudioRun& run = scenario.run;
    auto* bksi = RunningDriver<CSerial_Sony_BKSI9100>(key);
    ASSERT_NE(bksi, nullptr) << "the connection's row made the BKSI-9100 driver";

    // The second octet counts those after it up to the checksum, and the checksum brings the sum
    // from the count on to 0 modulo 256: 04 + 80 + 03 + 01 + 00 = 88, and 88 + 78 = 100 hex. The
    // same answer serves every command in the exchange.
    const std::string answer = "02 04 80 03 01 00 78";
    const auto exchange = [&](const std::string& expected) {
        EXPECT_TRUE(splitter.Expect(expected));
        splitter.Send(answer);
    };
    exchange("02 04 80 03 01 36 42");                             // the poll
    exchange("02 06 80 03 01 31 33 03 0F");                       // layout: outputs 2 and 2, borders and text
    exchange("02 04 80 03 01 35 43");                             // status
    // The final 10 is the checksum and not a tenth input: the count 0D covers 80 03 01 32 and nine
    // values, and the sum up to 09 is F0.
    exchange("02 0D 80 03 01 32 01 02 03 04 05 06 07 08 09 10");  // inputs, a second after the layout
    exchange("02 04 80 03 01 35 43");
    // The zero octets are added by count, since a zero inside a plain literal would end the string
    // early. "Studio" thus starts 17 octets after the first dash: 5 for "- 1 -" and 12 zeros.
    EXPECT_TRUE(splitter.ExpectText(std::string("- 1 -", 5) + std::string(12, '\0') + "Studio"))
        << "window texts";
    EXPECT_TRUE(bksi->IsItemOnline());
    EXPECT_EQ(run.Stop(), kExitClean);
}

// No device is scripted on the far end: the link's state comes from the settings key being
// rewritten, not from serial traffic. SMonitorScenario, which opens that end, is therefore not
// used.
TEST(RegistryStateStartup, TheLinkFollowsAnOutsideProgramRewritingTheStateKey)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    transport_test::SocatPair pair;
    ASSERT_TRUE(pair.Ready());
    const std::string key = "Vistek on Scenario Monitor";
    const std::string stateKey = ConnectionKeyPath(key) + "\\State";
    studio_test::StudioRun run;
    ASSERT_TRUE(run.Write([](CMatrix&) {},
                          [&](platform::SettingsStore& store, CMatrix&) {
                              example_studio::WriteConnection(store, ConnectionKeyPath(key), "Scenario Monitor",
                                                              pair.Device(0),
                                                              platform::ToString(platform::NewGuid(), true), false);
                              // The 200 has to come back from GetCheckInterval() below, which
                              // shows that the item read its TTL from this key.
                              store.SetDword(stateKey, "TTL", 200);
                          }));
    ASSERT_TRUE(run.Start());
    auto* special = RunningDriver<CSerial_Special>(key);
    ASSERT_NE(special, nullptr) << "the connection's row made the registry-state item";

    // The outside program: another store on the program's settings file, rewriting the key.
    platform::SettingsStore outside(run.DataRoot() / CApplication::kSettingsFileName);
    // Grows with each write, so every rewrite really changes the stored value.
    uint32_t beat = 0;
    auto last = std::chrono::steady_clock::now();
    const auto rewrite = [&] {  // every 50 ms, well within the TTL
        if (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(50))
            return;
        last = std::chrono::steady_clock::now();
        // Reloading first makes the write start from the file's present contents, which the
        // running program may have changed since the last beat.
        outside.Reload();
        outside.SetDword(stateKey, "Beat", ++beat);
    };
    EXPECT_TRUE(studio_test::WaitFor(
        [&] {
            // The beat is driven from inside the polled condition, so it ends as soon as this wait
            // returns. With 50 ms between writes and a TTL of 200 ms, a few late polls do not let
            // the key expire.
            rewrite();
            return special->IsItemOnline() && special->GetCheckInterval() == 200;
        },
        std::chrono::seconds(20)))
        << "rewritten within its TTL, the link is good";
    EXPECT_TRUE(special->IsConnectionOpen());
    // Nothing calls `rewrite` any more, so the TTL runs out and the item has to report the problem
    // by itself.
    EXPECT_TRUE(studio_test::WaitFor([&] { return special->HasCommProblem(); })) << "the rewrites stopped";
    EXPECT_EQ(run.Stop(), kExitClean);
}

}  // namespace monitor_drivers_startup_test
