// Building the index maps of a virtual layer with 10,000 signals in its source slots and
// 10,000 in its target slots, and a lookup through a built map.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace
{

// Times a full rebuild of a layer's two index maps and, separately, single source lookups. Both
// benchmarks construct their own Configuration, which fills one layer with the same signals on
// both sides but in opposite order, so a source index and a target index of one signal differ.
constexpr int kSignals = 10'000;

// A root with an open document: layers build their maps only then.
class BenchOwner : public IMatrixOwner
{
public:
    CMatrix_Document* GetMatrixDocument() override { return reinterpret_cast<CMatrix_Document*>(this); }
    void SetModifiedFlag(bool) override {}
    void UpdateAllViews(void*, int32_t, CObject*) override {}
    void SaveState(EStateSaveKind) override {}
    CxReadWriteLockObject* GetStateSaveLock() override { return nullptr; }
};

struct Configuration
{
    // Declared before the root, which holds its address, so that it is destroyed after the root.
    BenchOwner owner;
    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>(&owner);
    CmLayer* layer = nullptr;
    std::vector<CmSignal*> signals;

    Configuration()
    {
        layer = new CmLayer(&root->GetCommissioner());
        layer->SetVirtual(true);
        layer->SetSourceCount(kSignals);
        layer->SetTargetCount(kSignals);
        // Runs after both counts are set and before the loop below fills the slots.
        layer->ResizeSlots();
        root->SetLayerCount(1);
        root->GetLayers().SetAt(0, layer);
        for (int i = 0; i < kSignals; ++i)
        {
            auto* signal = new CmSignal(&root->GetCommissioner());
            signal->SetName("Signal " + std::to_string(i));
            root->GetSignals().Add(signal);
            signals.push_back(signal);
            layer->SetSourceSlot(i, signal);
            // Signal 0 lands in target slot 9999 and signal 9999 in slot 0; the check after the
            // build loop relies on this.
            layer->SetTargetSlot(kSignals - 1 - i, signal);
        }
    }
};

void BM_BuildIndexMaps(benchmark::State& state)
{
    Configuration configuration;
    CmLayer& layer = *configuration.layer;
    for (auto _ : state)
    {
        // Discards the previous iteration's maps, so that each pass has both to build again.
        layer.InvalidateIndexMaps();
        layer.BuildSourceMap();
        layer.BuildTargetMap();
    }
    if (!layer.IsSourceMapValid() || layer.GetTargetIndex(configuration.signals.front()) != kSignals - 1)
        state.SkipWithError("maps not built");
    state.SetItemsProcessed(state.iterations() * 2 * kSignals);
    // The inverted rate gives seconds per map: 100 iterations in 2 s are 200 maps, or 0.01 s each.
    state.counters["per_map"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildIndexMaps)->Unit(benchmark::kMillisecond);

void BM_LookupThroughBuiltMap(benchmark::State& state)
{
    Configuration configuration;
    CmLayer& layer = *configuration.layer;
    size_t next = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(layer.GetSourceIndex(configuration.signals[next]));
        // 7919 shares no factor with 10,000, so the walk (0, 7919, 5838, ...) visits every signal
        // once before repeating, without going through them in slot order.
        next = (next + 7919) % configuration.signals.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupThroughBuiltMap);

}  // namespace

BENCHMARK_MAIN();
