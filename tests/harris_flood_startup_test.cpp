// A Harris LRC router flooding crosspoint reports, through the program's real start-up on the
// example studio: the router (scripted on a free loopback port) answers the driver's name
// queries and then sends crosspoint messages as fast as TCP carries them, each a real change.
// The router's input is held once its reports fill its share of the engine, as a flooding
// controller's is; a Quartz peer that connects meanwhile to the example's Quartz port, on the
// same (only) I/O thread, is greeted; the trace holds none of the router's report lines (its
// "Trace" is false); the model follows the router's last reports once the flood ends.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/app_test_support.h"
#include "app/application.h"
#include "app/example_studio.h"
#include "comm/configured_connections.h"
#include "core/test_support.h"
#include "drivers/routers/harris_lrc.h"
#include "engine/waiting_requests.h"
#include "model/signal.h"
#include "platform/settings_store.h"
#include "studio_test_support.h"

namespace harris_flood_startup_test {

using studio_test::TcpPeer;
using studio_test::TcpServer;

constexpr char kRouter[] = "X-Switch-Harris-LRC on Flooding Router";
constexpr int kNames = 4;

/// The router's answers to the driver's queries: channel V, destinations MON 1 .. MON 4 and
/// sources CAM 1 .. CAM 4 (the example's "Video Out 01" .. and, after the disconnect source
/// 0, "Video In 02" ..).
class NameServer
{
public:
    void Serve(TcpPeer& peer)
    {
        peer.Poll();
        const std::string& bytes = peer.Received();
        std::string reply;
        for (; m_Done < bytes.size(); ++m_Done)
        {
            if (bytes[m_Done] != '\\')
            {
                m_Message += bytes[m_Done];
                continue;
            }
            reply += Answer(m_Message);
            m_Message.clear();
        }
        if (!reply.empty())
            peer.Send(reply);
    }

private:
    static std::string Names(const char* prefix)
    {
        std::string names;
        for (int n = 1; n <= kNames; ++n)
            names += ";I${" + std::string(prefix) + std::to_string(n) + "}";
        return names;
    }
    static std::string Answer(const std::string& message)
    {
        if (message == "~PROTOCOL?Q${NAME}")
            return "~PROTOCOL:NAME${SCRIPT}\\";
        if (message == "~CHANNELS?")
            return "~CHANNELS:NAME${V}\\";
        if (message == "~DEST?Q${CHANNELS}")
            return "~DEST:Q${CHANNELS};CHANNELS${V}" + Names("MON ") + "\\";
        if (message == "~SRC?Q${CHANNELS}")
            return "~SRC:Q${CHANNELS};CHANNELS${V}" + Names("CAM ") + "\\";
        if (message == "~XPOINT?")
            return "~XPOINT:D${MON 1};S${CAM 1}\\";
        return {};
    }

