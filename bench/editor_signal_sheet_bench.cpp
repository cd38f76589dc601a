// The signal sheet's work the user waits for.
//
// - BM_CheckConflicts9999NamesAgainst5000Signals: the conflict check the sheet runs on every
//   keystroke of the description, for 9,999 generated names against a configuration of 5,000
//   signals that are sources on all 32 layers and targets on one each, with the new signals'
//   inputs and outputs set on all 32 layers (target: under 20 ms).
// - BM_CheckConflictsFloor: what no such check can skip: each name hashed once and each of the
//   configuration's layer places read once.
// - BM_Finish1000Signals: the wizard's Finish for 1,000 names with an output and inputs on two
//   layers and a key picture each (target: under 500 ms); each iteration starts from a fresh
//   configuration (not timed).
// - BM_Finish1000SignalsFloor: only making the 1,000 signals, naming them and adding them to
//   the configuration.

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>

#include "app/example_studio.h"
#include "document/matrix_document.h"
#include "document_bench_support.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "ui/dialogs/signal/signal_edit_model.h"

namespace {

constexpr int kLayers = 32;
constexpr int kSignals = 5'000;
constexpr int kSlots = 65'536;
constexpr int kNewNames = 9'999;

/// 32 layers of 65,536 slots; signal i is source i on every layer and target i / 32 on layer i % 32.
struct SConflictConfiguration
{
    SConflictConfiguration() : document(bench::DocumentOptions())
    {
        CMatrix& root = document.GetMatrix();
        for (int l = 0; l < kLayers; ++l)
            layers.push_back(example_studio::AddLayer(root, "Layer " + std::to_string(l), kSlots));
        for (int i = 0; i < kSignals; ++i)
        {
            CmSignal* signal = example_studio::AddSignal(root, "Signal " + std::to_string(i));
            for (CmLayer* layer : layers)
                signal->SetSourceIndex(layer, i);
            signal->SetTargetLayer(layers[static_cast<size_t>(i % kLayers)], i / kLayers);
        }
    }
    CMatrix_Document document;
    std::vector<CmLayer*> layers;
};

void BM_CheckConflicts9999NamesAgainst5000Signals(benchmark::State& state)
{
    SConflictConfiguration configuration;
    SignalEditModel model;
    model.Load(configuration.document.GetMatrix(), nullptr);
    model.description = "New {1-9999}";
    model.UpdateNames();
    if (model.Names().names.size() != kNewNames)
        state.SkipWithError("names not generated");
    for (size_t j = 0; j < model.sources.size(); ++j)
    {
        model.sources[j] = 20'000;
        model.targets[j] = j == 0 ? 20'000 : -1;
    }
    size_t lines = 0;
    for (auto _ : state)
        lines += model.CheckConflicts(configuration.document.GetMatrix(), nullptr).size();
    benchmark::DoNotOptimize(lines);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckConflicts9999NamesAgainst5000Signals)->Unit(benchmark::kMillisecond);

void BM_CheckConflictsFloor(benchmark::State& state)
{
    SConflictConfiguration configuration;
    const std::vector<std::string> names = GenerateSignalNames("New {1-9999}", 1, false).names;
    CMatrix& root = configuration.document.GetMatrix();
    for (auto _ : state)
    {
        std::unordered_set<std::string> seen;
        seen.reserve(names.size() * 2);
        for (const std::string& name : names)
            seen.insert(name);
        int64_t sum = 0;
        for (int i = 0; i < root.GetSignals().GetCount(); ++i)
        {
            auto* signal = static_cast<CmSignal*>(root.GetSignals().GetAt(i));
            CComponentPointerArray<CmSignal_LayerInfo>& infos = signal->GetLayerInfos();
            for (int k = 0; k < infos.GetSize(); ++k)
                if (const CmSignal_LayerInfo* info = infos.GetAt(k))
                    sum += info->GetLayerIndex();
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(seen.size());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckConflictsFloor)->Unit(benchmark::kMillisecond);

/// Two layers of 1,000 slots, no signals.
std::unique_ptr<CMatrix_Document> EmptyConfiguration()
{
    auto document = std::make_unique<CMatrix_Document>(bench::DocumentOptions());
    for (int l = 0; l < 2; ++l)
        example_studio::AddLayer(document->GetMatrix(), "Layer " + std::to_string(l), 1'000);
    return document;
}

void BM_Finish1000Signals(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        std::unique_ptr<CMatrix_Document> document = EmptyConfiguration();
        SignalEditModel model;
        model.Load(document->GetMatrix(), nullptr);
        model.description = "Line {1-1000}";
        model.UpdateNames();
        model.targets[0] = 0;
        model.sources[0] = 0;
        model.sources[1] = 0;
        model.labelTexts[1] = "& ";
        model.Picture(eeSignalPicture_36x24Inputs).SetNumberShown(true);
        model.Picture(eeSignalPicture_36x24Inputs).SetNumber(99, true);
        state.ResumeTiming();
        if (!model.CreateSignals(*document) || document->GetMatrix().GetSignals().GetCount() != 1'000)
            state.SkipWithError("signals not made");
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Finish1000Signals)->Unit(benchmark::kMillisecond);

void BM_Finish1000SignalsFloor(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        std::unique_ptr<CMatrix_Document> document = EmptyConfiguration();
        state.ResumeTiming();
        for (int i = 0; i < 1'000; ++i)
            example_studio::AddSignal(document->GetMatrix(), "Line " + std::to_string(i + 1));
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Finish1000SignalsFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
