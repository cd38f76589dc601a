// Takes with 100 routers registered: 100 layers of 50 targets and 50 sources (10,000 signals),
// each bound to a Quartz Native driver of its own (every router interface is offered every
// crosspoint and brackets every request's salvo). From posting a connect request through the
// "Requests" queue, connect resolution and the 100 drivers to the ".S" line that the target's
// router hands to its transport: single takes (median and 99th percentile), and bursts of 1000
// takes on distinct targets over every layer, with the engine's CPU time per burst (the poster's
// plus the "Requests" thread's).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "comm/communication_service.h"
#include "core/component.h"
#include "core/precise_clock.h"
#include "engine/queued_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"

#include "bench_support.h"
#include "quartz_bench_support.h"

namespace {

constexpr int kRouters = 100;
constexpr int kPerSide = 50;

struct Fanout
{
    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>();
    std::vector<CmSignal*> targets;  // layer by layer
    std::vector<CmSignal*> sources;
    std::vector<std::unique_ptr<bench::BenchQuartzRouter>> routers;
    int documentMarker = 0;

    CMatrix_Document* Document() { return reinterpret_cast<CMatrix_Document*>(&documentMarker); }

    Fanout()
    {
        std::vector<CmLayer*> layers;
        for (int l = 0; l < kRouters; ++l)
        {
            layers.push_back(bench::AppendLayer(*root, kPerSide));
        }
        NumberLayers(*root);
        for (int l = 0; l < kRouters; ++l)
            for (int i = 0; i < kPerSide; ++i)
            {
                auto* target = new CmSignal(&root->GetCommissioner());
                target->SetName("T" + std::to_string(l) + "_" + std::to_string(i));
                target->SetTargetLayer(layers[l], i);
                root->GetSignals().Add(target);
                targets.push_back(target);
                auto* source = new CmSignal(&root->GetCommissioner());
                source->SetName("S" + std::to_string(l) + "_" + std::to_string(i));
                source->SetSourceIndex(layers[l], i);
                root->GetSignals().Add(source);
                sources.push_back(source);
            }
        CSerial_Admin::OnConfigurationLoaded(Document(), root.get());
        for (int l = 0; l < kRouters; ++l)
        {
            routers.push_back(std::make_unique<bench::BenchQuartzRouter>(root.get(), Document(), layers[l], "Quartz " + std::to_string(l)));
            routers.back()->SetSalvoEnabled(false);  // a take is one ".S" line
        }
    }
    ~Fanout()
    {
        routers.clear();
        CSerial_Admin::OnConfigurationClosed(Document());
    }

    /// Another source of the target's layer than the last take gave it.
    CmSignal* SourceFor(size_t index, size_t round) const
    {
        const size_t layer = index / kPerSide;
        return sources[layer * kPerSide + (index + round + 1) % kPerSide];
    }
    size_t TotalWrites() const
    {
        size_t total = 0;
        for (const auto& router : routers)
            total += router->transport->writes.load(std::memory_order_acquire);
        return total;
    }
};

constexpr char kServiceName[] = "mv-router-fanout-bench";
/// The request service of the process (its daily log in a folder of its own), the engine's
/// request sink, the configuration and its routers.
using ServiceScope = bench::EngineSetupScope<Fanout, kServiceName>;

void BM_TakeThrough100Routers(benchmark::State& state)
{
    Fanout& fanout = ServiceScope::Current();
    std::vector<uint64_t> latencies;
    size_t next = 0;
    for (auto _ : state)
    {
        // Layers in turn, so every router's driver takes its share.
        const size_t index = (next % kRouters) * kPerSide + (next / kRouters) % kPerSide;
        bench::CapturingTransport& transport = *fanout.routers[index / kPerSide]->transport;
        transport.done.store(false, std::memory_order_release);
        const uint64_t posted = GetPreciseTime();
        transport.postedAt.store(posted, std::memory_order_release);
        QueueConnectRequest(nullptr, fanout.targets[index], fanout.SourceFor(index, next / fanout.targets.size()), nullptr);
        transport.done.wait(false, std::memory_order_acquire);
        latencies.push_back(GetPreciseTime() - posted);
        if (++next % 20'000 == 0)
        {
            state.PauseTiming();
            CComponent::PurgeDeletedComponents(true);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(latencies.size()));
    state.counters["median_us"] = bench::Percentile(latencies, 0.5);
    state.counters["p99_us"] = bench::Percentile(latencies, 0.99);
}

// 1000 takes posted at once: ten targets of every layer; the burst ends with the 1000th line.
void BM_TakeBurst1000Through100Routers(benchmark::State& state)
{
    Fanout& fanout = ServiceScope::Current();
    constexpr int kBurst = 1000;
    size_t round = 0;
    uint64_t postingNs = 0;
    uint64_t requestsNs = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const size_t writesBefore = fanout.TotalWrites();
        const uint64_t requestsBefore = bench::ThreadCpuNs("Requests");
        state.ResumeTiming();
        const uint64_t postingBefore = bench::CallingThreadCpuNs();
        for (int i = 0; i < kBurst; ++i)
        {
            const size_t index = static_cast<size_t>(i % kRouters) * kPerSide + (static_cast<size_t>(i / kRouters) + round * 10) % kPerSide;
            QueueConnectRequest(nullptr, fanout.targets[index], fanout.SourceFor(index, round), nullptr);
        }
        postingNs += bench::CallingThreadCpuNs() - postingBefore;
        // Each take is one line of its router; wait on the routers in turn.
        const uint64_t deadline = GetPreciseTime() + 100'000'000;  // 10 s in 100-ns units
        while (fanout.TotalWrites() < writesBefore + kBurst && GetPreciseTime() < deadline)
            ::usleep(50);
        if (fanout.TotalWrites() < writesBefore + kBurst)
        {
            state.SkipWithError("the routers wrote fewer than 1000 lines for the burst");
            break;
        }
        state.PauseTiming();
        requestsNs += bench::ThreadCpuNs("Requests") - requestsBefore;
        if (++round % 20 == 0)
            CComponent::PurgeDeletedComponents(true);
        state.ResumeTiming();
    }
    const double bursts = static_cast<double>(std::max<size_t>(round, 1));
    state.SetItemsProcessed(static_cast<int64_t>(round) * kBurst);
    state.counters["post_cpu_ms_per_burst"] = static_cast<double>(postingNs) / bursts / 1e6;
    state.counters["requests_cpu_ms_per_burst"] = static_cast<double>(requestsNs) / bursts / 1e6;
    state.counters["engine_ms_per_burst"] = static_cast<double>(postingNs + requestsNs) / bursts / 1e6;
}

BENCHMARK(BM_TakeThrough100Routers)->UseRealTime();
BENCHMARK(BM_TakeBurst1000Through100Routers)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<ServiceScope>(argc, argv); }
