// The signal tag text file on a configuration of 50,000 target signals with two labels each:
//   - export of all rows to a file: what the user waits for after choosing the file name.
//     Target: under 0.5 s. Floor in the same run: the same text converted to UTF-16 and written;
//   - import of that file unchanged, and of a file that changes one label of every signal
//     (alternating with the original so that every pass changes all signals). Target: under 1 s.
//     Floor: reading the file and converting it back to UTF-8.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "document_bench_support.h"
#include "app/example_studio.h"
#include "document/signal_tag_file.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "platform/file_util.h"
#include "platform/guid.h"
#include "platform/text_encoding.h"

namespace {

constexpr int kSignals = 50'000;

struct Configuration
{
    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>();
    std::vector<signal_tags::SRowEntry> rows;

    Configuration()
    {
        root->SetConfigurationId(platform::NewGuid());
        CmLayer* layer = example_studio::AddLayer(*root, "Video", kSignals);
        layer->SetShortName("VID");
        for (int i = 0; i < kSignals; ++i)
        {
            CmSignal* signal = example_studio::AddSignal(*root, "Signal " + std::to_string(i));
            signal->SetTargetLayer(layer, i);
            signal->SetLabel(1, "P" + std::to_string(i));
            signal->SetLabel(5, "SDI");
            rows.push_back({signal_tags::ERowKind::Target, signal, layer});
        }
    }
    std::filesystem::path File(const char* name) const { return bench::ScratchFolder() / name; }
};

void BM_SignalTagExport_50000Signals(benchmark::State& state)
{
    Configuration configuration;
    for (auto _ : state)
        benchmark::DoNotOptimize(signal_tags::WriteSignalTagFile(configuration.File("tags.txt"), *configuration.root,
                                                                 configuration.rows));
}
BENCHMARK(BM_SignalTagExport_50000Signals)->Unit(benchmark::kMillisecond);

void BM_SignalTagExport_Floor_ConvertAndWrite(benchmark::State& state)
{
    Configuration configuration;
    const std::string text =
        platform::Utf16LeBytesToUtf8(signal_tags::ExportSignalTags(*configuration.root, configuration.rows));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            platform::WriteFileAtomic(configuration.File("floor.txt"), platform::Utf8ToUtf16LeBytes(text, true)));
}
BENCHMARK(BM_SignalTagExport_Floor_ConvertAndWrite)->Unit(benchmark::kMillisecond);

void BM_SignalTagImport_50000Signals_Unchanged(benchmark::State& state)
{
    Configuration configuration;
    signal_tags::WriteSignalTagFile(configuration.File("tags.txt"), *configuration.root, configuration.rows);
    for (auto _ : state)
    {
        const auto result = signal_tags::ReadSignalTagFile(configuration.File("tags.txt"), *configuration.root);
        if (result.unchanged != kSignals)
            state.SkipWithError("the import did not find every signal");
    }
}
BENCHMARK(BM_SignalTagImport_50000Signals_Unchanged)->Unit(benchmark::kMillisecond);

void BM_SignalTagImport_50000Signals_AllChanged(benchmark::State& state)
{
    Configuration configuration;
    const auto original = configuration.File("tags.txt");
    const auto changed = configuration.File("changed.txt");
    signal_tags::WriteSignalTagFile(original, *configuration.root, configuration.rows);
    for (const auto& row : configuration.rows)
        row.signal->SetLabel(5, "IP");
    signal_tags::WriteSignalTagFile(changed, *configuration.root, configuration.rows);
    bool toOriginal = true;
    for (auto _ : state)
    {
        const auto result = signal_tags::ReadSignalTagFile(toOriginal ? original : changed, *configuration.root);
        toOriginal = !toOriginal;
        if (result.changed != kSignals)
            state.SkipWithError("the import did not change every signal");
    }
}
BENCHMARK(BM_SignalTagImport_50000Signals_AllChanged)->Unit(benchmark::kMillisecond);

void BM_SignalTagImport_Floor_ReadAndConvert(benchmark::State& state)
{
    Configuration configuration;
    signal_tags::WriteSignalTagFile(configuration.File("tags.txt"), *configuration.root, configuration.rows);
    for (auto _ : state)
    {
        std::string bytes;
        platform::ReadFileBytes(configuration.File("tags.txt"), bytes, signal_tags::kMaxFileBytes);
        benchmark::DoNotOptimize(platform::Utf16LeBytesToUtf8(bytes));
    }
}
BENCHMARK(BM_SignalTagImport_Floor_ReadAndConvert)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
