// Router drivers, what a controller or the engine waits for:
//   - a GVG Native controller's full "QJ" query of 1,000 destinations on 8 levels: from the
//     request's frame to the last status handed to the transport. Target: under 5 ms. The floor
//     in the same run reads the 8,000 crosspoints from the model alone.
//   - the Evertz Symphony name maps for 2 x 10,000 targets and sources, rebuilt after a layer
//     changed (before the next name lookup): Target: under 20 ms. The floor forms the 40,000
//     wire names alone, without the maps.
// Each driver runs on a configuration of its own, its transport only counts.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/soh_frame.h"
#include "drivers/routers/evertz_symphony.h"
#include "drivers/routers/gvg_native_inbound.h"
#include "drivers/routers/layer_binding_codec.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "model/signal.h"
#include "model/signal_state.h"

namespace {

using bench::CountingTransport;

/// A root with `layerCount` layers of `slots` targets and sources, target i of layer l fed by
/// source (i + l) % slots, and the driver on it with driver layer l bound to layer l.
template <class Driver>
class Setup
{
public:
    Setup(int layerCount, int slots)
    {
        InstallModelServices();
        for (int l = 0; l < layerCount; ++l)
            layers.push_back(bench::AppendLayer(*root, slots));
        NumberLayers(*root);
        for (int l = 0; l < layerCount; ++l)
        {
            std::vector<CmSignal*> sources;
            for (int i = 0; i < slots; ++i)
            {
                auto* source = new CmSignal(&root->GetCommissioner());
                source->SetName(layers[l]->GetName() + " In " + std::to_string(i));
                root->GetSignals().Add(source);
                source->SetSourceIndex(layers[l], i);
                sources.push_back(source);
            }
            for (int i = 0; i < slots; ++i)
            {
                auto* target = new CmSignal(&root->GetCommissioner());
                target->SetName(layers[l]->GetName() + " Out " + std::to_string(i));
                root->GetSignals().Add(target);
                target->SetTargetLayer(layers[l], i);
                CxTicket_Connect ticket(GetPreciseTime());
                target->GetState()->SetSource(&ticket, sources[static_cast<size_t>((i + l) % slots)]);
            }
        }
        CSerial_Admin::OnConfigurationLoaded(Document(), root.get());
        driver = std::make_unique<Driver>();
        driver->SetDisplayName("bench");
        CSerial_AdminAccess::Configuration(*driver) = Document();
        CSerial_AdminAccess::ConfigurationRoot(*driver) = root.get();
        for (int l = 0; l < layerCount; ++l)
            driver->GetSettings().SetAttribute(layer_binding::AssociatedName(l, 0), layers[l]->GetRsn().Format());
        transport = std::make_shared<CountingTransport>();
        driver->AttachConnection(transport);
        transport->Open("");
        driver->LoadSettings();
        driver->OnDocumentAttached();
        if (!driver->GetLayer(0))
            std::fprintf(stderr, "router_drivers_bench: the driver is not bound to its configuration\n");
    }
    ~Setup()
    {
        driver.reset();
        CSerial_Admin::OnConfigurationClosed(Document());
    }
    CMatrix_Document* Document() { return reinterpret_cast<CMatrix_Document*>(&m_Marker); }

    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>();
    std::vector<CmLayer*> layers;
    std::unique_ptr<Driver> driver;
    std::shared_ptr<CountingTransport> transport;

private:
    int m_Marker = 0;
};

void GvgNativeFullQuery(benchmark::State& state)
{
    Setup<CSerial_XSwitch_GVG_BasicNative_Inbound> setup(8, 1000);
    const std::string request = soh_frame::Encode("QJ\t");
    size_t writes = 0;
    for (auto _ : state)
    {
        const size_t before = setup.transport->writes;
        for (const char c : request)
            setup.driver->ReceiveByte(static_cast<uint8_t>(c));
        writes += setup.transport->writes - before;
    }
    state.counters["writes_per_query"] =
        benchmark::Counter(static_cast<double>(writes) / static_cast<double>(state.iterations()));
}
BENCHMARK(GvgNativeFullQuery)->Unit(benchmark::kMillisecond);

void GvgNativeFullQueryFloorModelReads(benchmark::State& state)
{
    Setup<CSerial_XSwitch_GVG_BasicNative_Inbound> setup(8, 1000);
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (CmLayer* layer : setup.layers)
            for (int d = 0; d < 1000; ++d)
                sum += layer->GetConnectedSourceIndex(d);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(GvgNativeFullQueryFloorModelReads)->Unit(benchmark::kMillisecond);

void SymphonyNameMapRebuild(benchmark::State& state)
{
    Setup<CSerial_XSwitch_Evertz_Symphony> setup(2, 10000);
    for (auto _ : state)
    {
        state.PauseTiming();
        setup.layers[0]->IncrementChangeCount();  // the maps are out of date
        state.ResumeTiming();
        setup.driver->RebuildNameMaps();
    }
    state.counters["destination_names"] = static_cast<double>(setup.driver->GetDestinationNameCount());
}
BENCHMARK(SymphonyNameMapRebuild)->Unit(benchmark::kMillisecond);

void SymphonyNameMapFloorWireNames(benchmark::State& state)
{
    Setup<CSerial_XSwitch_Evertz_Symphony> setup(2, 10000);
    for (auto _ : state)
    {
        size_t length = 0;
        for (size_t l = 0; l < 2; ++l)
            for (int i = 0; i < 10000; ++i)
                for (const bool destination : {true, false})
                    length += CSerial_XSwitch_Evertz_Symphony::WireName(setup.layers[l], l == 0, i, destination).size();
        benchmark::DoNotOptimize(length);
    }
}
BENCHMARK(SymphonyNameMapFloorWireNames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
