// The example studio end to end in one process: the generated data root starts the application
// shell headless, an outside controller's Quartz take arrives over TCP on the emulation's port,
// the engine executes it on the simulated router, and the daily log records it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app_test_support.h"
#include "app/example_studio.h"
#include "app/startup.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "drivers/routers/xswitch_dummy.h"
#include "model/layer.h"
#include "model/signal.h"
#include "studio_test_support.h"

namespace example_studio_test {

using app_test::FreeLoopbackPort;
using studio_test::ReadText;
using studio_test::TodaysLog;
using studio_test::WaitFor;

CSerial_XSwitch_Dummy* SimulatedRouter()
{
    return studio_test::SimulatedRouter(example_studio::DummyConnectionName());
}

TEST(ExampleStudio, QuartzTakeOverTcpIsSwitchedOnTheSimulatedRouterAnnouncedAndLogged)
{
    document_test::TempFolder folder;
    const std::filesystem::path dataRoot = folder / "data";
    app_test::ScopedEnv home("MORVANTIS_HOME", dataRoot.string());
    app_test::ScopedEnv runtime("XDG_RUNTIME_DIR", (folder / "run").string());
    std::filesystem::create_directories(folder / "run");

    const auto options = app_test::FreePortExampleOptions();
    ASSERT_NE(options.quartzPort, 0);
    example_studio::SResult generated;
    std::string error;
    ASSERT_TRUE(example_studio::BuildExampleStudio(dataRoot, options, generated, error)) << error;

    const app_test::ScopedFreeListenerPorts listenerPorts;
    SStartupOptions startup;
    startup.arguments = {"morvantis", "-Headless", "-NoMonitor"};
    startup.statusOutput = [](std::string_view) {};
    CApplicationShell shell(std::move(startup));
    ASSERT_TRUE(shell.InitInstance());
    ASSERT_TRUE(shell.GetConfigurationLoadedMs().has_value()) << "the Auto Load File did not open";
    CMatrix_Document* document = shell.Document();
    ASSERT_NE(document, nullptr);
    auto* video = dynamic_cast<CmLayer*>(document->GetMatrix().GetLayerAt(0));
    ASSERT_NE(video, nullptr);
    CmSignal* out03 = video->GetTarget(2);
    CmSignal* in07 = video->GetSource(6);
    ASSERT_TRUE(out03 && in07);

    // The simulated router binds its layers when the loaded configuration reaches it (on the
    // communication core's thread); a take before that finds no router.
    ASSERT_TRUE(WaitFor([&] {
        CSerial_XSwitch_Dummy* router = SimulatedRouter();
        return router && router->GetLayer(0) == video && router->IsItemOnline();
    })) << "the simulated router is not bound to Video";

    std::unique_ptr<studio_test::TcpPeer> client;
    ASSERT_TRUE(WaitFor([&] {
        client = studio_test::TcpPeer::Connect(options.quartzPort);
        return client->IsConnected();
    })) << "nothing listens on port " << options.quartzPort;
    // ".P" on connect, and again once the connection's item is listed and has the configuration
    // attached; only a listed item hears of the model's changes, so the take waits for both.
    ASSERT_TRUE(client->WaitForText(".P\r.P\r")) << client->Received();
    ASSERT_TRUE(client->Send(".SV3,7\r"));

    // The engine executed the take on the simulated router: it holds the request, and its report
    // back has taken the state into the model; the emulation announces the change.
    EXPECT_TRUE(WaitFor([&] {
        CSerial_XSwitch_Dummy* router = SimulatedRouter();
        return router && router->GetTargetEntry(0, 2)->GetRequestedSource() == 6;
    }));
    EXPECT_TRUE(WaitFor([&] { return out03->GetSource() == in07; }));
    EXPECT_TRUE(client->WaitForText(".UV3,7\r")) << client->Received();

    // A second controller's connection starts with nothing known: its list request looks the
    // crosspoint up in the model, through the virtual layer's slots.
    std::unique_ptr<studio_test::TcpPeer> second = studio_test::TcpPeer::Connect(options.quartzPort);
    ASSERT_TRUE(second->IsConnected());
    ASSERT_TRUE(second->WaitForText(".P\r")) << second->Received();
    ASSERT_TRUE(second->Send(".LV3,1\r"));
    EXPECT_TRUE(second->WaitForText(".AV3,7\r")) << second->Received();

    const std::filesystem::path log = TodaysLog(dataRoot);
    EXPECT_TRUE(WaitFor([&] { return ReadText(log).find("\"Video Out 03\" <- \"Video In 07\"") != std::string::npos; }))
        << ReadText(log);

    client.reset();
    EXPECT_EQ(shell.ExitInstance(), kExitClean);
    // The shut-down wrote the simulated router's state file: layer 0 holds target 3's source.
    const std::string state = ReadText(generated.dummyStateFile);
    ASSERT_GE(state.size(), 6u + 2 * 3);
    EXPECT_EQ(static_cast<uint8_t>(state[0]), CSerial_XSwitch_Dummy::kStateVersion);
    EXPECT_EQ(static_cast<uint8_t>(state[6 + 2 * 2]), 6);
    EXPECT_NE(ReadText(log).find("Application Shutdown"), std::string::npos);
}

}  // namespace
