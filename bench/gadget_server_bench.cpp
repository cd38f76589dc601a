// The gadget server's broadcast. Target: a value published by a target three levels deep reaches
// 16 connected clients (the frame encoded for each and handed to its link) in under 50 us. The
// links here are dummy transports that drop the octets, so the socket send is not timed: the
// name says "UpToTheirLinks".

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "comm/dummy_transport.h"
#include "gadgets/gadget_server.h"
#include "gadgets/reflect_hub.h"

namespace gadget_server_bench {

class CPublisher final : public CReflectTarget
{
public:
    ~CPublisher() override { CReflectHub::UnregisterTarget(this); }
};

void GadgetValueBroadcastToSixteenClientsUpToTheirLinks(benchmark::State& state)
{
    const ReflectBroadcaster previous = CReflectHub::SetBroadcaster(&BroadcastToGadgetClients);
    std::vector<std::unique_ptr<CSerial_GadgetServer_Inbound>> clients;
    for (int i = 0; i < 16; ++i)
    {
        auto client = std::make_unique<CSerial_GadgetServer_Inbound>();
        auto link = std::make_shared<CSerial_ConnectionDummy>("Virtual Gadget Client");
        client->AttachConnection(link);
        link->Open(std::string());
        client->OnConnected();
        clients.push_back(std::move(client));
    }
    if (CSerial_GadgetServer_Inbound::GetClientCount() != clients.size())
        state.SkipWithError("the clients did not join the broadcast");
    CPublisher target;
    CReflectHub::RegisterTarget(&target, "Modules\nStudio\nFader");
    int32_t value = 0;
    for (auto _ : state)
        target.PublishInteger(7, ++value);
    CReflectHub::UnregisterTarget(&target);
    clients.clear();
    CReflectHub::SetBroadcaster(previous);
}
BENCHMARK(GadgetValueBroadcastToSixteenClientsUpToTheirLinks);

}  // namespace gadget_server_bench

BENCHMARK_MAIN();
