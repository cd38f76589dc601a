// The zone under concurrent use, as the program's threads meet it (run under ThreadSanitizer
// too): the network thread's ticks, datagrams on an I/O thread, configuration loads and closes
// of the "Timer" thread relinking the chain, queries of the request engine and the panel bus;
// and a partner link written by the engine's dispatch while it reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "comm/dummy_transport.h"
#include "interconnect/interconnect_link.h"
#include "interconnect/zone_test_support.h"

namespace zone_concurrent_test {

using zone_test::Address;
using zone_test::TestGuid;
using zone_test::ZoneFabric;

TEST(ZoneConcurrentTest, DatagramsTicksAndRelinksOverlap)
{
    ScopedFakeClock clock;
    test_support::TempFolder folder("zone");
    ZoneFabric fabric(folder.Path());
    const std::vector<uint32_t> addresses = {Address(10, 0, 0, 1), Address(10, 0, 0, 2), Address(10, 0, 0, 3)};
    std::vector<ZoneFabric::SNode*> nodes;
    for (size_t i = 0; i < addresses.size(); ++i)
        nodes.push_back(&fabric.Add("studio-" + std::to_string(i), addresses[i],
                                    [](SZoneOptions& o) { o.peers = {"10.0.0.1", "10.0.0.2", "10.0.0.3"}; }));
    for (ZoneFabric::SNode* node : nodes)
        node->Zone().LoadZoneServers();
    const platform::Guid configuration = TestGuid(0xC0);
    nodes[1]->Zone().SetLocalConfiguration(configuration);
    nodes[2]->Zone().SetLocalConfiguration(configuration);

    std::atomic<bool> stop{false};
    std::atomic<int> ticks{0};
    std::thread network([&] {
        for (int i = 0; i < 3000; ++i)
        {
            clock.Advance(1);
            for (ZoneFabric::SNode* node : nodes)
                node->Zone().ZoneServiceTick(1);
            ++ticks;
        }
        stop = true;
    });
    std::thread io([&] {
        while (!stop)
            fabric.Pump();
    });
    std::thread timer([&] {
        for (int i = 0; !stop; ++i)
        {
            if (i % 2)
                nodes[0]->Zone().SetLocalConfiguration(configuration);
            else
                nodes[0]->Zone().ClearLocalConfiguration();
            // A short pause, not a yield: a relink loop that never lets go starves the ticks, and
            // the test then ran from seconds to minutes under ThreadSanitizer.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        nodes[0]->Zone().SetLocalConfiguration(configuration);
    });
    std::thread readers([&] {
        // At least one pass: on a loaded machine this thread may first run after the ticks end.
        size_t seen = 0;
        do
            for (ZoneFabric::SNode* node : nodes)
            {
                seen += node->Zone().IsLocalServerMaster() ? 1 : 0;
                seen += node->Zone().GetZoneMap().size();
                seen += node->Zone().Snapshot().size();
                seen += node->Zone().IsRegisteredAddress(Address(10, 0, 0, 2)) ? 1 : 0;
            }
        while (!stop);
        EXPECT_GT(seen, 0u);
    });
    network.join();
    io.join();
    timer.join();
    readers.join();
    EXPECT_EQ(ticks.load(), 3000);

    // Settled afterwards: everyone online, one master (the earliest loader of the three).
    fabric.Run(clock, 1000);
    int masters = 0;
    for (ZoneFabric::SNode* node : nodes)
    {
        masters += node->Zone().IsLocalServerMaster() ? 1 : 0;
        for (const SZoneServerView& view : node->Zone().Snapshot())
            EXPECT_TRUE(view.local || view.online) << node->name << " sees " << view.name;
    }
    EXPECT_EQ(masters, 1);
}

/// A transport that counts what it is given.
class CountingTransport : public CSerial_ConnectionDummy
{
public:
    CountingTransport() : CSerial_ConnectionDummy("counting") {}
    bool Write(const uint8_t*, size_t length) override
    {
        bytes += length;
        return true;
    }
    bool WriteOwned(std::unique_ptr<uint8_t[]>, size_t length) override
    {
        bytes += length;
        return true;
    }
    std::atomic<size_t> bytes{0};
};

TEST(ZoneConcurrentTest, LinkDispatchesWhileItReads)
{
    auto transport = std::make_shared<CountingTransport>();
    CSerial_Interconnect link(SIpv4Endpoint{Address(10, 0, 0, 2), 8001});
    link.AttachConnection(transport);
    transport->Open({});
    const std::string handshake = "100; Morvantis Server\r\n102; Interconnect Enabled\r\n";
    link.ReceiveBlock(reinterpret_cast<const uint8_t*>(handshake.data()), handshake.size());
    ASSERT_TRUE(link.HasPassedHandshake());
    CInterface_Dispatch* dispatch = link.QueryDispatchInterface();
    std::thread timer([&] {
        const uint8_t bytes[64] = {};
        for (int i = 0; i < 2000; ++i)
            dispatch->Dispatch(412, bytes, sizeof bytes);
    });
    const std::string lines = "202; Configuration Unloaded\r\n101; Disconnecting\r\n";
    for (int i = 0; i < 2000; ++i)
        link.ReceiveBlock(reinterpret_cast<const uint8_t*>(lines.data()), lines.size());
    timer.join();
    dispatch->Release();
    EXPECT_GE(transport->bytes.load(), 2000u * (64 + 7));
}

}  // namespace zone_concurrent_test
