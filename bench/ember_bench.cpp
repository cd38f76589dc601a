// The own Ember+ tree: a frame of 10,000 parameter containers of five leaves each (about
// 0.4 MB). Targets: encoding under 5 ms; reading it octet by octet, as a connection's reader
// does, under 40 ms (the tree is built on the way).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ember/ember_container.h"
#include "ember/ember_reader.h"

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

}  // namespace

BENCHMARK_MAIN();
