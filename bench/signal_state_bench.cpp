// Applying a connect to a target (the engine's record of the hop, then the router's report of
// the new source) in a configuration with 10,000 signals loaded and switched, and the walks
// over the fed targets of a source behind a chain of 100 tie-lines.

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

constexpr int kSignals = 10'000;
constexpr int kSources = 100;
constexpr int kTieLines = 100;

struct Configuration
{
    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>();
    std::vector<CmSignal*> signals;
    uint64_t stamp = 1;

    ~Configuration()
    {
        for (auto it = signals.rbegin(); it != signals.rend(); ++it)
            delete *it;
    }

    CmSignal* Make(const std::string& name, bool tieLine = false)
    {
        auto* signal = new CmSignal(&root->GetCommissioner());
        signal->SetName(name);
        if (tieLine)
            signal->SetTieLine(true);
        signals.push_back(signal);
        return signal;
    }

    void Connect(CmSignal* target, CmSignal* source)
    {
        CxTicket_Connect ticket(++stamp);
        target->GetState()->ApplyConnect(&ticket, source, source);
        target->GetState()->SetSource(&ticket, source);
    }
};

// 100 sources feed 9,900 targets; one more target is switched between two of the sources.
void BM_ApplyConnect(benchmark::State& state)
{
    Configuration configuration;
    std::vector<CmSignal*> sources;
    for (int i = 0; i < kSources; ++i)
        sources.push_back(configuration.Make("Source " + std::to_string(i)));
    for (int i = kSources; i < kSignals - 1; ++i)
        configuration.Connect(configuration.Make("Target " + std::to_string(i)), sources[i % kSources]);
    CmSignal* target = configuration.Make("Switched");

    int n = 0;
    for (auto _ : state)
        configuration.Connect(target, sources[n++ & 1]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyConnect);

// The target is switched away from, and back to, a source that feeds 9,998 other targets.
void BM_ApplyConnectOntoABusySource(benchmark::State& state)
{
    Configuration configuration;
    CmSignal* busy = configuration.Make("Busy");
    CmSignal* quiet = configuration.Make("Quiet");
    for (int i = 2; i < kSignals - 1; ++i)
        configuration.Connect(configuration.Make("Target " + std::to_string(i)), busy);
    CmSignal* target = configuration.Make("Switched");

    int n = 0;
    for (auto _ : state)
        configuration.Connect(target, (n++ & 1) ? busy : quiet);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyConnectOntoABusySource);

// Camera -> tie 0 -> ... -> tie 99 -> monitor.
struct TieLineChain : Configuration
{
    CmSignal* camera = nullptr;
    CmSignal* monitor = nullptr;

    TieLineChain()
    {
        camera = Make("Camera");
        CmSignal* previous = camera;
        for (int i = 0; i < kTieLines; ++i)
        {
            CmSignal* tie = Make("Tie " + std::to_string(i), true);
            Connect(tie, previous);
            previous = tie;
        }
        monitor = Make("Monitor");
        Connect(monitor, previous);
    }
};

// The fed-targets cache of the camera rebuilt after the monitor invalidated its chain.
void BM_FedTargetWalkThroughTieLines(benchmark::State& state)
{
    TieLineChain chain;
    for (auto _ : state)
    {
        chain.monitor->GetState()->InvalidateFedTargets();
        benchmark::DoNotOptimize(chain.camera->GetState()->GetFedTargetAt(0));
    }
    if (chain.camera->GetState()->GetFedTargetAt(0) != chain.monitor)
        state.SkipWithError("the monitor is not the camera's fed target");
}
BENCHMARK(BM_FedTargetWalkThroughTieLines);

// A cached lookup, for comparison.
void BM_FedTargetCached(benchmark::State& state)
{
    TieLineChain chain;
    for (auto _ : state)
        benchmark::DoNotOptimize(chain.camera->GetState()->GetFedTargetAt(0));
}
BENCHMARK(BM_FedTargetCached);

// The monitor is switched away from the chain and back: holds, substitution and propagation
// along all 100 tie-lines.
void BM_ReconnectBehindTieLines(benchmark::State& state)
{
    TieLineChain chain;
    CmSignal* last = chain.monitor->GetState()->GetSource();
    CmSignal* other = chain.Make("Other");
    int n = 0;
    for (auto _ : state)
        chain.Connect(chain.monitor, (n++ & 1) ? last : other);
}
BENCHMARK(BM_ReconnectBehindTieLines);

}  // namespace

BENCHMARK_MAIN();
