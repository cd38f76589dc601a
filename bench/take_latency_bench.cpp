// Take latency: from posting a connect request (QueueConnectRequest, as a panel key does) to
// the router interface's Connect call on the "Requests" thread, with 10,000 signals loaded.
// One request at a time, and bursts of 1000. Counters: median and 99th percentile in
// microseconds over every request of the run.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/component.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "drivers/routers/router_interface.h"
#include "engine/daily_log.h"
#include "engine/engine_hooks.h"
#include "engine/queued_connect.h"
#include "engine/request_queue.h"
#include "engine/request_sink.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"

#include "bench_support.h"

namespace {

constexpr int kLayers = 10;
constexpr int kPerSide = 500;  // targets and sources per layer: 10,000 signals

/// A router that notes when each target was offered.
class TimingRouter : public CInterface_XSwitch
{
public:
    // Reference counting does nothing here because ServiceScope holds the router as a plain
    // member.
    void AddRef() override {}
    void Release() override {}
    bool Connect(CmSignal* target, CmSignal*) override
    {
        // Read before the lookup, so the cost of finding the target stays out of the latency.
        const uint64_t now = GetPreciseTime();
        const auto it = m_Index.find(target);
        if (it != m_Index.end())
        {
            // Stored before the countdown below: once Wait sees zero, the benchmark thread may
            // read the vector without a lock.
            m_Latencies.push_back(now - m_Posted[it->second].load(std::memory_order_acquire));
            // fetch_sub returns the value before the subtraction, so 1 marks the last connect of
            // the burst; with 1000 expected, only the 1000th call wakes the waiter.
            if (m_Remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
                m_Remaining.notify_all();
        }
        return true;
    }
    int32_t RouterFitFor(CmSignal*, CmSignal*) override { return kFitValid; }

    // Numbers targets in call order from 0. RunTakes posts by position in Configuration::targets,
    // so the calls must follow that order, and must be finished before Connect can run, as the map
    // has no lock.
    void Index(CmSignal* target) { m_Index.emplace(target, m_Index.size()); }
    void Post(size_t index) { m_Posted[index].store(GetPreciseTime(), std::memory_order_release); }
    void Expect(int count) { m_Remaining.store(count, std::memory_order_release); }
    void Wait()
    {
        // The wait ends when the counter no longer equals the value passed in, which may be well
        // above zero, so the loop reloads and waits again until nothing is left.
        for (int left = m_Remaining.load(std::memory_order_acquire); left > 0; left = m_Remaining.load(std::memory_order_acquire))
            m_Remaining.wait(left);
    }
    /// Written on the "Requests" thread; read after Wait.
    std::vector<uint64_t>& Latencies() { return m_Latencies; }

private:
    std::unordered_map<const CmSignal*, size_t> m_Index;
    // One time stamp per target, 5,000 in all. A burst of 1000 names no target twice and Wait
    // separates the bursts, so a stamp is not overwritten before its connect has read it. Sized
    // once here because atomics cannot be moved.
    std::vector<std::atomic<uint64_t>> m_Posted = std::vector<std::atomic<uint64_t>>(kLayers * kPerSide);
    std::atomic<int> m_Remaining{0};
    std::vector<uint64_t> m_Latencies;
};

// Targets and sources are both listed layer by layer, so item i of layer l sits at l * 500 + i in
// either list; RunTakes relies on this to stay within a layer.
struct Configuration
{
    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>();
    std::vector<CmSignal*> targets;
    std::vector<CmSignal*> sources;

