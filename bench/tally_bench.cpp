// Tally propagation on a fan-out: one source feeding 1,000 targets. A static tally bit on one
// target is set and cleared: each change is collected by the source and passed back down to
// every target it feeds. The unchanged cases update the source with nothing changed, once
// reading every target and once from the summary the source keeps of them.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ticket_connect.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_state.h"

namespace
{

constexpr int kTargets = 1'000;

struct FanOut
{
    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>();
    CmSignalStateServices previous = GetSignalStateServices();
    CmSignal* source = nullptr;
    std::vector<CmSignal*> targets;

    FanOut()
    {
        CmSignal::InstallTallyServices();
        source = new CmSignal(&root->GetCommissioner());
        source->SetName("Source");
        for (int i = 0; i < kTargets; ++i)
        {
            auto* target = new CmSignal(&root->GetCommissioner());
            target->SetName("Target" + std::to_string(i));
            CxTicket_Connect ticket(1);
            target->GetState()->SetSource(&ticket, source);
            targets.push_back(target);
        }
    }
    ~FanOut()
    {
        for (auto it = targets.rbegin(); it != targets.rend(); ++it)
            delete *it;
        delete source;
        SetSignalStateServices(previous);
    }
};

void BM_TallyFanOutChange(benchmark::State& state)
{
    FanOut fan;
    CmSignal* tallied = fan.targets.front();
    uint32_t bit = 1;
    for (auto _ : state)
    {
        tallied->SetStaticTally(bit);
        CxTicket_Connect ticket(2);
        tallied->UpdateTally(&ticket);
        bit ^= 1;
    }
    benchmark::DoNotOptimize(fan.source->GetTally());
    state.SetItemsProcessed(state.iterations() * kTargets);
}
BENCHMARK(BM_TallyFanOutChange);

// Nothing changed and the source's kept summary of its targets is stale (a new summary epoch
// before every update, as after a configuration change): the update reads all 1,000 targets.
void BM_TallyFanOutUnchangedWalkingItsTargets(benchmark::State& state)
{
    FanOut fan;
    for (auto _ : state)
    {
        CmSignal::ForgetFedTallySummaries();
        CxTicket_Connect ticket(2);
        fan.source->UpdateTally(&ticket);
    }
    state.SetItemsProcessed(state.iterations() * kTargets);
}
BENCHMARK(BM_TallyFanOutUnchangedWalkingItsTargets);

// Nothing changed and the kept summary is current: the update visits no target.
void BM_TallyFanOutUnchangedFromKeptSummary(benchmark::State& state)
{
    FanOut fan;
    for (auto _ : state)
    {
        CxTicket_Connect ticket(2);
        fan.source->UpdateTally(&ticket);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TallyFanOutUnchangedFromKeptSummary);

}  // namespace

BENCHMARK_MAIN();
