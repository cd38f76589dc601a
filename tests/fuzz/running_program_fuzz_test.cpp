// The running program's listeners under mutated input: the example studio started through the
// real start-up, its Quartz emulation and its Local SW-P-08 matrix fed damaged traffic over
// loopback TCP (a connection per batch of inputs, some cut off mid-line). Afterwards both still
// answer: the emulation an interrogate, the matrix a tally.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../studio_test_support.h"
#include "comm/dle_frame.h"
#include "fuzz_support.h"

namespace running_program_fuzz_test {

using studio_test::StudioRun;
using studio_test::TcpPeer;
using studio_test::WaitFor;

std::string Frame(const std::vector<uint8_t>& data)
{
    const std::vector<uint8_t> bytes = dle_frame::Encode(data);
    return std::string(bytes.begin(), bytes.end());
}

// Sends each input on the port, several per connection; the connection is dropped without
// reading now and then, as a peer that goes away would.
void FeedPort(uint16_t port, const std::string& name, std::vector<std::string> seeds, int iterations, uint32_t seed)
{
    std::unique_ptr<TcpPeer> peer;
    int sent = 0;
    fuzz::Run(name, std::move(seeds), iterations, seed, [&](const std::string& input) {
        if (!peer || !peer->IsConnected() || ++sent % 25 == 0)
            peer = TcpPeer::Connect(port);
        ASSERT_TRUE(peer->IsConnected()) << "the listener on port " << port << " is gone";
        if (!peer->Send(input))
            peer.reset();  // closed by the far end (a bound that bit): the next input reconnects
        else
            peer->Poll();
    });
}

TEST(RunningProgramFuzz, QuartzAndSwp08ListenersTakeDamagedTrafficAndStillAnswer)
{
    StudioRun run;
    const example_studio::SOptions options = app_test::FreePortExampleOptions();
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(options, generated));
    ASSERT_TRUE(run.Start());
    ASSERT_NE(run.WaitForRouterOf(example_studio::DummyConnectionName()), nullptr);
    ASSERT_TRUE(WaitFor([&] { return TcpPeer::Connect(options.quartzPort)->IsConnected(); }));
    ASSERT_TRUE(WaitFor([&] { return TcpPeer::Connect(options.swp08Port)->IsConnected(); }));

    FeedPort(options.quartzPort, "quartz",
             {".SV3,7\r", ".IV3\r.LV1,16\r", ".#01\r", ".SVA2,3\r.LVA1,-\r", ".SV99999,1\r.S\r.I\r"},
             fuzz::Iterations(300), 0x0A27);
    // Still switching and answering, on a fresh connection.
    std::unique_ptr<TcpPeer> controller = TcpPeer::Connect(options.quartzPort);
    ASSERT_TRUE(controller->IsConnected());
    ASSERT_TRUE(controller->Send(".SV3,5\r"));
    EXPECT_TRUE(controller->WaitForText(".UV3,5\r")) << controller->Received();
    ASSERT_TRUE(controller->Send(".IV3\r"));
    EXPECT_TRUE(controller->WaitForText(".AV3,5\r")) << controller->Received();

    FeedPort(options.swp08Port, "swp08",
             {Frame({0x01, 0x00, 0x00, 0x02}), Frame({0x02, 0x00, 0x00, 0x02, 0x03}), Frame({0x15, 0x00, 0x00}),
              Frame({0x64, 0x00, 0x00, 0x00, 0x00, 0x05}) + "\x10\x06", Frame({0x81, 0x00, 0x00, 0x02, 0x00, 0x02})},
             fuzz::Iterations(300), 0x0808);
    const std::string interrogate = Frame({0x01, 0x00, 0x00, 0x02});
    const std::string tallyStart = std::string("\x10\x02\x03\x00\x00\x02", 6);
    EXPECT_TRUE(WaitFor([&] {
        std::unique_ptr<TcpPeer> matrix = TcpPeer::Connect(options.swp08Port);
        return matrix->IsConnected() && matrix->Send(interrogate) &&
               matrix->WaitForText(tallyStart, 0, std::chrono::milliseconds(500));
    })) << "no SW-P-08 tally of destination 2";
    EXPECT_EQ(run.Stop(), kExitClean);
}

}  // namespace running_program_fuzz_test
