// Storage bin files of 10,000 connects: an import over the bin the file came from (read the
// file, check it, build the snapshot, replace the bin's entries), and the export that wrote it.
// The entries an import replaces are freed between rounds, as the program's deferred deletion
// frees them later.
//
// Targets: import under 100 ms, export under 50 ms.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/component.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "storage/storage_bin.h"
#include "storage/storage_files.h"
#include "storage/storage_services.h"
#include "storage/stored_entries.h"

namespace
{

constexpr int kFileEntries = 10'000;

struct FilePreset
{
    // Declared first, so it is destroyed last: the signals, the layer and the bin are built on its
    // commissioner and are deleted in the destructor body while it still exists.
    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>();
    CmLayer* layer = nullptr;
    std::vector<CmSignal*> signals;
    CMatrix_Storage* folder = nullptr;
    CMatrix_StorageBin* bin = nullptr;
    std::filesystem::path temp = MakeTempFolder();
    // Built from temp, so it has to stay declared after it: members are initialized in declaration
    // order.
    std::filesystem::path file = temp / "bench.tqzStore";

    static std::filesystem::path MakeTempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "mv-storage-file-bench-XXXXXX").string();
        // mkdtemp replaces the X's inside pattern itself, so on success pattern holds the name of
        // the folder just created.
        return mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::temp_directory_path();
    }

    FilePreset()
    {
        InstallStorageServices();
        CCommissioner* commissioner = &root->GetCommissioner();
        layer = new CmLayer(commissioner);
        layer->SetTargetCount(kFileEntries);
        folder = new CMatrix_Storage(commissioner);
        folder->Rename("Bench");
        folder->RegisterInMatrix();
        bin = folder->CreateBin();
        bin->Rename("Ten thousand");
        for (int i = 0; i < kFileEntries; ++i)
        {
            auto* target = new CmSignal(commissioner);
            target->SetName("Out " + std::to_string(i));
            target->SetTargetLayer(layer, i);
            auto* source = new CmSignal(commissioner);
            source->SetName("In " + std::to_string(i));
            signals.push_back(target);
            signals.push_back(source);
            // Only the stored entry pairs target and source; the signals are not connected to each
            // other here.
            bin->AddStoreEntry(new CMatrix_StoreSignal(commissioner, target, source));
        }
    }
    ~FilePreset()
    {
        // Order matters: the storages go first, the purge then frees components whose deletion was
        // deferred, and only after that are the signals named by the entries deleted, with the
        // layer they were placed on last.
        root->GetStorages().DeleteAll();
        CComponent::PurgeDeletedComponents(true);
        // The test runs before the decrement, so 20,000 signals are visited from 19,999 down to 0,
        // each source before its target, and an empty list skips the loop.
        for (size_t i = signals.size(); i-- > 0;)
            delete signals[i];
        delete layer;
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        std::filesystem::remove(temp, ignored);
    }
};

void BM_StorageBinFileImport10000(benchmark::State& state)
{
    FilePreset preset;
    std::string message;
    // Written once before timing starts, since every round reads this same file.
    if (!ExportStorageBin(*preset.bin, preset.file, message))
        return state.SkipWithError(message.c_str());
    for (auto _ : state)
    {
        const SStorageBinImport result = ImportStorageBin(*preset.root, preset.folder, preset.file);
        state.PauseTiming();
        // The same bin pointer shows that the import found the existing bin instead of making a
        // second one; the count shows that the old entries were replaced, as adding to them would
        // give 20,000.
        if (result.bin != preset.bin || preset.bin->GetStoreEntryCount() != kFileEntries)
            state.SkipWithError(("the import should replace the bin's entries: " + result.message).c_str());
        CComponent::PurgeDeletedComponents(true);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFileEntries);
}
BENCHMARK(BM_StorageBinFileImport10000)->Unit(benchmark::kMillisecond);

void BM_StorageBinFileExport10000(benchmark::State& state)
{
    FilePreset preset;
    std::string message;
    // Each round exports to the same path, so from the second round on the file of the round
    // before is already there.
    for (auto _ : state)
        if (!ExportStorageBin(*preset.bin, preset.file, message))
            state.SkipWithError(message.c_str());
    state.SetItemsProcessed(state.iterations() * kFileEntries);
}
BENCHMARK(BM_StorageBinFileExport10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
