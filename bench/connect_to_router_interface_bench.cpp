// Connect request to router interface: from posting a connect request (QueueConnectRequest, as a
// panel key does) to the router interface's Connect call on the "Requests" thread, with 10,000
// signals loaded; what a driver then sends, and the announcement, are not part of it.
// One request at a time, and bursts of 1000. Counters: median and 99th percentile in
// microseconds over every request of the run; for the bursts also the engine's time per burst:
// the poster's CPU time for its 1000 QueueConnectRequest calls plus the "Requests" thread's CPU
// time until the last Connect (time spent waiting for a wake-up counts in neither).
//
// Retained memory of a take stream: a retired request waits out the deferred-deletion delay
// before it is freed, so under a steady stream the process holds rate x delay requests (or
// the retired-list cap). BM_TakeStreamRetainedMemory streams takes without freeing, measures
// the heap each retired request still holds, and reports the plateau for a stream of 1700
// takes a second.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/block_allocator.h"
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
    void AddRef() override {}
    void Release() override {}
    bool Connect(CmSignal* target, CmSignal*) override
    {
        const uint64_t now = GetPreciseTime();
        const auto it = m_Index.find(target);
        if (it != m_Index.end())
        {
            m_Latencies.push_back(now - m_Posted[it->second].load(std::memory_order_acquire));
            if (m_Remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
                m_Remaining.notify_all();
        }
        return true;
    }
    int32_t RouterFitFor(CmSignal*, CmSignal*) override { return kFitValid; }

    void Index(CmSignal* target) { m_Index.emplace(target, m_Index.size()); }
    void Post(size_t index) { m_Posted[index].store(GetPreciseTime(), std::memory_order_release); }
    void Expect(int count) { m_Remaining.store(count, std::memory_order_release); }
    void Wait()
    {
        for (int left = m_Remaining.load(std::memory_order_acquire); left > 0; left = m_Remaining.load(std::memory_order_acquire))
            m_Remaining.wait(left);
    }
    /// Written on the "Requests" thread; read after Wait.
    std::vector<uint64_t>& Latencies() { return m_Latencies; }

private:
    std::unordered_map<const CmSignal*, size_t> m_Index;
    std::vector<std::atomic<uint64_t>> m_Posted = std::vector<std::atomic<uint64_t>>(kLayers * kPerSide);
    std::atomic<int> m_Remaining{0};
    std::vector<uint64_t> m_Latencies;
};

struct Configuration
{
    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>();
    std::vector<CmSignal*> targets;
    std::vector<CmSignal*> sources;

