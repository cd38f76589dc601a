// The own Ember+ tree: a frame of 10,000 parameter containers of five leaves each (about
// 0.4 MB). Targets: encoding under 5 ms; reading it octet by octet, as a connection's reader
// does, under 40 ms (the tree is built on the way).
//
// The Glow codec that Ember+ peers speak: one message of a node with 10,000 parameters
// (identifier, integer value, minimum, maximum, access), encoded to its BER octets, and decoded
// from them (the BER stream reader, then the Glow elements).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ember/ember_container.h"
#include "ember/ember_reader.h"
#include "ember/glow_ber.h"
#include "ember/glow_codec.h"
#include "glow_bench_support.h"

namespace
{

constexpr int kParameters = 10'000;

std::unique_ptr<CEmber_Frame> MakeFrame()
{
    auto frame = std::make_unique<CEmber_Frame>();
    auto* node = new CGlow_Node(1, frame.get());
    node->AddIdentifier("Parameters");
    char name[32];
    for (int i = 0; i < kParameters; ++i) {
        auto* parameter = new CGlow_Parameter(static_cast<uint32_t>(i), node);
        std::snprintf(name, sizeof name, "Gain %05d", i);
        parameter->AddIdentifier(name);
        parameter->AddIntegerValue(i - 5000);
        parameter->SetRange(-32768, 32767);
        parameter->AddWritable(true);
    }
    return frame;
}

// Reader of a connection: takes each complete frame as it arrives.
class TakingReader : public CEmber_AsyncReader_Framing
{
public:
    std::unique_ptr<CEmber_Container> last;

protected:
    void OnNodeComplete(CEmber_Node*) override
    {
        if (HasCompleteRoot())
            last = TakeRoot();
    }
};

void EmberEncodeFrame(benchmark::State& state)
{
    const auto frame = MakeFrame();
    for (auto _ : state) {
        CEmber_Output_Memory out;
        frame->Encode(out);
        benchmark::DoNotOptimize(out.GetData());
    }
    state.counters["bytes"] = static_cast<double>(frame->GetEncodedLength());
}
BENCHMARK(EmberEncodeFrame)->Unit(benchmark::kMillisecond);

void EmberReadFrameOctetByOctet(benchmark::State& state)
{
    CEmber_Output_Memory out;
    MakeFrame()->Encode(out);
    TakingReader reader;
    for (auto _ : state) {
        for (size_t i = 0; i < out.GetCount(); ++i)
            reader.ReadByte(out.GetData()[i]);
        if (!reader.last)
            state.SkipWithError("frame not read");
        reader.last.reset();
    }
    state.counters["bytes"] = static_cast<double>(out.GetCount());
}
BENCHMARK(EmberReadFrameOctetByOctet)->Unit(benchmark::kMillisecond);

void GlowEncode10000Parameters(benchmark::State& state)
{
    const SGlowRoot root = bench::GlowTreeOf10000Parameters();
    size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> octets = GlowEncode(root);
        bytes = octets.size();
        benchmark::DoNotOptimize(octets.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(GlowEncode10000Parameters)->Unit(benchmark::kMillisecond);

void GlowDecode10000Parameters(benchmark::State& state)
{
    const std::vector<uint8_t> octets = GlowEncode(bench::GlowTreeOf10000Parameters());
    size_t parameters = 0;
    for (auto _ : state) {
        std::vector<SGlowRoot> roots;
        CBerStreamReader reader([&](const CBerView& message) { roots.push_back(GlowDecodeRoot(message)); });
        reader.Feed(octets.data(), octets.size());
        if (roots.size() != 1 || roots[0].elements.empty() || !roots[0].elements[0].children)
            state.SkipWithError("the message was not decoded");
        else
            parameters = roots[0].elements[0].children->size();
    }
    state.counters["parameters"] = static_cast<double>(parameters);
    state.counters["bytes"] = static_cast<double>(octets.size());
}
BENCHMARK(GlowDecode10000Parameters)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
