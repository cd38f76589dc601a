// Quartz Native takes: from posting a connect request (QueueConnectRequest, as a panel key does)
// to the ".S" command bytes handed to the transport, through the "Requests" thread, the router
// interface and the driver; the formatting of a 1000-crosspoint salvo at the router interface
// only, no request queue (as the engine brackets a multi-step connect), written as ".M" lines
// (Salvo Enabled) or ".S" lines;
// and the same salvo as a user fires it: one take on a target that the other 999 follow, from
// posting through the "Requests" queue, connect resolution (the followers join the request)
// and the driver to the last ".M" line handed to the transport.
// The driver runs bound to a 1000 x 1000 layer with "Honor Acknowledge" off, so every command
// is written at once to a transport that only records.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/dummy_transport.h"
#include "core/component.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/quartz_native.h"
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
#include "quartz_bench_support.h"

namespace {

constexpr int kSlots = 1000;

using bench::CapturingTransport;

struct Setup
{
    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>();
    CmLayer* layer = nullptr;
    std::vector<CmSignal*> targets, sources;
    std::unique_ptr<bench::BenchQuartzRouter> driver;
    std::shared_ptr<CapturingTransport> transport;
    int documentMarker = 0;

    CMatrix_Document* Document() { return reinterpret_cast<CMatrix_Document*>(&documentMarker); }

    Setup()
    {
        layer = bench::AppendLayer(*root, kSlots);
        layer->SetName("Video");
        NumberLayers(*root);
        bench::PlaceSignals(*root, layer, targets, sources);
        CSerial_Admin::OnConfigurationLoaded(Document(), root.get());
        driver = std::make_unique<bench::BenchQuartzRouter>(root.get(), Document(), layer, "Quartz");
        transport = driver->transport;
    }
    ~Setup()
    {
        driver.reset();
        CSerial_Admin::OnConfigurationClosed(Document());
    }
    void SetSalvoEnabled(bool on) { driver->SetSalvoEnabled(on); }
};

constexpr char kServiceName[] = "mv-quartz-take-bench";
using ServiceScope = bench::EngineSetupScope<Setup, kServiceName>;

void BM_QuartzTakeToTransport(benchmark::State& state)
{
    Setup& setup = ServiceScope::Current();
    setup.SetSalvoEnabled(false);
    bench::RunTakesToTransport(state, setup.targets, setup.sources, *setup.transport);
}

// One salvo of 1000 crosspoints: BeginSalvoAll, one offer per crosspoint, ExecuteSalvoAll.
void BM_QuartzSalvo1000FormattingAtTheRouterInterface(benchmark::State& state)
{
    Setup& setup = ServiceScope::Current();
    setup.SetSalvoEnabled(state.range(0) != 0);
    CapturingTransport& transport = *setup.transport;
    size_t round = 0;
    const size_t writesBefore = transport.writes.load();
    const size_t bytesBefore = transport.bytes.load();
    for (auto _ : state)
    {
        ++round;
        BeginSalvoAll();
        for (int i = 0; i < kSlots; ++i)
            OfferConnectToRouters(setup.targets[i], setup.sources[(i + round) % kSlots]);
        ExecuteSalvoAll();
    }
    const double rounds = static_cast<double>(std::max<size_t>(round, 1));
    state.SetItemsProcessed(static_cast<int64_t>(round) * kSlots);
    state.counters["lines"] = static_cast<double>(transport.writes.load() - writesBefore) / rounds;
    state.counters["bytes"] = static_cast<double>(transport.bytes.load() - bytesBefore) / rounds;
}

// Target 0 is followed by the other 999 (only within this benchmark); each take gives it another
// source, so every follower switches too. The lines of one salvo are counted by a first take.
void BM_QuartzFollowerSalvo1000ThroughQueue(benchmark::State& state)
{
    Setup& setup = ServiceScope::Current();
    setup.SetSalvoEnabled(true);
    CapturingTransport& transport = *setup.transport;
    CmSignal* leader = setup.targets[0];
    for (int i = 1; i < kSlots; ++i)
        setup.targets[i]->AddFollows(leader);
    size_t round = 0;
    const auto take = [&] {
        ++round;
        QueueConnectRequest(nullptr, leader, setup.sources[round % kSlots], nullptr);
    };
    const auto settle = [&] {  // the writes of a take stop: none for 200 ms
        size_t seen = transport.writes.load();
        do
        {
            seen = transport.writes.load();
            ::usleep(200'000);
        } while (transport.writes.load() != seen);
        return seen;
    };
    size_t before = settle();
    take();
    const size_t lines = settle() - before;
    std::vector<uint64_t> times;
    for (auto _ : state)
    {
        before = transport.writes.load();
        const uint64_t posted = GetPreciseTime();
        take();
        transport.WaitForWrites(before + lines);
        times.push_back(GetPreciseTime() - posted);
        if (round % 200 == 0)
        {
            state.PauseTiming();
            CComponent::PurgeDeletedComponents(true);
            state.ResumeTiming();
        }
    }
    settle();
    for (int i = 1; i < kSlots; ++i)
        setup.targets[i]->RemoveRelations(leader);
    state.SetItemsProcessed(static_cast<int64_t>(times.size()) * kSlots);
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["median_us"] = bench::Percentile(times, 0.5);
    state.counters["p99_us"] = bench::Percentile(times, 0.99);
}

BENCHMARK(BM_QuartzTakeToTransport)->UseRealTime();
BENCHMARK(BM_QuartzSalvo1000FormattingAtTheRouterInterface)->Arg(1)->Arg(0)->ArgName("salvo_enabled")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuartzFollowerSalvo1000ThroughQueue)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<ServiceScope>(argc, argv); }