    Configuration()
    {
        for (int l = 0; l < kLayers; ++l)
        {
            CmLayer* layer = bench::AppendLayer(*root, kPerSide);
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
    router.Latencies().clear();
    size_t next = 0;
    const size_t count = configuration.targets.size();
    uint64_t postingNs = 0;
    uint64_t requestsNs = 0;
    for (auto _ : state)
    {
        router.Expect(burst);
        uint64_t requestsBefore = 0;
        if (burst > 1)
        {
            state.PauseTiming();  // reading the thread's figure is not the engine's work
            requestsBefore = bench::ThreadCpuNs("Requests");
            state.ResumeTiming();
        }
        const uint64_t postingBefore = bench::CallingThreadCpuNs();
        for (int i = 0; i < burst; ++i, ++next)
        {
            const size_t index = next % count;
            // Each target takes another source of its layer than last time.
            CmSignal* source = configuration.sources[(index + next / count + 1) % kPerSide + (index / kPerSide) * kPerSide];
            router.Post(index);
            QueueConnectRequest(nullptr, configuration.targets[index], source, nullptr);
        }
        postingNs += bench::CallingThreadCpuNs() - postingBefore;
        router.Wait();
        if (burst > 1)
        {
            state.PauseTiming();
            requestsNs += bench::ThreadCpuNs("Requests") - requestsBefore;
            state.ResumeTiming();
        }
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
    if (burst > 1)
    {
        const double bursts = static_cast<double>(state.iterations());
        state.counters["post_cpu_ms_per_burst"] = static_cast<double>(postingNs) / bursts / 1e6;
        state.counters["requests_cpu_ms_per_burst"] = static_cast<double>(requestsNs) / bursts / 1e6;
        state.counters["engine_ms_per_burst"] = static_cast<double>(postingNs + requestsNs) / bursts / 1e6;
    }
}

void BM_ConnectRequestToRouterInterfaceSingle(benchmark::State& state) { RunTakes(state, 1); }
void BM_ConnectRequestToRouterInterfaceBurst1000(benchmark::State& state) { RunTakes(state, 1000); }

void BM_TakeStreamRetainedMemory(benchmark::State& state)
{
    constexpr int kTakes = 20'000;
    constexpr double kTakesPerSecond = 1700.0;
    Configuration& configuration = *g_Configuration;
    TimingRouter& router = *g_Router;
    double bytesPerTake = 0.0;
    // Growth of the heap is what the retired requests hold only while no request before them
    // left slots free in the requests' pool (it keeps its blocks) or blocks free in the heap.
    if (CBlockAllocator<CQueued_ConnectOutbound, kQueuedPoolBlock>::Instance().Capacity() != 0)
    {
        state.SkipWithError("requests were made before: their freed slots would hide the growth (run it first)");
        return;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        CComponent::PurgeDeletedComponents(true);
        ::malloc_trim(0);
        const size_t heapBefore = ::mallinfo2().uordblks;
        const size_t parkedBefore = CComponent::GetDeferredDeletionCount();
        state.ResumeTiming();
        router.Expect(kTakes);
        for (int i = 0; i < kTakes; ++i)
        {
            const size_t index = static_cast<size_t>(i) % configuration.targets.size();
            CmSignal* source = configuration.sources[(index + 1 + static_cast<size_t>(i) / configuration.targets.size()) % kPerSide +
                                                     (index / kPerSide) * kPerSide];
            router.Post(index);
            QueueConnectRequest(nullptr, configuration.targets[index], source, nullptr);
        }
        router.Wait();
        // The reports are written (and the requests retired) by the daily log's flush.
        for (int wait = 0; wait < 2000 && CComponent::GetDeferredDeletionCount() - parkedBefore < static_cast<size_t>(kTakes); ++wait)
            ::usleep(5000);
        state.PauseTiming();
        const size_t parked = CComponent::GetDeferredDeletionCount() - parkedBefore;
        const size_t heapAfter = ::mallinfo2().uordblks;
        bytesPerTake = parked ? static_cast<double>(heapAfter - std::min(heapAfter, heapBefore)) / static_cast<double>(parked) : 0.0;
        state.counters["retired"] = static_cast<double>(parked);
        state.ResumeTiming();
    }
    CComponent::PurgeDeletedComponents(true);
    const double held = std::min(kTakesPerSecond * static_cast<double>(CComponent::kDeletionDelayMs) / 1000.0,
                                 static_cast<double>(CComponent::GetDeferredDeletionLimit()));
    state.counters["retained_B_per_take"] = bytesPerTake;
    state.counters["plateau_MB_at_1700_per_s"] = held * bytesPerTake / 1e6;
}

// Registered first, so it runs first: the take benchmarks' requests leave their pool slots and
// heap blocks free for reuse, on which the stream would show no growth at all.
BENCHMARK(BM_TakeStreamRetainedMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectRequestToRouterInterfaceSingle)->UseRealTime();
BENCHMARK(BM_ConnectRequestToRouterInterfaceBurst1000)->UseRealTime();

/// The request service of the process with its daily log in a folder of its own, the engine's
/// request sink and the timing router.
class ServiceScope
{
public:
    ServiceScope()
    {
        g_Configuration = &m_Configuration;
        for (CmSignal* target : m_Configuration.targets)
            m_Router.Index(target);
        g_Router = &m_Router;
        RegisterRouterInterface(&m_Router);
        m_Service.Start();
    }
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
