// Small routers' take latency: from posting a connect request (QueueConnectRequest, as a panel
// key does) to the take's first bytes handed to the transport, through the "Requests" thread,
// the router interface and the driver, one driver at a time on a 64 x 64 layer. Target: median
// under 100 us. Drivers that send a take from their tick (one exchange at a time: Kramer,
// TDM-56) are timed to the take waiting in the item's transmit queue, the part of the path a take
// goes without the device; their names say "ToQueue". Datatek takes only after its echo
// dialogue with a switcher has run, so it is not here. The floor in the same run
// calls the driver's SetCrosspoint directly, without the engine.
// Counters: median and 99th percentile in microseconds, takes that never arrived ("lost").

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/dummy_transport.h"
#include "comm/perc2_message.h"
#include "core/component.h"
#include "core/precise_clock.h"
#include "drivers/routers/etl.h"
#include "drivers/routers/gvg_performer.h"
#include "drivers/routers/kalypso.h"
#include "drivers/routers/kramer_vs1604.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/network_nevion.h"
#include "drivers/routers/novotronik.h"
#include "drivers/routers/nti.h"
#include "drivers/routers/pesa_perc2_video.h"
#include "drivers/routers/studer_armi.h"
#include "drivers/routers/studer_tdm56.h"
#include "engine/queued_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace {

constexpr int kSlots = 64;
constexpr int kSources = 8;

/// Counts the writes; writes come from the "Requests" thread.
class CountingWrites : public CSerial_ConnectionDummy
{
public:
    CountingWrites() : CSerial_ConnectionDummy("Virtual 1") {}
    bool Write(const uint8_t*, size_t) override
    {
        writes.fetch_add(1, std::memory_order_release);
        return true;
    }
    std::atomic<size_t> writes{0};
};

/// How one driver is made, brought online and switched.
struct SDriverCase
{
    std::function<std::unique_ptr<CSerial_XSwitch>()> make;
    std::map<std::string, std::string> settings;
    std::string online;  // bytes that make the driver's own link state valid
    int firstTarget = 0;
    int targetCount = 56;
};

template <class Driver>
std::unique_ptr<CSerial_XSwitch> Make()
{
    return std::make_unique<Driver>();
}

/// The configuration: one layer of 64 targets and sources.
struct Model
{
    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>();
    CmLayer* layer = nullptr;
    std::vector<CmSignal*> targets, sources;
    int marker = 0;

    CMatrix_Document* Document() { return reinterpret_cast<CMatrix_Document*>(&marker); }
    Model()
    {
        layer = bench::AppendLayer(*root, kSlots);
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
    }
    ~Model() { CSerial_Admin::OnConfigurationClosed(Document()); }
};

Model* g_Model = nullptr;

/// The driver bound to the layer, on the router interface list and online.
struct Bound
{
    std::unique_ptr<CSerial_XSwitch> driver;
    std::shared_ptr<CountingWrites> transport = std::make_shared<CountingWrites>();

    explicit Bound(const SDriverCase& c) : driver(c.make())
    {
        driver->SetDisplayName("bench");
        CSerial_AdminAccess::Configuration(*driver) = g_Model->Document();
        CSerial_AdminAccess::ConfigurationRoot(*driver) = g_Model->root.get();
        driver->GetSettings().SetAttribute(layer_binding::AssociatedName(0, 0), g_Model->layer->GetRsn().Format());
        for (const auto& [name, value] : c.settings)
            driver->GetSettings().SetAttribute(name, value);
        driver->AttachConnection(transport);
        transport->Open("");
        driver->LoadSettings();
        driver->OnDocumentAttached();
        for (const char b : c.online)
            driver->ReceiveByte(static_cast<uint8_t>(b));
        driver->ReportCommState(true);
        driver->OnTick(1);  // a driver that starts its link from the tick does so now
        driver->Initialize();  // joins the router interface list
        driver->ClearTransmitQueue();
        if (!driver->GetLayer(0) || !driver->IsItemOnline())
            std::fprintf(stderr, "small_routers_take_bench: the driver is not bound or not online\n");
    }
};

/// Until a write or a queued message shows up after `writes` / `queued`; false after a second.
bool WaitForTake(Bound& bound, size_t writes, size_t queued)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (bound.transport->writes.load(std::memory_order_acquire) == writes && bound.driver->GetTransmitCount() == queued)
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    return true;
}

