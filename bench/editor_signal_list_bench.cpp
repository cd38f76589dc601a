// The signal list's rows on a configuration of 50,000 target signals on two layers (two labels
// each; placing sources is slow in the model's set-up, and a source row costs the list what a
// target row does), without the widget: the rows class is all the list
// window does before the table shows them (the table asks only for the visible cells).
//   - filling the list: every signal's rows made and sorted by name. Target: under 1 s. Floor in
//     the same run: the rows made without the sort;
//   - 10,000 changes of one burst: marked, taken when due and every changed signal's rows made
//     again. Target: under 100 ms. Floor: the marks alone;
//   - sorting by a label column. Target: under 300 ms. Floor: the labels alone sorted with the
//     same natural compare.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/example_studio.h"
#include "core/utility.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "platform/guid.h"
#include "ui/views/signal_list_rows.h"

namespace {

constexpr int kSignals = 50'000;
constexpr int kChanges = 10'000;
constexpr int32_t kLabelLevel = 1;

struct Configuration
{
    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>();
    std::vector<CmSignal*> signals;

    Configuration()
    {
        root->SetConfigurationId(platform::NewGuid());
        CmLayer* layers[] = {example_studio::AddLayer(*root, "Video", kSignals / 2),
                             example_studio::AddLayer(*root, "Audio", kSignals / 2)};
        for (int i = 0; i < kSignals; ++i)
        {
            // Scrambled names and labels; the products are taken in 64 bits (i * 104729 passes
            // INT_MAX, and a signed overflow let the optimiser make this loop endless).
            const int64_t n = i;
            CmSignal* signal = example_studio::AddSignal(*root, "Signal " + std::to_string(n * 7919 % kSignals));
            signal->SetTargetLayer(layers[i % 2], i / 2);
            signal->SetLabel(kLabelLevel, "P" + std::to_string(n * 104729 % kSignals));
            signal->SetLabel(5, "SDI");
            signals.push_back(signal);
        }
    }
};

Configuration& Shared()
{
    static Configuration configuration;
    return configuration;
}

int LabelColumn(const CSignalListRows& rows)
{
    for (int column = CSignalListRows::kFixedColumns; column < rows.ColumnCount(); ++column)
        if (rows.LabelLevelOf(column) == kLabelLevel)
            return column;
    return 0;
}

void BM_SignalListRows_Fill_50000Signals(benchmark::State& state)
{
    Configuration& configuration = Shared();
    for (auto _ : state)
    {
        CSignalListRows rows;
        rows.BuildColumns(*configuration.root);
        rows.Rebuild(*configuration.root);
        if (rows.Rows().size() != static_cast<size_t>(kSignals))
            state.SkipWithError("not one row per signal");
        benchmark::DoNotOptimize(rows.Rows().data());
    }
}
BENCHMARK(BM_SignalListRows_Fill_50000Signals)->Unit(benchmark::kMillisecond);

void BM_SignalListRows_Fill_Floor_RowsWithoutSort(benchmark::State& state)
{
    Configuration& configuration = Shared();
    for (auto _ : state)
    {
        std::vector<SSignalListRow> rows;
        for (CmSignal* signal : configuration.signals)
            for (const SSignalListRow& row : CSignalListRows::RowsOf(signal))
                rows.push_back(row);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_SignalListRows_Fill_Floor_RowsWithoutSort)->Unit(benchmark::kMillisecond);

void BM_SignalListRows_10000ChangesApplied(benchmark::State& state)
{
    Configuration& configuration = Shared();
    CSignalListRows rows;
    rows.BuildColumns(*configuration.root);
    rows.Rebuild(*configuration.root);
    int64_t now = 0;
    CSignalListBatcher batcher([&now] { return now; });
    for (auto _ : state)
    {
        for (int i = 0; i < kChanges; ++i)
            batcher.Mark(configuration.signals[static_cast<size_t>(i * 5)], CSignalListBatcher::kChanged);
        now += CSignalListBatcher::kDelayMs;
        const CSignalListBatcher::SDue due = batcher.TakeDue();
        rows.ApplyChanges(due.signals);
        if (due.signals.size() != static_cast<size_t>(kChanges))
            state.SkipWithError("the burst was not taken whole");
        now += CSignalListBatcher::kDelayMs;
        batcher.TakeDue();  // the re-sort falls due; the list sorts on its next tick
    }
}
BENCHMARK(BM_SignalListRows_10000ChangesApplied)->Unit(benchmark::kMillisecond);

void BM_SignalListRows_10000Changes_Floor_MarksOnly(benchmark::State& state)
{
    Configuration& configuration = Shared();
    int64_t now = 0;
    for (auto _ : state)
    {
        CSignalListBatcher batcher([&now] { return now; });
        for (int i = 0; i < kChanges; ++i)
            batcher.Mark(configuration.signals[static_cast<size_t>(i * 5)], CSignalListBatcher::kChanged);
        benchmark::DoNotOptimize(batcher.HasPending());
    }
}
BENCHMARK(BM_SignalListRows_10000Changes_Floor_MarksOnly)->Unit(benchmark::kMillisecond);

void BM_SignalListRows_SortByLabel_50000Signals(benchmark::State& state)
{
    Configuration& configuration = Shared();
    CSignalListRows rows;
    rows.BuildColumns(*configuration.root);
    rows.Rebuild(*configuration.root);
    const int column = LabelColumn(rows);
    if (!column)
        state.SkipWithError("no label column");
    bool ascending = true;
    for (auto _ : state)
    {
        rows.Sort(column, ascending);  // each pass the other way, so that every pass reorders
        ascending = !ascending;
        benchmark::DoNotOptimize(rows.Rows().data());
    }
}
BENCHMARK(BM_SignalListRows_SortByLabel_50000Signals)->Unit(benchmark::kMillisecond);

void BM_SignalListRows_SortByLabel_Floor_LabelsOnly(benchmark::State& state)
{
    Configuration& configuration = Shared();
    std::vector<std::string> labels;
    for (CmSignal* signal : configuration.signals)
        labels.push_back(signal->GetLabelOrName(kLabelLevel, false));
    bool ascending = true;
    for (auto _ : state)
    {
        std::vector<std::string> sorted = labels;
        std::stable_sort(sorted.begin(), sorted.end(), [ascending](const std::string& a, const std::string& b) {
            const int result = CompareNatural(a, b, true);
            return ascending ? result < 0 : result > 0;
        });
        ascending = !ascending;
        benchmark::DoNotOptimize(sorted.data());
    }
}
BENCHMARK(BM_SignalListRows_SortByLabel_Floor_LabelsOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
