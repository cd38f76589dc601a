// One timer tick (2 ms) of a TSL 5.0 connection whose 1,024 displays are all bound, each to a
// target that shows a source of its own (the displays show the source's label 1 and the
// target's tally):
//   - nothing changed: the tick sees that no label, tally or source changed anywhere since its
//     last pass and reads no display (one pass a second is made whatever the counts say; it is
//     part of the mean). Target: under 200 us, a tenth of the tick;
//   - a label changed that no display shows: the change names its signal, which no display
//     reads, so the tick reads no display;
//   - an edit of the configuration: the tick reads every display, compares and sends nothing
//     (the most an unchanged tick costs);
//   - a take on one display's target with a run-time change stamp beside it (as a monitor
//     display showing that target takes one): the tick reads and sends that display only;
//   - every source's label changed: the tick collects the new texts and hands every display's
//     packet to the transport (counted, so a tick that leaves displays for later shows).
// The driver runs on the published configuration of the benchmark program, on a transport that
// only counts its writes (serial framing: one write per display).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/dummy_transport.h"
#include "drivers/displays/tsl_umd.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_state.h"

namespace {

constexpr int kDisplays = 1024;
constexpr uint32_t kTickMs = CSerial_Admin::kTimerPassMs;

using bench::CountingTransport;

class Setup
{
public:
    Setup() : m_Document(bench::DocumentScope::Get().Document())
    {
        CMatrix& root = m_Document.GetMatrix();
        auto* layer = new CmLayer(&root.GetCommissioner());
        layer->SetName("Video");
        layer->SetTargetCount(kDisplays);
        layer->SetSourceCount(kDisplays);
        layer->ResizeSlots();
        root.SetLayerCount(1);
        root.GetLayers().SetAt(0, layer);
        NumberLayers(root);
        CSerial_Admin::OnConfigurationLoaded(&m_Document, &root);
        driver = std::make_unique<CSerial_UMD_TSL50>();
        driver->SetDisplayName("bench");
        CSerial_AdminAccess::Configuration(*driver) = &m_Document;
        CSerial_AdminAccess::ConfigurationRoot(*driver) = &root;
        char name[16];
        for (int i = 0; i < kDisplays; ++i)
        {
            auto* source = new CmSignal(&root.GetCommissioner());
            source->SetName("In " + std::to_string(i));
            root.GetSignals().Add(source);
            source->SetSourceIndex(layer, i);
            source->SetLabel(1, "Camera " + std::to_string(i));
            sources.push_back(source);
            auto* target = new CmSignal(&root.GetCommissioner());
            target->SetName("Out " + std::to_string(i));
            root.GetSignals().Add(target);
            target->SetTargetLayer(layer, i);
            targets.push_back(target);
            CxTicket_Connect ticket(GetPreciseTime());
            target->GetState()->SetSource(&ticket, source);
            std::snprintf(name, sizeof name, "ID-%02d", i);
            driver->GetSettings().SetAttribute(name, target->GetRsn().Format());
        }
        unshown = new CmSignal(&root.GetCommissioner());
        unshown->SetName("Spare");
        root.GetSignals().Add(unshown);
        driver->GetSettings().SetAttributeBool("No Refresh", true);  // only the changes are counted
        transport = std::make_shared<CountingTransport>();
        driver->AttachConnection(transport);
        transport->Open("");
        driver->Initialize();
        driver->OnTick(kTickMs);  // running: the bindings are read and every display is sent
        if (driver->GetDisplayCount() != kDisplays || transport->writes != static_cast<size_t>(kDisplays))
            std::fprintf(stderr, "umd_bench: %d displays bound, %zu sent at the start (want %d)\n",
                         driver->GetDisplayCount(), transport->writes, kDisplays);
    }
    ~Setup()
    {
        driver.reset();
        CSerial_Admin::OnConfigurationClosed(&m_Document);
    }