void TakeToTransport(benchmark::State& state, const SDriverCase& c)
{
    Bound bound(c);
    std::vector<uint64_t> latencies;
    int64_t lost = 0;
    size_t n = 0;
    for (auto _ : state)
    {
        const int target = c.firstTarget + static_cast<int>(n % static_cast<size_t>(c.targetCount));
        const int source = static_cast<int>((n / static_cast<size_t>(c.targetCount) + n) % kSources);
        ++n;
        const size_t writes = bound.transport->writes.load(std::memory_order_acquire);
        const size_t queued = bound.driver->GetTransmitCount();
        const uint64_t posted = GetPreciseTime();
        QueueConnectRequest(nullptr, g_Model->targets[static_cast<size_t>(target)],
                            g_Model->sources[static_cast<size_t>(source)], nullptr);
        if (WaitForTake(bound, writes, queued))
            latencies.push_back(GetPreciseTime() - posted);
        else
            ++lost;
        bound.driver->ClearTransmitQueue();
        if (n % 20'000 == 0)
        {
            state.PauseTiming();
            CComponent::PurgeDeletedComponents(true);
            state.ResumeTiming();
        }
    }
    state.counters["median_us"] = bench::Percentile(latencies, 0.5);
    state.counters["p99_us"] = bench::Percentile(latencies, 0.99);
    state.counters["lost"] = static_cast<double>(lost);
}

void TakeFloorSetCrosspoint(benchmark::State& state, const SDriverCase& c)
{
    Bound bound(c);
    size_t n = 0;
    for (auto _ : state)
    {
        const int target = c.firstTarget + static_cast<int>(n % static_cast<size_t>(c.targetCount));
        const int source = static_cast<int>((n / static_cast<size_t>(c.targetCount) + n) % kSources);
        ++n;
        benchmark::DoNotOptimize(bound.driver->SetCrosspoint(target, source, 0));
        bound.driver->ClearTransmitQueue();
    }
}

/// A PERC2 status answer: target 1 from source 1.
std::string PesaAnswer()
{
    std::vector<uint8_t> payload{0, 0, 1, 0, 1, 0, 1};
    const std::vector<uint8_t> message = perc2::Encode(227, payload);
    return {message.begin(), message.end()};
}

const std::vector<std::pair<std::string, SDriverCase>>& Cases()
{
    static const std::vector<std::pair<std::string, SDriverCase>> cases = {
        {"KramerToQueue", {Make<CSerial_XSwitch_Kramer_VS1604>, {}, "", 1, 4}},
        {"Etl", {Make<CSerial_XSwitch_ETL>, {}, ""}},
        {"GvgPerformer", {Make<CSerial_XSwitch_GVG_Performer>, {}, ""}},
        {"Kalypso", {Make<CSerial_XSwitch_Kalypso>, {}, "\x84"}},
        {"Network", {Make<CSerial_XSwitch_Network>, {{"Layer-00/Type", "#0"}}, std::string("\xA0\x00\x00", 3)}},
        {"Novotronik", {Make<CSerial_XSwitch_Novotronik>, {}, ""}},
        {"Nti", {Make<CSerial_XSwitch_NTI>, {}, ""}},
        {"PesaVideo", {Make<CSerial_XSwitch_Pesa_Perc2PhysicalVideo>, {}, PesaAnswer()}},
        {"StuderArmi", {Make<CSerial_XSwitch_Studer_ARMI>, {}, ""}},
        {"StuderFramedArmi", {Make<CSerial_XSwitch_Studer_FramedARMI>, {}, ""}},
        {"StuderTdm56ToQueue", {Make<CSerial_XSwitch_Studer_TDM56>, {}, "<==  0,1\n"}},
    };
    return cases;
}

/// The request service of the process with the engine, and the configuration.
class ServiceScope
{
public:
    ServiceScope()
    {
        m_pModel = std::make_unique<Model>();
        g_Model = m_pModel.get();
        m_Service.Start();
    }
    ~ServiceScope()
    {
        m_Service.Stop();
        g_Model = nullptr;
        m_pModel.reset();
    }

private:
    bench::RequestServiceScope m_Service{"mv-small-routers-bench", bench::RequestServiceScope::EEngine::With};
    std::unique_ptr<Model> m_pModel;
};

const bool g_Registered = [] {
    for (const auto& [name, c] : Cases())
    {
        benchmark::RegisterBenchmark(("BM_SmallRouterTake/" + name).c_str(), TakeToTransport, c)->UseRealTime();
        benchmark::RegisterBenchmark(("BM_SmallRouterTakeFloorSetCrosspoint/" + name).c_str(), TakeFloorSetCrosspoint, c);
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<ServiceScope>(argc, argv); }
