// Refused service console commands through the real start-up: a peer outside "Console Peers"
// that sends command after command, over several connections, leaves one trace line for the
// first and one with the count of the others, not one line each.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/application.h"
#include "app/example_studio.h"
#include "app/startup.h"
#include "comm/system_listeners.h"
#include "core/test_support.h"
#include "studio_test_support.h"

namespace console_refusals_startup_test {

using studio_test::StudioRun;
using studio_test::TcpPeer;
using studio_test::WaitFor;

/// Sends `count` console commands on a new connection to the zone port and waits for their
/// refusals.
void SendRefusedCommands(uint16_t port, int count)
{
    std::unique_ptr<TcpPeer> peer;
    ASSERT_TRUE(WaitFor([&] {
        peer = TcpPeer::Connect(port);
        return peer->IsConnected();
    }));
    ASSERT_TRUE(peer->WaitForText("Morvantis Server")) << peer->Received();
    std::string commands;
    for (int i = 0; i < count; ++i)
        commands += "info x\r\n";
    ASSERT_TRUE(peer->Send(commands));
    ASSERT_TRUE(WaitFor([&] {
        peer->Poll();
        return test_support::CountOccurrences(peer->Received(), "403; Console not permitted for 127.000.000.001") ==
               static_cast<size_t>(count);
    })) << peer->Received().substr(0, 2000);
}

TEST(ConsoleRefusalsStartup, RefusedCommandsAreTracedOnceAMinuteWithTheirCount)
{
    StudioRun run;
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(app_test::FreePortExampleOptions(), generated));
    studio_test::WriteApplicationSettings(run.DataRoot(), [](CApplication& application) {
        EXPECT_TRUE(application.WriteProfileString(CApplication::kSettings, "Console Peers", "10.9.9.9"));
    });
    test_support::TraceCapture trace;
    ASSERT_TRUE(run.Start()) << run.StatusText();
    const uint16_t zonePort = GetSystemListenerPorts().interconnect;
    SendRefusedCommands(zonePort, 2000);
    SendRefusedCommands(zonePort, 500);

    const char* const line = ": console command from 127.000.000.001 refused (not in \"Console Peers\")";
    std::string text = trace.Text();
    EXPECT_EQ(test_support::CountOccurrences(text, line), 1u) << text.substr(0, 4000);
    EXPECT_LT(text.size(), size_t{200'000}) << "the refusals grew the trace";

    // The count of the others is said when the minute is over, at the latest at the shut-down.
    EXPECT_EQ(run.Stop(), kExitClean);
    text = trace.Text();
    EXPECT_NE(text.find(std::string(line) + ", 2499 more since the last line"), std::string::npos)
        << text.substr(0, 4000);
}

}  // namespace console_refusals_startup_test
