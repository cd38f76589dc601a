// Presets of 5000 entries: a recall until its last connect request is posted to the "Requests"
// queue (through the engine's own request sink; nothing runs the queue, so the requests pile up
// as they do behind a recall in the running program, and are dropped between rounds), the
// status check that follows a recall, and a save that merges 5000 template entries of one folder
// tree and captures them, over the preset it saved before (the usual re-save) and into an empty
// bin (a first save). A save is timed as the program runs it: the bin's "Save" command posts the
// request, and one pass of the "Requests" queue executes it (the engine lock, the notification
// batch, the capture, the bin's snapshot for the state file); its report line is written between
// rounds. The entries a save replaces are freed between rounds, as the program's deferred
// deletion frees them later: each round finds the memory of the round before.
//
// Targets: recall under 10 ms, status check under 1 ms, save under 5 ms.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/request_queue.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "storage/storage_bin.h"
#include "storage/storage_services.h"
#include "storage/stored_entries.h"

namespace
{

constexpr int kEntries = 5'000;

struct Preset
{
    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>();
    CmLayer* layer = nullptr;
    std::vector<CmSignal*> targets;
    std::vector<CmSignal*> sources;
    CMatrix_Storage* folder = nullptr;
    CMatrix_StorageBin* bin = nullptr;

    /// 5000 targets, each fed by its own source, named twice by the templates of a folder and of
    /// its sub-folder.
    Preset()
    {
        InstallStorageServices();
        CCommissioner* commissioner = &root->GetCommissioner();
        layer = new CmLayer(commissioner);
        layer->SetTargetCount(kEntries);
        layer->SetSourceCount(kEntries);
        folder = new CMatrix_Storage(commissioner);
        folder->RegisterInMatrix();
        bin = folder->GetDefaultBin();
        auto* sub = new CMatrix_Storage(folder);  // a second folder naming every target again
        sub->RegisterInMatrix();
        for (int i = 0; i < kEntries; ++i)
        {
            auto* target = new CmSignal(commissioner);
            target->SetName("Out " + std::to_string(i));
            target->SetTargetLayer(layer, i);
            auto* source = new CmSignal(commissioner);
            source->SetName("In " + std::to_string(i));
            CxTicket_Connect ticket(1);
            target->GetState()->SetSource(&ticket, source);
            targets.push_back(target);
            sources.push_back(source);
            folder->GetTemplate().AddTemplateEntry(target);
            sub->GetTemplate().AddTemplateEntry(target);
        }
        folder->UpdateTemplateFlag();
        sub->UpdateTemplateFlag();
    }
    ~Preset()
    {
        root->GetStorages().DeleteAll();
        for (size_t i = targets.size(); i-- > 0;)
        {
            delete targets[i];
            delete sources[i];
        }
        delete layer;
    }
    void Fill()
    {
        bin->ClearEntries();
        for (int i = 0; i < kEntries; ++i)
            bin->AddStoreEntry(new CMatrix_StoreSignal(&root->GetCommissioner(), targets[i], sources[i]));
    }
};

void BM_StorageRecallUntilLastRequestPosted(benchmark::State& state)
{
    Preset preset;
    preset.Fill();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(preset.bin->RecallEntries(nullptr, kStoreLoadMode));
        state.PauseTiming();
        preset.bin->ClearPending();  // as the last connect's completion does
        SuspendQueues();             // drops the queued connects
        ResumeQueues();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_StorageRecallUntilLastRequestPosted)->Unit(benchmark::kMillisecond);

void BM_StorageEvaluateStatus(benchmark::State& state)
{
    Preset preset;
    preset.Fill();
    for (auto _ : state)
        preset.bin->EvaluateStatus();
    if (!preset.bin->IsActive())
        state.SkipWithError("the preset should match the live state");
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_StorageEvaluateStatus)->Unit(benchmark::kMicrosecond);

/// The bin's "Save" command until the "Requests" queue has executed it.
void SaveAsTheProgramDoes(CMatrix_StorageBin& bin)
{
    bin.ExecuteCommand(nullptr, "Save", 0);
    GetRequestQueueService().RunRequestsPass(EQueueWake::Event);
}

/// What the program does after a save, outside what the user waits for: the report line is
/// written, replaced entries are freed.
void AfterSave()
{
    GetRequestQueueService().RunReportsPass(EQueueWake::Event);
    CComponent::PurgeDeletedComponents(true);
}

void BM_StorageSaveMerging5000TemplateEntries(benchmark::State& state)
{
    Preset preset;
    for (auto _ : state)
    {
        SaveAsTheProgramDoes(*preset.bin);
        state.PauseTiming();
        AfterSave();
        state.ResumeTiming();
    }
    if (preset.bin->GetStoreEntryCount() != kEntries)
        state.SkipWithError("the merge should keep one entry per target");
    state.SetItemsProcessed(state.iterations() * kEntries * 2);
}
BENCHMARK(BM_StorageSaveMerging5000TemplateEntries)->Unit(benchmark::kMillisecond);

/// The first save of a preset (or one after every connect entry was changed): all 5000 connect
/// entries are made new, none taken over from the save before.
void BM_StorageSaveIntoAnEmptyBin(benchmark::State& state)
{
    Preset preset;
    for (auto _ : state)
    {
        SaveAsTheProgramDoes(*preset.bin);
        state.PauseTiming();
        preset.bin->ClearEntries();
        AfterSave();
        state.ResumeTiming();
    }
    if (preset.bin->GetStoreEntryCount() != 0)
        state.SkipWithError("the bin should be empty between rounds");
    state.SetItemsProcessed(state.iterations() * kEntries * 2);
}
BENCHMARK(BM_StorageSaveIntoAnEmptyBin)->Unit(benchmark::kMillisecond);

}  // namespace

/// The engine's request sink over queues that take posts and hold them.
struct StorageBenchScope
{
    StorageBenchScope() { service.Start(CRequestQueueService::EThreads::Manual); }
    bench::RequestServiceScope service{"mv-storage-bench", bench::RequestServiceScope::EEngine::With};
};

int main(int argc, char** argv) { return bench::RunBenchmarks<StorageBenchScope>(argc, argv); }
