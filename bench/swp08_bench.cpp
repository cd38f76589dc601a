// SW-P-08 driver, what a controller waits for:
//   - a label change of a source that 4 matrices x 1,024 destinations show, with every
//     destination name of 8 levels requested (8 characters): from the change to every resent
//     name handed to the transport (the driver's next tick processes the notification and
//     resends what changed). Target: under 5 ms. A second run times the driver's tick alone,
//     without the model's own work of the label change.
//   - a 4,096-destination extended tally dump (0x95 -> 64 messages of 0x97): from the request's
//     bytes to the last answer handed to the transport. Target: 2 ms.
// The driver runs on a configuration of its own with "Honor Acknowledge" off, so every frame is
// written at once, to a transport that only counts.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/dle_frame.h"
#include "comm/dummy_transport.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/probel_p08.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "model/signal.h"
#include "model/signal_state.h"

namespace {

using bench::CountingTransport;

/// A root with `matrices` layers of `slots` targets and sources; every target is fed by the
/// layer's source 0. The driver binds matrix m to layer m.
class Setup
{
public:
    Setup(int matrices, int slots)
    {
        InstallModelServices();
        for (int m = 0; m < matrices; ++m)
        {
            auto* layer = new CmLayer(&root->GetCommissioner());
            layer->SetName("M" + std::to_string(m));
            layer->SetTargetCount(slots);
            layer->SetSourceCount(slots);
            layer->ResizeSlots();
            root->SetLayerCount(m + 1);
            root->GetLayers().SetAt(m, layer);
            layers.push_back(layer);
        }
        NumberLayers(*root);
        for (CmLayer* layer : layers)
        {
            std::vector<CmSignal*> sources;
            for (int i = 0; i < slots; ++i)
            {
                auto* source = new CmSignal(&root->GetCommissioner());
                source->SetName(layer->GetName() + " In " + std::to_string(i));
                root->GetSignals().Add(source);
                source->SetSourceIndex(layer, i);
                sources.push_back(source);
            }
            for (int i = 0; i < slots; ++i)
            {
                auto* target = new CmSignal(&root->GetCommissioner());
                target->SetName(layer->GetName() + " Out " + std::to_string(i));
                root->GetSignals().Add(target);
                target->SetTargetLayer(layer, i);
                CxTicket_Connect ticket(GetPreciseTime());
                target->GetState()->SetSource(&ticket, sources[0]);
            }
            firstSources.push_back(sources[0]);
        }
        CSerial_Admin::OnConfigurationLoaded(Document(), root.get());
        driver = std::make_unique<CSerial_XSwitch_probel_P08>();
        driver->SetDisplayName("bench");
        CSerial_AdminAccess::Configuration(*driver) = Document();
        CSerial_AdminAccess::ConfigurationRoot(*driver) = root.get();
        for (int m = 0; m < matrices; ++m)
        {
            driver->GetSettings().SetAttribute(layer_binding::AssociatedName(m, 0), layers[m]->GetRsn().Format());
            driver->GetSettings().SetAttributeBool(layer_binding::LocalName(m), true);
        }
        transport = std::make_shared<CountingTransport>();
        driver->AttachConnection(transport);
        transport->Open("");
        driver->LoadSettings();
        Feed({0x09, 0x02});  // replies OK
        driver->OnTick(0);   // running: options read
        driver->OnTick(1);   // the notification queue is made
        if (!driver->GetLayer(0) || !driver->IsRunning())
            std::fprintf(stderr, "swp08_bench: the driver is not running on its configuration (%d %d)\n",
                         driver->GetLayer(0) != nullptr, driver->IsRunning());
    }
    ~Setup()
    {
        driver.reset();
        CSerial_Admin::OnConfigurationClosed(Document());
    }

    void Feed(const std::vector<uint8_t>& data)
    {
        for (const uint8_t b : dle_frame::Encode(data))
            driver->ReceiveByte(b);
    }
    CMatrix_Document* Document() { return reinterpret_cast<CMatrix_Document*>(&m_Marker); }

    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>();
    std::vector<CmLayer*> layers;
    std::vector<CmSignal*> firstSources;
    std::unique_ptr<CSerial_XSwitch_probel_P08> driver;
    std::shared_ptr<CountingTransport> transport;

private:
    int m_Marker = 0;
};

/// The label change and the driver's resend; with `driverOnly` the model's part of the change
/// (SetLabel and what it propagates) is left out of the time.
void RunLabelChangeResend(benchmark::State& state, bool driverOnly)
{
    constexpr int kMatrices = 4;
    constexpr int kSlots = 1024;
    constexpr int kLevels = 8;
    Setup setup(kMatrices, kSlots);
    // The controller asks for every destination name of levels 0..7, 8 characters.
    for (int m = 0; m < kMatrices; ++m)
        for (int level = 0; level < kLevels; ++level)
            setup.Feed({0x66, static_cast<uint8_t>(m << 4 | level), 1});
    setup.driver->OnTick(1);
    int round = 0;
    size_t resent = 0;
    for (auto _ : state)
    {
        // Label 1 of every matrix's source 0: level 1 of all 4 x 1,024 destinations changes.
        state.PauseTiming();
        const size_t before = setup.transport->writes;
        if (driverOnly)
            for (CmSignal* source : setup.firstSources)
                source->SetLabel(1, "Camera " + std::to_string(round));
        state.ResumeTiming();
        if (!driverOnly)
            for (CmSignal* source : setup.firstSources)
                source->SetLabel(1, "Camera " + std::to_string(round));
        setup.driver->OnTick(1);
        ++round;
        resent += setup.transport->writes - before;
    }
    state.counters["names_resent_per_change"] =
        benchmark::Counter(static_cast<double>(resent) / static_cast<double>(state.iterations()));
}

void Swp08LabelChangeResend(benchmark::State& state) { RunLabelChangeResend(state, false); }
BENCHMARK(Swp08LabelChangeResend)->Unit(benchmark::kMillisecond);

void Swp08LabelResendDriverTickOnly(benchmark::State& state) { RunLabelChangeResend(state, true); }
BENCHMARK(Swp08LabelResendDriverTickOnly)->Unit(benchmark::kMillisecond);

void Swp08ExtendedTallyDump(benchmark::State& state)
{
    Setup setup(1, 4096);
    const std::vector<uint8_t> request = dle_frame::Encode(std::vector<uint8_t>{0x95, 0x00, 0x00});
    size_t messages = 0;
    for (auto _ : state)
    {
        const size_t before = setup.transport->writes;
        for (const uint8_t b : request)
            setup.driver->ReceiveByte(b);
        messages += setup.transport->writes - before;
    }
    state.counters["writes_per_dump"] =
        benchmark::Counter(static_cast<double>(messages) / static_cast<double>(state.iterations()));
}
BENCHMARK(Swp08ExtendedTallyDump)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