    std::unique_ptr<CSerial_UMD_TSL50> driver;
    std::shared_ptr<CountingTransport> transport;
    std::vector<CmSignal*> sources;
    std::vector<CmSignal*> targets;  // display n shows target n
    CmSignal* unshown = nullptr;  // bound to no display

private:
    CMatrix_Document& m_Document;
};

/// The benchmark program's configuration with the driver on it, for the whole run.
class Scope
{
public:
    Scope() { s_Setup = &m_Setup.emplace(); }
    ~Scope() { s_Setup = nullptr; }

    static inline Setup* s_Setup = nullptr;

private:
    bench::DocumentScope m_Document;
    std::optional<Setup> m_Setup;
};

Setup& Shared() { return *Scope::s_Setup; }

/// Ticks, each after `change` (untimed; round 1, 2, ...), counting the messages handed on.
template <typename Change>
void TickAfter(benchmark::State& state, Change change)
{
    Setup& setup = Shared();
    setup.driver->OnTick(kTickMs);
    const size_t before = setup.transport->writes;
    size_t round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        change(setup, ++round);
        state.ResumeTiming();
        setup.driver->OnTick(kTickMs);
    }
    state.counters["messages_per_tick"] = benchmark::Counter(
        static_cast<double>(setup.transport->writes - before) / static_cast<double>(state.iterations()));
}

void Tsl50TickOf1024DisplaysUnchanged(benchmark::State& state)
{
    Setup& setup = Shared();
    setup.driver->OnTick(kTickMs);
    const size_t before = setup.transport->writes;
    for (auto _ : state)
        setup.driver->OnTick(kTickMs);
    state.counters["messages_per_tick"] = benchmark::Counter(
        static_cast<double>(setup.transport->writes - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(Tsl50TickOf1024DisplaysUnchanged)->Unit(benchmark::kMicrosecond);

void Tsl50TickOf1024DisplaysAfterAChangeNoneShows(benchmark::State& state)
{
    TickAfter(state, [](Setup& setup, size_t round) { setup.unshown->SetLabel(1, "Spare " + std::to_string(round)); });
}
BENCHMARK(Tsl50TickOf1024DisplaysAfterAChangeNoneShows)->Unit(benchmark::kMicrosecond);

void Tsl50TickOf1024DisplaysAfterAnEdit(benchmark::State& state)
{
    TickAfter(state, [](Setup& setup, size_t) { setup.unshown->SetModified(setup.unshown); });
}
BENCHMARK(Tsl50TickOf1024DisplaysAfterAnEdit)->Unit(benchmark::kMicrosecond);

void Tsl50TickOf1024DisplaysAfterATakeOnOne(benchmark::State& state)
{
    CMatrix& root = bench::DocumentScope::Get().Document().GetMatrix();
    TickAfter(state, [&root](Setup& setup, size_t round) {
        // Display 0's target takes the next source in turn; its monitor display's stamp moves.
        CxTicket_Connect ticket(GetPreciseTime());
        setup.targets[0]->GetState()->SetSource(&ticket, setup.sources[round % setup.sources.size()]);
        root.NextChangeStamp();
    });
}
BENCHMARK(Tsl50TickOf1024DisplaysAfterATakeOnOne)->Unit(benchmark::kMicrosecond);

void Tsl50TickOf1024DisplaysAllChanged(benchmark::State& state)
{
    Setup& setup = Shared();
    int round = 0;
    size_t handed = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        ++round;
        for (size_t i = 0; i < setup.sources.size(); ++i)
            setup.sources[i]->SetLabel(1, "Cam " + std::to_string(i) + " take " + std::to_string(round));
        const size_t before = setup.transport->writes;
        state.ResumeTiming();
        setup.driver->OnTick(kTickMs);
        handed += setup.transport->writes - before;
    }
    state.counters["messages_per_tick"] =
        benchmark::Counter(static_cast<double>(handed) / static_cast<double>(state.iterations()));
}
BENCHMARK(Tsl50TickOf1024DisplaysAllChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<Scope>(argc, argv); }
