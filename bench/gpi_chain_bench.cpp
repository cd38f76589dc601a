// A driver's change of an input through 10 chained GPIs (each output follows the one before) to
// the output generation, in a configuration of 10,000 GPIs: from the driver's QueueGpiChange to
// the poll that sees the last output of the chain at its new level (the target: p99 under
// 1 ms). The "GPIs" thread applies the change and propagates it.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"
#include "core/precise_clock.h"
#include "engine/queued_gpis.h"
#include "model/matrix.h"
#include "timing/gpi.h"

namespace {

constexpr int32_t kGpis = 10000;
constexpr int32_t kChain = 10;

struct SChain
{
    CGpi* input = nullptr;
    CGpi* last = nullptr;
};

SChain Build(CMatrix& root)
{
    SChain chain;
    CCommissioner* commissioner = &root.GetCommissioner();
    const auto make = [&](int32_t direction, int32_t number) {
        auto* gpi = new CGpi(commissioner);
        gpi->SetNumberAndDirection(number, direction);
        gpi->SetName("GPI " + std::to_string(number));
        root.GetGpis().AddTail(gpi);
        return gpi;
    };
    chain.input = make(CGpi::kInput, 1);
    CGpi* before = chain.input;
    for (int32_t n = 1; n <= kChain; ++n)
    {
        CGpi* out = make(CGpi::kOutput, n);
        out->SetRowCount(1);
        out->AddInputItem(before, 0);
        out->SetCell(0, 0, 1);
        before = out;
    }
    chain.last = before;
    for (int32_t n = kChain + 1; root.GetGpis().GetCount() < kGpis; ++n)
        make(CGpi::kOutput, n);
    return chain;
}

void BM_ChangeThroughTenChainedGpisAmong10000(benchmark::State& state)
{
    CMatrix_Document& document = bench::DocumentScope::Get().Document();
    static const SChain chain = Build(document.GetMatrix());
    uint64_t copy = 0;
    document.HasGpiStateChanged(copy);
    int32_t level = chain.last->GetRawState() ? 1 : 0;
    std::vector<uint64_t> latencies;
    latencies.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state)
    {
        level ^= 1;
        const uint64_t start = GetPreciseTime();
        if (!QueueGpiChange(nullptr, CGpi::kInput, 1, level, "Driver", 0))
        {
            state.SkipWithError("the change was not posted");
            break;
        }
        while (!document.HasGpiStateChanged(copy) || (chain.last->GetRawState() ? 1 : 0) != level)
        {
        }
        latencies.push_back(GetPreciseTime() - start);
    }
    state.counters["p50_us"] = bench::Percentile(latencies, 0.50);
    state.counters["p99_us"] = bench::Percentile(latencies, 0.99);
}
BENCHMARK(BM_ChangeThroughTenChainedGpisAmong10000)->Iterations(5000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<bench::DocumentScope>(argc, argv); }