    Configuration()
    {
        for (int l = 0; l < kLayers; ++l)
        {
            auto* layer = new CmLayer(&root->GetCommissioner());
            layer->SetName("L" + std::to_string(l));
            layer->SetTargetCount(kPerSide);
            layer->SetSourceCount(kPerSide);
            layer->ResizeSlots();
            root->SetLayerCount(l + 1);
            root->GetLayers().SetAt(l, layer);
            NumberLayers(*root);
            for (int i = 0; i < kPerSide; ++i)
            {
                auto* target = new CmSignal(&root->GetCommissioner());
                target->SetName("T" + std::to_string(l) + "_" + std::to_string(i));
                target->SetTargetLayer(layer, i);
                root->GetSignals().Add(target);
                targets.push_back(target);
                auto* source = new CmSignal(&root->GetCommissioner());
                source->SetName("S" + std::to_string(l) + "_" + std::to_string(i));
                source->SetSourceIndex(layer, i);
                root->GetSignals().Add(source);
                sources.push_back(source);
            }
        }
    }
};

Configuration* g_Configuration = nullptr;
TimingRouter* g_Router = nullptr;

void RunTakes(benchmark::State& state, int burst)
{
    Configuration& configuration = *g_Configuration;
    TimingRouter& router = *g_Router;
    // One router serves every run, so samples of an earlier run would otherwise count in this
    // one's percentiles.
    router.Latencies().clear();
    size_t next = 0;
    const size_t count = configuration.targets.size();
    for (auto _ : state)
    {
        // Set before the first post, because connects may arrive while the burst is still being
        // queued.
        router.Expect(burst);
        for (int i = 0; i < burst; ++i, ++next)
        {
            // Example: next = 501 gives target 501 (layer 1, slot 1) and source (501 + 0 + 1) %
            // 500 + 500 = 502. One pass later, next = 5,501 gives the same target but source 503.
            const size_t index = next % count;
            // Each target takes another source of its layer than last time.
            CmSignal* source = configuration.sources[(index + next / count + 1) % kPerSide + (index / kPerSide) * kPerSide];
            // Stamped before queueing: the "Requests" thread may connect before
            // QueueConnectRequest returns and would then read the stamp of the previous take.
            router.Post(index);
            QueueConnectRequest(nullptr, configuration.targets[index], source, nullptr);
        }
        router.Wait();
        // True once per 20,000 takes, in the burst that reaches the multiple: with bursts of 1000,
        // next = 20,000 leaves 0 and purges, while 21,000 leaves 1000 and does not.
        if (next % 20'000 < static_cast<size_t>(burst))
        {
            state.PauseTiming();
            CComponent::PurgeDeletedComponents(true);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(router.Latencies().size()));
    state.counters["median_us"] = bench::Percentile(router.Latencies(), 0.5);
    state.counters["p99_us"] = bench::Percentile(router.Latencies(), 0.99);
}

void BM_TakeLatencySingle(benchmark::State& state) { RunTakes(state, 1); }
void BM_TakeLatencyBurst1000(benchmark::State& state) { RunTakes(state, 1000); }

BENCHMARK(BM_TakeLatencySingle)->UseRealTime();
BENCHMARK(BM_TakeLatencyBurst1000)->UseRealTime();

/// The request service of the process with its daily log in a folder of its own, the engine's
/// request sink and the timing router.
class ServiceScope
{
public:
    // The targets are indexed before the router is registered and the service started, so the map
    // no longer changes once connects arrive.
    ServiceScope()
    {
        g_Configuration = &m_Configuration;
        for (CmSignal* target : m_Configuration.targets)
            m_Router.Index(target);
        g_Router = &m_Router;
        RegisterRouterInterface(&m_Router);
        m_Service.Start();
    }
    // Stops the service before unregistering the router. Both must happen in this body, because
    // the router and the configuration are destroyed before m_Service, which is declared first.
    ~ServiceScope()
    {
        m_Service.Stop();
        UnregisterRouterInterface(&m_Router);
    }

private:
    bench::RequestServiceScope m_Service{"mv-take-latency-bench", bench::RequestServiceScope::EEngine::With};
    Configuration m_Configuration;
    TimingRouter m_Router;
};

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<ServiceScope>(argc, argv); }
