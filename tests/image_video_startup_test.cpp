// The Image Video Penta driver through the real start-up: a configured "ImageVideo-Penta"
// connection on one end of a socat pty pair, its display 0 bound to a signal of the
// configuration, a scripted monitor on the other end and a gadget client on "Listener: Gadgets".
// The monitor receives the display's command; the client lists the monitor's parameters and its
// set reaches the monitor as the parameter's command.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/example_studio.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/system_listeners.h"
#include "comm/transport_test_support.h"
#include "drivers/displays/image_video.h"
#include "gadget_client_test_support.h"
#include "platform/guid.h"
#include "scripted_device_test_support.h"
#include "studio_test_support.h"

namespace image_video_startup_test {

using gadget_client_test::CClient;
using gadget_client_test::Context;
using gadget_client_test::Directory;
using gadget_client_test::EncodeFrame;
using gadget_client_test::Value;
using scripted_device_test::CScriptedDevice;

TEST(ImageVideoStartup, PentaShowsItsDisplayAndTakesClientParameterSets)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    const SSystemListenerPorts ports = SetSystemListenerPorts({0, 0, 0});
    transport_test::SocatPair pair;
    ASSERT_TRUE(pair.Ready());
    const std::string key = "ImageVideo-Penta on Scenario Monitor";
    studio_test::StudioRun run;
    ASSERT_TRUE(run.Write([](CMatrix& root) { example_studio::AddSignal(root, "Camera 1"); },
                          [&](platform::SettingsStore& store, CMatrix& root) {
                              const std::string path = ConnectionKeyPath(key);
                              example_studio::WriteConnection(store, path, "Scenario Monitor", pair.Device(0),
                                                              platform::ToString(platform::NewGuid(), true), false);
                              store.SetString(path, "Port Settings", "38400,N,8,1");
                              CmSignal* camera = studio_test::SignalNamed(root, "Camera 1");
                              ASSERT_NE(camera, nullptr);
                              store.SetString(path, "ID-00", camera->GetRsn().Format());
                          }));
    CScriptedDevice monitor(pair.Device(1));
    ASSERT_TRUE(monitor.IsOpen());
    ASSERT_TRUE(run.Start());

    CSerial_UMD_ImageVideo_Penta* penta = nullptr;
    ASSERT_TRUE(studio_test::WaitFor([&] {
        std::shared_ptr<CConnection> connection = CConnection::FindConnection(key);
        penta = connection ? dynamic_cast<CSerial_UMD_ImageVideo_Penta*>(connection->GetItem()) : nullptr;
        return penta && penta->IsReflectAttached();
    })) << "the connection's row made the Penta driver, and its first reload registered it";
    EXPECT_EQ(penta->GetReflectPath().rfind("Penta ", 0), 0u) << penta->GetReflectPath();

    // Display 0 with its three virtual GPIs (offset 20: 1, 22, 43), all off.
    EXPECT_TRUE(monitor.ExpectText("%0D%1S%1J"));
    EXPECT_TRUE(monitor.ExpectText("%16S1=0%16S22=0%16S43=0%Z"));

    CClient client(gadget_client_test::GadgetListenerPort());
    ASSERT_TRUE(client.IsConnected());
    ASSERT_TRUE(client.Send(gadget_client_test::kListRoots));
    EXPECT_GE(client.WaitFrameWith(penta->GetReflectPath()), 0) << "the monitor's root is listed";
    const uint32_t root = penta->GetReflectNodeNumber();
    const size_t before = client.Frames().size();
    ASSERT_TRUE(client.Send(EncodeFrame(Context(root, {Directory()}))));
    EXPECT_GE(client.WaitFrameWith("Select Input", before), 0) << "answered from the driver's strand";

    ASSERT_TRUE(client.Send(EncodeFrame(Context(root, {Value(2, 5)}))));
    EXPECT_TRUE(monitor.ExpectText("%16S84%Z")) << "input SDI 1";
    ASSERT_TRUE(client.Send(EncodeFrame(Context(root, {Value(2, 99), Value(3, 2)}))));
    EXPECT_TRUE(monitor.ExpectText("%16S99=0%Z")) << "the value outside the enumeration is dropped, the next one sent";

    EXPECT_EQ(run.Stop(), kExitClean);
    EXPECT_EQ(CReflectHub::GetTargetCount(), 0u) << "the driver left the hub";
    SetSystemListenerPorts(ports);
}

}  // namespace image_video_startup_test
