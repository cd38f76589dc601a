// A controller that sends takes as fast as TCP carries them, reading what comes back, on the
// example studio's Quartz port and on its SW-P-08 port, through the real start-up. Its requests
// wait in the engine only up to "Waiting Request Limit": then the connection is not read until
// they have drained (TCP pushes the controller back), and a second controller's take is executed
// and announced while the flood goes on.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/dle_frame.h"
#include "core/test_support.h"
#include "engine/waiting_requests.h"
#include "platform/settings_store.h"
#include "studio_test_support.h"

namespace take_flood_test {

using studio_test::StudioRun;
using studio_test::TcpPeer;
using studio_test::WaitFor;

constexpr uint32_t kLimit = 16;

/// ".SV<target>,<source>\r": one take on level V (wire numbers from 1).
std::string QuartzTake(int target, int source)
{
    return ".SV" + std::to_string(target) + "," + std::to_string(source) + "\r";
}

/// The SW-P-08 connect of matrix 0, level 0 (model indices below 128), framed.
std::string Swp08Connect(int destination, int source)
{
    const std::vector<uint8_t> data = {0x02, 0x00, 0x00, static_cast<uint8_t>(destination),
                                       static_cast<uint8_t>(source)};
    const std::vector<uint8_t> frame = dle_frame::Encode(data);
    return std::string(frame.begin(), frame.end());
}

/// The connected message the Local matrix sends for that crosspoint (DLE STX 0x04 ...).
std::string Swp08Connected(int destination, int source)
{
    return std::string("\x10\x02\x04\x00\x00", 5) + static_cast<char>(destination) + static_cast<char>(source);
}

struct SPort
{
    const char* name;
    std::function<uint16_t(const example_studio::SOptions&)> port;
    std::function<std::string(int target, int source)> take;  // model indices
    std::function<std::string(int target, int source)> announced;
};

const SPort kPorts[] = {
    {"Quartz", [](const example_studio::SOptions& o) { return o.quartzPort; },
     [](int t, int s) { return QuartzTake(t + 1, s + 1); },
     [](int t, int s) { return ".UV" + std::to_string(t + 1) + "," + std::to_string(s + 1) + "\r"; }},
    {"SW-P-08", [](const example_studio::SOptions& o) { return o.swp08Port; },
     [](int t, int s) { return Swp08Connect(t, s); }, [](int t, int s) { return Swp08Connected(t, s); }},
};

/// Sets "Waiting Request Limit" in the application's communication settings.
void SetWaitingRequestLimit(StudioRun& run, uint32_t value)
{
    platform::SettingsStore store(run.DataRoot() / CApplication::kSettingsFileName);
    CApplication application;
    application.SetRegistryKey(CApplication::kRegistryKey);
    application.AttachSettingsStore(&store);
    ASSERT_TRUE(application.WriteProfileInt(CApplication::kSettings, "Waiting Request Limit",
                                            static_cast<int32_t>(value)));
    ASSERT_FALSE(store.Flush());
}

/// A client of the port once something listens there.
std::unique_ptr<TcpPeer> ConnectWhenListening(uint16_t port)
{
    std::unique_ptr<TcpPeer> peer;
    WaitFor([&] {
        peer = TcpPeer::Connect(port);
        return peer->IsConnected();
    });
    return peer;
}

/// The waiting-request count of the item that serves most of them (the flooder's), once one has
/// reached the limit.
std::shared_ptr<CWaitingRequests> FloodedCount()
{
    std::shared_ptr<CWaitingRequests> found;
    WaitFor(
        [&] {
            CxLockGuard hold(&g_AdminItemsLock, CxLockGuard::eLockRead);
            for (CSerial_AdminItem* item : CSerial_Admin::GetItems())
                if (item->GetWaitingRequests()->GetPeakCount() >= kLimit)
                    found = item->GetWaitingRequests();
            return found != nullptr;
        },
        std::chrono::seconds(60));
    return found;
}

TEST(TakeFlood, AFloodingPeerIsHeldAtTheWaitingRequestLimitAndAnotherPeerIsServed)
{
    for (const SPort& port : kPorts)
    {
        SCOPED_TRACE(port.name);
        StudioRun run;
        example_studio::SOptions options = app_test::FreePortExampleOptions();
        options.traceQuartz = false;
        example_studio::SResult generated;
        ASSERT_TRUE(run.WriteExample(options, generated));
        SetWaitingRequestLimit(run, kLimit);
        test_support::TraceCapture trace;
        ASSERT_TRUE(run.Start());
        ASSERT_NE(run.WaitForRouterOf(example_studio::DummyConnectionName()), nullptr);

        std::unique_ptr<TcpPeer> flooder = ConnectWhenListening(port.port(options));
        ASSERT_TRUE(flooder->IsConnected());
        // Takes on targets 0..7 from sources 0..7, sent in blocks as fast as the socket takes
        // them; a reader beside takes every answer, so only the program's reading holds it back.
        std::string block;
        for (int n = 0; n < 512; ++n)
            block += port.take(n % 8, (n / 8) % 8);
        std::atomic<bool> stop{false};
        std::atomic<bool> writerEnded{false};
        std::atomic<size_t> sent{0};
        std::thread reader([&] {
            char buffer[65536];
            while (!stop.load())
                ::recv(flooder->Fd(), buffer, sizeof buffer, 0);  // the socket's time-out ends each wait
        });
        std::thread writer([&] {
            while (!stop.load())
            {
                const ssize_t n = ::send(flooder->Fd(), block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    sent += static_cast<size_t>(n);
                else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    break;
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            writerEnded = true;
        });

        // The flood reaches the limit; while it goes on, another controller's take is executed.
        const std::shared_ptr<CWaitingRequests> flooded = FloodedCount();
        EXPECT_NE(flooded, nullptr) << sent.load() << " bytes sent and no connection reached the limit";
        std::unique_ptr<TcpPeer> other = ConnectWhenListening(port.port(options));
        ASSERT_TRUE(other->IsConnected());
        ASSERT_TRUE(other->Send(port.take(11, 4)));
        EXPECT_TRUE(other->WaitForText(port.announced(11, 4), 0, std::chrono::seconds(60)))
            << "the second controller's take was not announced";
        EXPECT_FALSE(writerEnded.load()) << "the flooder's connection ended";
        stop = true;
        writer.join();
        reader.join();

        ASSERT_NE(flooded, nullptr);
        EXPECT_EQ(flooded->GetPeakCount(), kLimit) << "the flooder's requests waited beyond the limit";
        const std::string text = trace.Text();
        size_t said = 0;
        for (size_t at = 0; (at = text.find("wait in the engine (\"Waiting Request Limit\")", at)) != std::string::npos;
             ++at)
            ++said;
        EXPECT_EQ(said, 1u) << "traced once, for the flooder only";
        flooder.reset();
        other.reset();
        EXPECT_EQ(run.Stop(), kExitClean);
    }
}

}  // namespace take_flood_test
