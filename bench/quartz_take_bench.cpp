// Quartz Native takes: from posting a connect request (QueueConnectRequest, as a panel key does)
// to the ".S" command bytes handed to the transport, through the "Requests" thread, the router
// interface and the driver; and a 1000-crosspoint salvo through the router interface (as the
// engine brackets a multi-step connect), written as ".M" lines (Salvo Enabled) or ".S" lines.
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

namespace {

constexpr int kSlots = 1000;

/// Notes when a write arrives and how many bytes came.
class CapturingTransport : public CSerial_ConnectionDummy
{
public:
    CapturingTransport() : CSerial_ConnectionDummy("Virtual 1") {}
    bool Write(const uint8_t*, size_t length) override
    {
        bytes.fetch_add(length, std::memory_order_relaxed);
        writes.fetch_add(1, std::memory_order_relaxed);
        const uint64_t posted = postedAt.load(std::memory_order_acquire);
        if (posted != 0)
        {
            latencies.push_back(GetPreciseTime() - posted);
            postedAt.store(0, std::memory_order_release);
            done.store(true, std::memory_order_release);
            done.notify_all();
        }
        return true;
    }

    std::atomic<uint64_t> postedAt{0};
    std::atomic<bool> done{false};
    std::atomic<size_t> bytes{0};
    std::atomic<size_t> writes{0};
    std::vector<uint64_t> latencies;  // written on the "Requests" thread, read after done
};

class BenchNative : public CSerial_XSwitch_Quartz_Native
{
public:
    explicit BenchNative(CMatrix* root) : m_pRoot(root) {}
    CMatrix* GetDocumentMatrix(uint32_t) override { return m_pRoot; }

private:
    CMatrix* m_pRoot;
};

struct Setup
{
    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>();
    CmLayer* layer = nullptr;
    std::vector<CmSignal*> targets, sources;
    std::unique_ptr<BenchNative> driver;
    std::shared_ptr<CapturingTransport> transport = std::make_shared<CapturingTransport>();
    int documentMarker = 0;

    CMatrix_Document* Document() { return reinterpret_cast<CMatrix_Document*>(&documentMarker); }

    Setup()
    {
        layer = new CmLayer(&root->GetCommissioner());
        layer->SetName("Video");
        layer->SetTargetCount(kSlots);
        layer->SetSourceCount(kSlots);
        layer->ResizeSlots();
        root->SetLayerCount(1);
        root->GetLayers().SetAt(0, layer);
        NumberLayers(*root);
        for (int i = 0; i < kSlots; ++i)
        {
            auto* target = new CmSignal(&root->GetCommissioner());
            target->SetName("T" + std::to_string(i));
            target->SetTargetLayer(layer, i);
            root->GetSignals().Add(target);
            targets.push_back(target);
            auto* source = new CmSignal(&root->GetCommissioner());
            source->SetName("S" + std::to_string(i));
            source->SetSourceIndex(layer, i);
            root->GetSignals().Add(source);
            sources.push_back(source);
        }
        CSerial_Admin::OnConfigurationLoaded(Document(), root.get());
        driver = std::make_unique<BenchNative>(root.get());
        driver->SetDisplayName("Quartz");
        CSerial_AdminAccess::Configuration(*driver) = Document();
        driver->GetSettings().SetAttribute(layer_binding::AssociatedName(0, 0), layer->GetRsn().Format());
        driver->GetSettings().SetAttribute("Honor Acknowledge", "False");
        driver->LoadSettings();
        driver->AttachConnection(transport);
        transport->Open("");
        driver->Initialize();  // joins the router interface list
        driver->HandleLine(".P");  // the router is ready: established, online
    }
    ~Setup()
    {
        driver.reset();
        CSerial_Admin::OnConfigurationClosed(Document());
    }
    void SetSalvoEnabled(bool on)
    {
        driver->GetSettings().SetAttribute("Salvo Enabled", on ? "True" : "False");
        driver->LoadSettings();
    }
};

Setup* g_Setup = nullptr;

void BM_QuartzTakeToTransport(benchmark::State& state)
{
    Setup& setup = *g_Setup;
    setup.SetSalvoEnabled(false);
    CapturingTransport& transport = *setup.transport;
    transport.latencies.clear();
    size_t next = 0;
    for (auto _ : state)
    {
        const size_t index = next % kSlots;
        CmSignal* source = setup.sources[(index + next / kSlots + 1) % kSlots];
        ++next;
        transport.done.store(false, std::memory_order_release);
        transport.postedAt.store(GetPreciseTime(), std::memory_order_release);
        QueueConnectRequest(nullptr, setup.targets[index], source, nullptr);
        transport.done.wait(false, std::memory_order_acquire);
        if (next % 20'000 == 0)
        {
            state.PauseTiming();
            CComponent::PurgeDeletedComponents(true);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(transport.latencies.size()));
    state.counters["median_us"] = bench::Percentile(transport.latencies, 0.5);
    state.counters["p99_us"] = bench::Percentile(transport.latencies, 0.99);
}

// One salvo of 1000 crosspoints: BeginSalvoAll, one offer per crosspoint, ExecuteSalvoAll.
void BM_QuartzSalvo1000(benchmark::State& state)
{
    Setup& setup = *g_Setup;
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

BENCHMARK(BM_QuartzTakeToTransport)->UseRealTime();
BENCHMARK(BM_QuartzSalvo1000)->Arg(1)->Arg(0)->ArgName("salvo_enabled")->Unit(benchmark::kMicrosecond);

/// The request service of the process (its daily log in a folder of its own), the engine's
/// request sink, and the driver.
class ServiceScope
{
public:
    ServiceScope()
    {
        m_pSetup = std::make_unique<Setup>();
        g_Setup = m_pSetup.get();
        m_Service.Start();
    }
    ~ServiceScope()
    {
        m_Service.Stop();
        g_Setup = nullptr;
        m_pSetup.reset();
    }

private:
    bench::RequestServiceScope m_Service{"mv-quartz-take-bench", bench::RequestServiceScope::EEngine::With};
    std::unique_ptr<Setup> m_pSetup;
};

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<ServiceScope>(argc, argv); }
