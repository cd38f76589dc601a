// A permitted peer that opens and closes connections in a loop, through the real start-up on
// the example studio's Quartz port: it locks no other peer out, the listener's items fall back
// to what they were, and the burst leaves a line with its count in the daily log, not a line
// for each connection.

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "app/app_test_support.h"
#include "comm/system_listeners.h"
#include "comm/tcp_listener.h"
#include "core/test_support.h"
#include "studio_test_support.h"

namespace connection_churn_startup_test {

using studio_test::ReadText;
using studio_test::StudioRun;
using studio_test::TcpPeer;
using studio_test::WaitFor;

constexpr int kCycles = 2000;

TEST(ConnectionChurnStartup, AfterTwoThousandConnectAndCloseCyclesANewPeerIsGreeted)
{
    StudioRun run;
    const example_studio::SOptions options = app_test::FreePortExampleOptions();
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(options, generated));
    ASSERT_TRUE(run.Start()) << run.StatusText();

    // A first peer is greeted and goes: the listener then holds its idle count.
    {
        std::unique_ptr<TcpPeer> first;
        ASSERT_TRUE(WaitFor([&] {
            first = TcpPeer::Connect(options.quartzPort);
            return first->IsConnected();
        }));
        ASSERT_TRUE(first->WaitForText(".P\r.P\r")) << first->Received();
    }
    CSerial_SocketServer* listener = FindListener(options.quartzPort);
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(WaitFor([&] { return listener->CountInboundItems() == 0; }, std::chrono::seconds(30)))
        << listener->CountInboundItems();
    const size_t idle = listener->CountInboundItems();

    int connected = 0;
    for (int i = 0; i < kCycles; ++i) {
        const int fd = studio_test::ConnectLoopback(options.quartzPort);
        if (fd >= 0) {
            ++connected;
            ::close(fd);
        }
    }
    EXPECT_EQ(connected, kCycles);
    // The closed connections never filled the listener: nobody had to make room or be refused.
    EXPECT_LT(listener->CountInboundItems(), listener->GetInboundItemLimit());

    // The next peer is served as any other: greeted, and it can take.
    std::unique_ptr<TcpPeer> peer = TcpPeer::Connect(options.quartzPort);
    ASSERT_TRUE(peer->IsConnected());
    EXPECT_TRUE(peer->WaitForText(".P\r", 0, std::chrono::seconds(30))) << "not greeted: " << peer->Received();
    peer.reset();
    EXPECT_TRUE(WaitFor([&] { return listener->CountInboundItems() == idle; }, std::chrono::seconds(60)))
        << listener->CountInboundItems() << " items held, " << idle << " when idle";

    EXPECT_EQ(run.Stop(), kExitClean);
    // The burst is one line said at once and one with the count of the others, at the latest at
    // the shut-down; few connections got further than that.
    const std::string log = ReadText(studio_test::TodaysLog(run.DataRoot()));
    char client[64];
    std::snprintf(client, sizeof client, "127.000.000.001:%05u-Client - ", static_cast<unsigned>(options.quartzPort));
    const std::string closed = std::string(client) + CSerial_SocketServer::kClosedAtOnceText;
    EXPECT_EQ(test_support::CountOccurrences(log, closed + "\r\n"), 1u) << log.substr(0, 4000);
    EXPECT_EQ(test_support::CountOccurrences(log, closed + ", "), 1u) << log.substr(0, 4000);
    EXPECT_LT(test_support::CountOccurrences(log, std::string(client) + "Inbound Connect\r\n"), size_t{kCycles / 10})
        << "a line for each connection";
    EXPECT_LT(log.size(), size_t{kCycles * 40}) << "the churn grew the daily log";
}

}  // namespace connection_churn_startup_test
