// Saving and loading a large configuration: 10,000 signals on 16 layers with 50,000 crosspoint
// nodes in use. Reports the time of each and the process's peak memory (ru_maxrss, KiB).

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "document/matrix_document.h"
#include "document_bench_support.h"
#include "model/layer.h"
#include "model/node.h"
#include "model/signal.h"
#include "platform/file_util.h"

namespace {

// Builds one synthetic matrix document in memory and times writing it to disk and reading it back.
// The save benchmark builds its own document before the timed loop and rewrites one file each
// iteration. The load benchmark opens a separate file, which SavedFile builds and saves on first
// use. Both take their peak memory figure after their loop ends.
constexpr int kLayers = 16;
constexpr int kSignals = 10000;
constexpr int kNodes = 50000;

// The kernel keeps a high-water mark for the whole process, so the figure never falls: a benchmark
// run later also reports any higher peak left by an earlier one or by BuildLarge.
double PeakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss);
}

/// Half the signals are targets, half sources, spread over the layers; every target has
/// kNodes / targets blocked crosspoints (blocked nodes are stored).
std::unique_ptr<CMatrix_Document> BuildLarge()
{
    SetDocumentServices(CMatrix_DocumentServices{});
    auto document = std::make_unique<CMatrix_Document>(bench::DocumentOptions());
    CMatrix& root = document->GetMatrix();
    CCommissioner* commissioner = &root.GetCommissioner();
    // Integer division gives 5000 / 16 = 312; the extra one makes room for the highest slot used
    // below, 9999 / 2 / 16 = 312.
    constexpr int kPerLayer = kSignals / 2 / kLayers + 1;
    root.SetLayerCount(kLayers);
    for (int l = 0; l < kLayers; ++l)
    {
        auto* layer = new CmLayer(commissioner);
        layer->SetName("Layer " + std::to_string(l));
        layer->SetTargetCount(kPerLayer);
        layer->SetSourceCount(kPerLayer);
        layer->ResizeSlots();
        root.GetLayers().SetAt(l, layer);
    }
    std::vector<CmSignal*> targets;
    std::vector<CmSignal*> sources;
    for (int i = 0; i < kSignals; ++i)
    {
        auto* signal = new CmSignal(commissioner);
        auto* layer = static_cast<CmLayer*>(root.GetLayerAt(i % kLayers));
        const int slot = i / 2 / kLayers;
        if (i % 2 == 0)
        {
            signal->SetName("T" + std::to_string(i));
            signal->SetTargetLayer(layer, slot);
            targets.push_back(signal);
        }
        else
        {
            signal->SetName("S" + std::to_string(i));
            signal->SetSourceIndex(layer, slot);
            sources.push_back(signal);
        }
        root.GetSignals().Add(signal);
    }
    const int perTarget = kNodes / static_cast<int>(targets.size());
    // With 5000 targets perTarget is 10. The steps of 131 reach at most 9 * 131 = 1179, less than
    // the 5000 sources, so a target never meets the same source twice and the pairs add up to
    // kNodes. Target 1, for example, gets sources 7, 138, 269 and so on.
    for (size_t t = 0; t < targets.size(); ++t)
        for (int k = 0; k < perTarget; ++k)
            FindOrCreateNode(root, targets[t], sources[(t * 7 + static_cast<size_t>(k) * 131) % sources.size()])
                ->SetAllowed(false);
    return document;
}

const std::filesystem::path& SavedFile()
{
    // The static's initializer runs once, and the document it builds is freed before the path is
    // returned.
    static const std::filesystem::path path = [] {
        auto document = BuildLarge();
        const std::filesystem::path file = bench::ScratchFolder() / "Large.zez";
        if (!document->SaveToFile(file))
            std::abort();
        return file;
    }();
    return path;
}

void BM_SaveConfiguration(benchmark::State& state)
{
    auto document = BuildLarge();
    const std::filesystem::path file = bench::RunSaves(state, *document, "Save.zez");
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(file));
    state.counters["peak_rss_kib"] = PeakRssKiB();
}
BENCHMARK(BM_SaveConfiguration)->Unit(benchmark::kMillisecond);

void BM_LoadConfiguration(benchmark::State& state)
{
    // SavedFile is evaluated as an argument, before RunLoads starts its loop, so building and
    // saving are not timed.
    bench::RunLoads(state, SavedFile());
    state.counters["peak_rss_kib"] = PeakRssKiB();
}
BENCHMARK(BM_LoadConfiguration)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
