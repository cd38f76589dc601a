// Interoperability: the probel-swp-08 package (npm, locked in tests/interop/package-lock.json,
// installed by tests/interop/run-node.sh with `npm ci`) as an outside SW-P-08 controller of
// the example studio's Local matrix, with the whole application shell running headless in this
// process. A connect switches the simulated router through the virtual layer; interrogates and
// tally dumps are answered from the model; frames with an unescaped 0x10 count or checksum do
// nothing and leave the link working. The same package also controls a local matrix of a
// Route6000 (SW-P-08x) connection: connect, interrogate and tally dump.

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "app/app_test_support.h"
#include "app/example_studio.h"
#include "comm/configured_connections.h"
#include "drivers/routers/layer_binding_codec.h"
#include "core/test_support.h"
#include "drivers/routers/xswitch_dummy.h"
#include "model/layer.h"
#include "model/signal.h"
#include "platform/guid.h"
#include "studio_test_support.h"

namespace swp08_interop_test {

/// Runs the command and returns what it wrote to standard output.
std::string RunCommand(const std::string& command, int& status)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
    {
        status = -1;
        return output;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    status = ::pclose(pipe);
    return output;
}

TEST(Swp08Interop, TheProbelSwp08PackageControlsTheLocalMatrix)
{
    studio_test::StudioRun run;
    const example_studio::SOptions options = app_test::FreePortExampleOptions();
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(options, generated));
    ASSERT_TRUE(run.Start()) << "the example did not start";
    CmLayer* video = run.Layer(example_studio::kVideoLayerName);
    ASSERT_NE(video, nullptr);
    CSerial_XSwitch_Dummy* router = run.WaitForRouterOf(example_studio::DummyConnectionName());
    ASSERT_TRUE(router && router->GetLayer(0) == video) << "the simulated router is not bound to Video";

    int status = 0;
    const std::string output = RunCommand(
        "bash '" + test_support::SourceDir() + "/tests/interop/run-node.sh' swp08_client.js " +
            std::to_string(options.swp08Port),
        status);
    ASSERT_EQ(status, 0) << output;

    // 0x82 (Video Out 03 <- Video In 07) switched the simulated router and came back as 0x04, the
    // standard form its numbers fit, not as 0x84.
    EXPECT_EQ(router->GetTargetEntry(0, 2)->GetRequestedSource(), 6);
    EXPECT_TRUE(studio_test::WaitFor([&] { return video->GetTarget(2)->GetSource() == video->GetSource(6); }));
    EXPECT_NE(output.find("\"running\":true"), std::string::npos) << output;
    EXPECT_NE(output.find("\"connected\":[4,0,0,2,6]"), std::string::npos) << output;
    EXPECT_NE(output.find("\"extendedConnected\":null"), std::string::npos) << output;
    // 0x81 got 0x83, before and after the broken frames.
    EXPECT_NE(output.find("\"tally\":[131,0,0,0,2,0,6,0]"), std::string::npos) << output;
    EXPECT_NE(output.find("\"tallyAfterBadFrames\":[131,0,0,0,2,0,6,0]"), std::string::npos) << output;
    // 0x95 got 0x97: 16 destinations from 0, destination 2 on source 6, the others on none.
    EXPECT_NE(output.find("\"dump\":[151,0,0,16,0,0,255,255,255,255,0,6,255,255"), std::string::npos) << output;
    // The broken connect to destination 5 switched nothing.
    EXPECT_EQ(router->GetTargetEntry(0, 5)->GetRequestedSource(), -1);

    EXPECT_EQ(run.Stop(), kExitClean);
}

TEST(Swp08Interop, TheProbelSwp08PackageControlsALocalRoute6000Matrix)
{
    // Matrix 0 of a Route6000 connection listening on a free loopback port, in the local role on
    // a physical layer: the program is the router there.
    const uint16_t port = studio_test::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    const std::string name = "X-Switch-probel-P08x on Route6000";
    studio_test::StudioRun run;
    ASSERT_TRUE(run.Write([](CMatrix& root) { example_studio::AddPhysicalLayer(root, "Route", 16); },
                          [&](platform::SettingsStore& store, CMatrix& root) {
                              const std::string key = ConnectionKeyPath(name);
                              example_studio::WriteConnection(store, key, "Route6000",
                                                              ":" + std::to_string(port) + " (TCP) for 127.0.0.1",
                                                              platform::ToString(platform::NewGuid(), true), true);
                              example_studio::SetItemString(store, key, layer_binding::AssociatedName(0, 0),
                                                            studio_test::LayerNamed(root, "Route")->GetRsn().Format());
                              example_studio::SetItemString(store, key, layer_binding::LocalName(0), "true");
                          }));
    ASSERT_TRUE(run.Start()) << run.StatusText();

    int status = 0;
    const std::string output = RunCommand(
        "bash '" + test_support::SourceDir() + "/tests/interop/run-node.sh' swp08_client.js " + std::to_string(port),
        status);
    ASSERT_EQ(status, 0) << output;

    // 0x82 (Route Out 03 <- Route In 07) switched the local matrix; the answer is the standard
    // 0x04, and 0x81 / 0x95 are answered from the model (0x83, 0x97 of 16 destinations).
    EXPECT_TRUE(studio_test::WaitFor([&] { return run.Signal("Route Out 03")->GetSource() == run.Signal("Route In 07"); }));
    EXPECT_NE(output.find("\"connected\":[4,0,0,2,6]"), std::string::npos) << output;
    EXPECT_NE(output.find("\"tally\":[131,0,0,0,2,0,6,0]"), std::string::npos) << output;
    EXPECT_NE(output.find("\"dump\":[151,0,0,16,0,0,255,255,255,255,0,6,255,255"), std::string::npos) << output;
    EXPECT_NE(output.find("\"tallyAfterBadFrames\":[131,0,0,0,2,0,6,0]"), std::string::npos) << output;
    EXPECT_EQ(run.Signal("Route Out 06")->GetSource(), nullptr) << "the broken connect switched";
    EXPECT_EQ(run.Stop(), kExitClean);
}

}  // namespace swp08_interop_test
