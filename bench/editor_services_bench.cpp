// Deleting a signal from the editor in a configuration of 10,000 signals (target: under 50 ms,
// what the user waits for after confirming the deletion).
//
// - BM_DeleteSignalOf10000: DeleteSignal without a question and with the layers' references
//   rebuilt: the views told, the master view's headers dropped, the signal out of the arrays
//   and deleted, the tie-line and park data of every layer rebuilt from all signals. Each
//   iteration first adds one signal (not timed), so the configuration stays at 10,000.
// - BM_DeleteSignalFloor: only taking the same signal out of the signal array (its search and
//   removal), the part no deletion can skip.

#include <benchmark/benchmark.h>

#include <string>

#include "app/example_studio.h"
#include "document_bench_support.h"
#include "document/matrix_document.h"
#include "model/layer.h"
#include "model/signal.h"

namespace {

constexpr int kSignals = 10'000;
constexpr int kSlots = 1'000;

/// A configuration of ten layers of 1,000 slots with one signal placed in each slot.
struct SConfiguration
{
    SConfiguration() : document(bench::DocumentOptions())
    {
        CMatrix& root = document.GetMatrix();
        for (int l = 0; l < kSignals / kSlots; ++l)
            layers.push_back(example_studio::AddLayer(root, "Layer " + std::to_string(l), kSlots));
        for (int i = 0; i < kSignals; ++i)
            Add(i);
        document.RebuildLayerCrossReferences();
    }
    CmSignal* Add(int i)
    {
        CmSignal* signal = example_studio::AddSignal(document.GetMatrix(), "Signal " + std::to_string(i));
        CmLayer* layer = layers[static_cast<size_t>(i / kSlots % layers.size())];
        signal->SetTargetLayer(layer, i % kSlots);
        signal->SetSourceIndex(layer, i % kSlots);
        signal->SetTieLine(i % 97 == 0);
        return signal;
    }

    CMatrix_Document document;
    std::vector<CmLayer*> layers;
};

void BM_DeleteSignalOf10000(benchmark::State& state)
{
    SConfiguration configuration;
    int next = kSignals;
    for (auto _ : state)
    {
        state.PauseTiming();
        CmSignal* signal = configuration.Add(next++ % kSignals);
        state.ResumeTiming();
        if (!configuration.document.DeleteSignal(signal, false, false, nullptr))
            state.SkipWithError("not deleted");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeleteSignalOf10000)->Unit(benchmark::kMillisecond);

void BM_DeleteSignalFloor(benchmark::State& state)
{
    SConfiguration configuration;
    auto& signals = configuration.document.GetMatrix().GetSignals();
    CmSignal* signal = configuration.Add(kSignals);
    for (auto _ : state)
    {
        signals.RemoveAt(signals.IndexOf(signal));
        state.PauseTiming();
        signals.Add(signal);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeleteSignalFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
