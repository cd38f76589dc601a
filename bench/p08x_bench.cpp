// SW-P-08x (Route6000) driver:
//   - one slice of the tally-label scan an idle tick runs: 4,096 targets of a matrix of 8,192
//     whose tally level the peer uses, nothing changed. Target: under 100 us, so the tick never
//     holds the link. The floor: the model reads of the same 4,096 targets alone.
//   - the heap the driver holds with 16 bound matrices of 4,096 destinations and sources each,
//     after the link came up and the peer asked each matrix for its tallies and a name, as the
//     counter "driver_MB". Target: under 50 MB. The counter "model_MB" is the floor: the heap of
//     the layers themselves.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <vector>

#include "bench_support.h"
#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/dle_frame.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/probel_p08x.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "model/signal.h"

namespace {

constexpr int kScanTargets = 8192;

/// The driver with matrix m bound to layer m of the root, link up.
class Setup : public bench::DriverOnRoot<CSerial_XSwitch_probel_P08x>
{
public:
    Setup(std::unique_ptr<CMatrix> matrix, int matrices, const std::vector<std::pair<std::string, std::string>>& settings = {})
        : DriverOnRoot(std::move(matrix), matrices, settings)
    {
        driver->LoadSettings();
        Feed({0x09, 0x02});  // the active card: replies OK
        driver->OnTick(0);
        driver->OnTick(1);
    }
    void Feed(const std::vector<uint8_t>& data)
    {
        for (const uint8_t b : dle_frame::Encode(data))
            driver->ReceiveByte(b);
    }
};

/// A root with one layer of kScanTargets targets (and 2 sources), every slot a signal.
std::unique_ptr<CMatrix> ScanRoot(std::vector<CmSignal*>& targets)
{
    InstallModelServices();
    auto root = std::make_unique<CMatrix>();
    CmLayer* layer = bench::AppendLayer(*root, kScanTargets);
    layer->SetSourceCount(2);
    layer->ResizeSlots();
    NumberLayers(*root);
    std::vector<CmSignal*> sources;
    bench::PlaceSignals(*root, layer, targets, sources);
    return root;
}

void P08xTallyScanSlice(benchmark::State& state)
{
    std::vector<CmSignal*> targets;
    std::unique_ptr<CMatrix> root = ScanRoot(targets);
    Setup setup(std::move(root), 1, {{"Layer-00/Target Label 2", "Tally"}});
    setup.Feed({0x67, 0x02, 1, 0x00, 0});  // the peer asks for a name: the matrix is in use
    setup.driver->SendTallyLevels();       // the first pass sends every target's tally
    setup.driver->SendTallyLevels();
    const size_t before = setup.transport->writes;
    for (auto _ : state)
        setup.driver->SendTallyLevels();
    if (setup.transport->writes != before)
        state.SkipWithError("the steady scan wrote frames");
}
BENCHMARK(P08xTallyScanSlice)->Unit(benchmark::kMicrosecond);

void P08xTallyScanSliceFloorModelReads(benchmark::State& state)
{
    std::vector<CmSignal*> targets;
    std::unique_ptr<CMatrix> root = ScanRoot(targets);
    auto* layer = static_cast<CmLayer*>(root->GetLayerAt(0));
    for (auto _ : state)
    {
        uint32_t sum = 0;
        for (int t = 0; t < CSerial_XSwitch_probel_P08::kTallyScanSlice; ++t)
            if (CmSignal* target = layer->GetTarget(t))
                sum += target->GetTally();
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(P08xTallyScanSliceFloorModelReads)->Unit(benchmark::kMicrosecond);

double HeapMb() { return static_cast<double>(::mallinfo2().uordblks) / (1024.0 * 1024.0); }

void P08xSixteenBoundMatricesHeap(benchmark::State& state)
{
    constexpr int kMatrices = 16;
    constexpr int kPerSide = 4096;
    for (auto _ : state)
    {
        const double start = HeapMb();
        InstallModelServices();
        auto root = std::make_unique<CMatrix>();
        for (int m = 0; m < kMatrices; ++m)
            bench::AppendLayer(*root, kPerSide);
        NumberLayers(*root);
        const double model = HeapMb() - start;
        const double withModel = HeapMb();
        Setup setup(std::move(root), kMatrices);
        for (int m = 0; m < kMatrices; ++m)
        {
            const auto matrix = static_cast<uint8_t>(m << 4);
            setup.Feed({0x15, matrix});                                  // tally dump request
            setup.Feed({0x67, static_cast<uint8_t>(matrix | 0x02), 1, 0x00, 0});  // a name
        }
        state.counters["driver_MB"] = HeapMb() - withModel;
        state.counters["model_MB"] = model;
    }
}
BENCHMARK(P08xSixteenBoundMatricesHeap)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