    size_t m_Done = 0;
    std::string m_Message;
};

/// MON `destination` + 1 on CAM `source` + 1 ("Video In" `source` + 2).
std::string Crosspoint(int destination, int source)
{
    return "~XPOINT!D${MON " + std::to_string(destination + 1) + "};S${CAM " + std::to_string(source + 1) + "}\\";
}

TEST(HarrisFloodStartup, AFloodingRouterDelaysNoOtherPeersGreeting)
{
    TcpServer server;
    ASSERT_NE(server.Port(), 0);
    studio_test::StudioRun run;
    const example_studio::SOptions options = app_test::FreePortExampleOptions();
    example_studio::SResult example;
    ASSERT_TRUE(run.WriteExample(options, example));
    ASSERT_TRUE(studio_test::WriteExampleVideoRouter(example, kRouter,
                                                     "127.0.0.1:" + std::to_string(server.Port()) + " (TCP)", 0));
    {
        // One I/O thread for every connection: the flooding router's and the peer's share it.
        platform::SettingsStore store(run.DataRoot() / CApplication::kSettingsFileName);
        CApplication application;
        application.SetRegistryKey(CApplication::kRegistryKey);
        application.AttachSettingsStore(&store);
        ASSERT_TRUE(application.WriteProfileInt(CApplication::kSettings, "IoThreads", 1));
        ASSERT_FALSE(store.Flush());
    }
    // The trace goes to a file, as the program's own trace does.
    test_support::TraceCapture trace;
    ASSERT_TRUE(run.Start()) << run.StatusText();

    std::unique_ptr<TcpPeer> router = server.Accept(std::chrono::seconds(30));
    ASSERT_NE(router, nullptr) << "the driver did not connect";
    NameServer names;
    ASSERT_TRUE(studio_test::WaitFor([&] { return run.Signal("Video Out 01")->GetSource() == run.Signal("Video In 02"); },
                                     std::chrono::seconds(30), [&] { names.Serve(*router); }))
        << "the driver did not learn the names and report the router's crosspoint; it sent: " << router->Received();

    // The Quartz port serves before the flood: a first peer is greeted.
    {
        std::unique_ptr<TcpPeer> first;
        ASSERT_TRUE(studio_test::WaitFor(
            [&] {
                first = TcpPeer::Connect(options.quartzPort);
                return first->IsConnected();
            },
            std::chrono::seconds(30)));
        ASSERT_TRUE(first->WaitForText(".P\r", 0, std::chrono::seconds(30))) << first->Received();
    }

    // Round r sets MON d to CAM (r + d) % 4: each message changes its crosspoint.
    std::string block;
    for (int round = 0; round < 64; ++round)
        for (int d = 0; d < kNames; ++d)
            block += Crosspoint(d, (round + d) % kNames);
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<uint64_t> sent{0};
    std::thread writer([&] {
        size_t offset = 0;
        while (!stop.load() || offset != 0)  // a stop ends at a block's end, on a message boundary
        {
            const ssize_t n =
                ::send(router->Fd(), block.data() + offset, block.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
            {
                offset = (offset + static_cast<size_t>(n)) % block.size();
                sent += static_cast<uint64_t>(n);
            }
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            {
                failed = true;
                break;
            }
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The flood runs until the router's reports fill the connection's share of the engine: its
    // input is then held, as a flooding controller's is.
    CSerial_XSwitch_Harris_LRC* driver = nullptr;
    if (std::shared_ptr<CConnection> found = CConnection::FindConnection(kRouter))
        driver = dynamic_cast<CSerial_XSwitch_Harris_LRC*>(found->GetItem());
    const bool held = driver && studio_test::WaitFor(
                                    [&] {
                                        return driver->GetWaitingRequests()->GetPeakCount() >=
                                               CWaitingRequests::GetLimit();
                                    },
                                    std::chrono::seconds(60));

    // A peer that comes meanwhile on the same I/O thread is greeted.
    std::unique_ptr<TcpPeer> peer = TcpPeer::Connect(options.quartzPort);
    const bool greeted = peer->IsConnected() && peer->WaitForText(".P\r", 0, std::chrono::seconds(30));
    stop = true;
    writer.join();
    ASSERT_NE(driver, nullptr);
    EXPECT_TRUE(held) << "the flooding router's input was never held; waiting peak "
                      << driver->GetWaitingRequests()->GetPeakCount() << " after " << sent.load() << " bytes";
    ASSERT_FALSE(failed.load()) << "the router's connection ended during the flood";
    EXPECT_TRUE(greeted) << "the Quartz peer was not greeted during the flood: " << peer->Received();

    // The model follows to the last report.
    std::string last;
    for (int d = 0; d < kNames; ++d)
        last += Crosspoint(d, kNames - 1 - d);
    ASSERT_TRUE(router->Send(last));
    EXPECT_TRUE(studio_test::WaitFor(
        [&] {
            for (int d = 0; d < kNames; ++d)
            {
                char out[32], in[32];
                std::snprintf(out, sizeof out, "Video Out %02d", d + 1);
                std::snprintf(in, sizeof in, "Video In %02d", kNames - d + 1);
                if (run.Signal(out)->GetSource() != run.Signal(in))
                    return false;
            }
            return true;
        },
        std::chrono::seconds(60), [&] { router->Poll(); }))
        << "the model did not follow the router's last reports";
    EXPECT_EQ(trace.Text().find(", M:00 - Harris LRC"), std::string::npos)
        << "report lines traced for a connection whose \"Trace\" is false";
    peer.reset();
    router.reset();
    EXPECT_EQ(run.Stop(), kExitClean);
}

}  // namespace harris_flood_startup_test
