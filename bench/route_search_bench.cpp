// Route search over 64 layers chained by tie-lines: every layer feeds the next one over two
// tie-lines and the one after next over a dearer one; the source sits on the first layer, the
// target on the last. The trace topics are off, as in service.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/trace.h"
#include "engine/route_search.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace {

// Builds one routing model, then times complete searches through it from the far target back to
// the first layer's source. The configuration is set up once per benchmark run, outside the timed
// loop, and the iterations share it, while each iteration constructs its own search object.
constexpr int kLayers = 64;

struct Configuration
{
    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>();
    CmSignal* source = nullptr;
    CmSignal* target = nullptr;

    Configuration()
    {
        std::vector<CmLayer*> layers;
        std::vector<int> targets(kLayers, 0);
        std::vector<int> sources(kLayers, 0);
        for (int i = 0; i < kLayers; ++i)
        {
            auto* layer = new CmLayer(&root->GetCommissioner());
            layer->SetName("L" + std::to_string(i));
            layer->SetTargetCount(16);
            layer->SetSourceCount(16);
            layer->ResizeSlots();
            // The list grows to i + 1 entries before SetAt fills index i.
            root->SetLayerCount(i + 1);
            root->GetLayers().SetAt(i, layer);
            layers.push_back(layer);
        }
        NumberLayers(*root);
        auto signal = [&](const std::string& name) {
            auto* made = new CmSignal(&root->GetCommissioner());
            made->SetName(name);
            root->GetSignals().Add(made);
            return made;
        };
        // A tie-line is one signal that takes the next free target slot on `from` and the next
        // free source slot on `to`. With i = 0 the calls take targets 0, 1 and 2 of layer 0,
        // sources 0 and 1 of layer 1 and source 0 of layer 2. No layer uses more than 4 of its 16
        // slots on either side.
        auto tieLine = [&](int from, int to, int cost, int n) {
            CmSignal* made = signal("T" + std::to_string(from) + "_" + std::to_string(to) + "_" + std::to_string(n));
            made->SetTargetLayer(layers[from], targets[from]++);
            made->SetSourceIndex(layers[to], sources[to]++);
            made->SetTieLine(true);
            made->SetRoutingCostLevel(cost);
        };
        for (int i = 0; i + 1 < kLayers; ++i)
        {
            tieLine(i, i + 1, 1, 0);
            tieLine(i, i + 1, 1, 1);
            // Layer 62 has no layer after next, so the chain holds 63 * 2 + 62 = 188 tie-lines.
            if (i + 2 < kLayers)
                tieLine(i, i + 2, 3, 0);
        }
        source = signal("Cam");
        source->SetSourceIndex(layers.front(), sources.front()++);
        target = signal("Mon");
        target->SetTargetLayer(layers.back(), targets.back()++);
        // Runs last, once the tie-line signals have their slots, flags and cost levels.
        RebuildTielines(*root);
    }
};

void BM_RouteSearch64Layers(benchmark::State& state)
{
    SetDebugFlags(0);
    Configuration configuration;
    size_t paths = 0;
    for (auto _ : state)
    {
        // Constructed inside the loop, so its setup counts towards the measured time.
        Route::Search search(configuration.root.get(), configuration.target, configuration.source);
        if (!search.Run())
            state.SkipWithError(("no route after " + std::to_string(search.GetPathCount()) + " paths").c_str());
        paths = search.GetPathCount();
        benchmark::DoNotOptimize(search.GetPath());
    }
    // The path count of the last iteration, not a sum over the run.
    state.counters["paths"] = static_cast<double>(paths);
}

BENCHMARK(BM_RouteSearch64Layers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
