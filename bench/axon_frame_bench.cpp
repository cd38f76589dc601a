// An Axon frame's slot learnt by a gadget client: 256 control descriptions of one slot arrive
// and are published, each in a frame of its own, to a connected gadget client up to its link
// (the link is a dummy transport that drops the octets, so the socket send is not timed: the name
// says "UpToTheLink"). Target: under 5 ms for the slot. Every round publishes the descriptions in
// full, as after a frame is found.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "comm/dummy_transport.h"
#include "gadgets/axon_frame.h"
#include "gadgets/gadget_server.h"
#include "gadgets/reflect_hub.h"

namespace axon_frame_bench {

/// The GetObject reply of control `index` of slot 1: an "Int" fader with range and unit.
std::vector<uint8_t> Description(uint8_t index)
{
    std::vector<uint8_t> message{0, 0, 0, 0, 1, axon::eeKindReply, 1, axon::eeCommandGetObject,
                                 axon::eeObjectControl, index, axon::eeTypeInt, axon::kPresentNumber, 0x06,
                                 0x00, 0x10, 0x00, 0x00, 0x00, 0x05, 0xFC, 0x18, 0x03, 0xE8};
    char name[16];
    std::snprintf(name, sizeof name, "Fader %u", index);
    for (const char* c = name; *c; ++c)
        message.push_back(static_cast<uint8_t>(*c));
    message.push_back(0);
    for (const char c : {'d', 'B', '\0'})
        message.push_back(static_cast<uint8_t>(c));
    return message;
}

void AxonSlotOf256DescriptionsPublishedToAClientUpToTheLink(benchmark::State& state)
{
    const ReflectBroadcaster previous = CReflectHub::SetBroadcaster(&BroadcastToGadgetClients);
    auto client = std::make_unique<CSerial_GadgetServer_Inbound>();
    auto clientLink = std::make_shared<CSerial_ConnectionDummy>("Virtual Gadget Client");
    client->AttachConnection(clientLink);
    clientLink->Open(std::string());
    client->OnConnected();

    CSerial_Gadget_AxonFrame device(0x0A000005, false);
    device.AttachConnection(std::make_shared<CSerial_ConnectionDummy>("Virtual Axon Frame"));
    CReflectHub::RegisterTarget(&device, "Axon\nFrame: 010.000.000.005");
    std::vector<std::vector<uint8_t>> replies;
    for (int i = 0; i < 256; ++i)
        replies.push_back(Description(static_cast<uint8_t>(i)));
    for (auto _ : state)
    {
        state.PauseTiming();
        device.OnDocumentAttached();  // the next descriptions are published in full
        device.ClearTransmitQueue();
        state.ResumeTiming();
        for (const std::vector<uint8_t>& reply : replies)
            device.HandleMessage(reply.data(), reply.size());
    }
    CReflectHub::UnregisterTarget(&device);
    client.reset();
    CReflectHub::SetBroadcaster(previous);
}
BENCHMARK(AxonSlotOf256DescriptionsPublishedToAClientUpToTheLink)->Unit(benchmark::kMillisecond);

}  // namespace axon_frame_bench

BENCHMARK_MAIN();
